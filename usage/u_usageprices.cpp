/*
 * Prices replies with a table of dollars per million tokens, keyed by model name. The table is
 * filled from a built-in list and then overridden from a settings text. It is looked up by a model
 * name that may carry a release suffix. UsageCost turns a reply's four token counts into dollars
 * with one such price. Override reports each malformed item as an error text but still applies the
 * well-formed ones.
 */
#include "u_usageprices.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tsr {

namespace {

// List prices in US dollars per million tokens: input, output, cache write (5 minutes),
// cache read. Names are the model families as Claude Code reports them without their date.
const std::pair<const char*, TModelPrice> kPinnedPrices[] = {
    {"claude-opus-4-5", {5, 25, 6.25, 0.5}},
    {"claude-opus-4-1", {15, 75, 18.75, 1.5}},
    {"claude-opus-4", {15, 75, 18.75, 1.5}},
    {"claude-sonnet-4-5", {3, 15, 3.75, 0.3}},
    {"claude-sonnet-4", {3, 15, 3.75, 0.3}},
    {"claude-haiku-4-5", {1, 5, 1.25, 0.1}},
    {"claude-3-7-sonnet", {3, 15, 3.75, 0.3}},
    {"claude-3-5-sonnet", {3, 15, 3.75, 0.3}},
    {"claude-3-5-haiku", {0.8, 4, 1, 0.08}},
    {"claude-3-opus", {15, 75, 18.75, 1.5}},
    {"claude-3-haiku", {0.25, 1.25, 0.3, 0.03}},
};

// Only spaces and tabs count as blanks here.
std::string_view Trim(std::string_view AText) {
    while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t'))
        AText.remove_prefix(1);
    while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t'))
        AText.remove_suffix(1);
    return AText;
}

// The part of a model's name after its family: a release date ("20250514") or "latest". Any
// other rest names another model (a later version of the family), whose price is not known.
bool IsReleaseSuffix(std::string_view ARest) {
    if (ARest == "latest")
        return true;
    // Exactly eight digits: "20250514" passes, while "2025" and "1-20250805" do not.
    return ARest.size() == 8 && std::all_of(ARest.begin(), ARest.end(),
                                            [](char C) { return C >= '0' && C <= '9'; });
}

// Accepts a plain non-negative finite number with only blanks around it, such as " 3.75 ". Inputs
// like "3$", "-1", "inf" or an empty text give nothing.
std::optional<double> ReadDollars(std::string_view AText) {
    AText = Trim(AText);
    double v = 0;
    const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), v);
    if (ec != std::errc() || end != AText.data() + AText.size() || !std::isfinite(v) || v < 0)
        return std::nullopt;
    return v;
}

} // namespace

// Prices are per million tokens, so the sum is divided by a million. For example, 2000 input
// tokens at 3 and 500 output tokens at 15 give (6000 + 7500) / 1e6 = 0.0135 dollars.
double UsageCost(const TModelPrice& APrice, const TTokenParts& AParts) {
    return (double(AParts.Input) * APrice.Input + double(AParts.Output) * APrice.Output +
            double(AParts.CacheCreation) * APrice.CacheCreation +
            double(AParts.CacheRead) * APrice.CacheRead) /
           1e6;
}

TPriceTable TPriceTable::Pinned() {
    TPriceTable t;
    for (const auto& [name, price] : kPinnedPrices)
        t.Set(name, price);
    return t;
}

// A name already present keeps its place and takes the new price, so names stay unique and an
// override replaces a pinned price.
void TPriceTable::Set(std::string_view AModel, const TModelPrice& APrice) {
    for (auto& [name, price] : FPrices)
        if (name == AModel) {
            price = APrice;
            return;
        }
    FPrices.emplace_back(std::string(AModel), APrice);
}

// An exact name wins at once. Otherwise the longest name followed by a dash and a release suffix
// is kept. For "claude-opus-4-1-20250805", "claude-opus-4" is skipped because "1-20250805" is not
// a release suffix, and "claude-opus-4-1" matches.
std::optional<TModelPrice> TPriceTable::Find(std::string_view AModel) const {
    const std::pair<std::string, TModelPrice>* best = nullptr;
    for (const auto& entry : FPrices) {
        const std::string& name = entry.first;
        if (name == AModel)
            return entry.second;
        if (AModel.size() > name.size() + 1 && AModel.substr(0, name.size()) == name &&
            AModel[name.size()] == '-' && IsReleaseSuffix(AModel.substr(name.size() + 1)) &&
            (!best || name.size() > best->first.size()))
            best = &entry;
    }
    if (!best)
        return std::nullopt;
    return best->second;
}

// Items are separated by semicolons, each in the form "model: input, output, cache write, cache
// read". Blank items, such as the one after a trailing semicolon, are skipped.
std::vector<std::string> TPriceTable::Override(std::string_view ASetting) {
    std::vector<std::string> errors;
    while (!ASetting.empty()) {
        const std::size_t semi = ASetting.find(';');
        const std::string_view item = Trim(ASetting.substr(0, semi));
        ASetting = semi == std::string_view::npos ? std::string_view() : ASetting.substr(semi + 1);
        if (item.empty())
            continue;
        const std::size_t colon = item.find(':');
        // Without a colon the model name is taken as empty, so a missing colon and an empty name
        // produce the same error.
        const std::string_view model = Trim(item.substr(0, colon == std::string_view::npos ? 0 : colon));
        if (colon == std::string_view::npos || model.empty()) {
            errors.push_back("\"" + std::string(item) + "\": expected \"model: input, output, cache write, cache read\"");
            continue;
        }
        std::string_view rest = item.substr(colon + 1);
        double v[4] = {};
        int n = 0;
        bool ok = true;
        // Every comma-separated field is read even after a fault, and a fifth value marks the item
        // bad, so "m: 1, 2, 3, 4, 5" is an error rather than cut to four.
        while (ok) {
            const std::size_t comma = rest.find(',');
            const auto d = ReadDollars(rest.substr(0, comma));
            if (!d || n == 4)
                ok = false;
            else
                v[n++] = *d;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        if (!ok || n != 4) {
            errors.push_back("\"" + std::string(item) +
                             "\": expected four prices in dollars per million tokens "
                             "(input, output, cache write, cache read)");
            continue;
        }
        // Only a complete item is applied; a bad item leaves that model's price as it was.
        Set(model, {v[0], v[1], v[2], v[3]});
    }
    // Empty when every item was applied.
    return errors;
}

} // namespace tsr
