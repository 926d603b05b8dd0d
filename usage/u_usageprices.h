// What a reply's tokens cost, by model: a table of list prices pinned in the program, which
// settings.ini may extend or correct. Every figure made from it is an estimate (the plans are
// flat-rate; the price says what the same work would cost over the API). A model the table
// does not know has no price, and its tokens are shown without one.
#pragma once

#include "u_usage.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsr {

// US dollars per million tokens of each kind.
struct TModelPrice {
    double Input = 0;
    double Output = 0;
    double CacheCreation = 0;
    double CacheRead = 0;
    bool operator==(const TModelPrice&) const = default;
};

// The estimated cost of AParts at APrice, in US dollars.
double UsageCost(const TModelPrice& APrice, const TTokenParts& AParts);

class TPriceTable {
public:
    // The prices shipped with this version.
    static TPriceTable Pinned();

    // Sets the price of a model name or name prefix (a later call for the same name wins).
    void Set(std::string_view AModel, const TModelPrice& APrice);
    // The price of the model named exactly, else of the longest name in the table that the
    // model's name starts with followed by "-" (so "claude-sonnet-4" prices
    // "claude-sonnet-4-20250514"); empty for a model the table does not know.
    std::optional<TModelPrice> Find(std::string_view AModel) const;

    // Reads "model: input, output, cache write, cache read; model: ..." (dollars per million
    // tokens, "." as the decimal point) into the table. Returns one message per entry it could
    // not read; the entries it could read are set all the same.
    std::vector<std::string> Override(std::string_view ASetting);

private:
    std::vector<std::pair<std::string, TModelPrice>> FPrices;
};

} // namespace tsr
