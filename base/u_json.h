// The one way the program writes JSON: member order as inserted, compact or indented, and
// every character below U+0020 or above U+007F escaped, so the text is plain 7-bit ASCII.
// Invalid UTF-8 in a string is replaced rather than thrown about.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tsr {

using TJson = nlohmann::ordered_json;

// Compact text; AIndent >= 0 gives that many spaces per level and line breaks.
std::string JsonText(const TJson& AValue, int AIndent = -1);

// Reading outside JSON: a member that is there and not null, else nullptr. Every reader of
// messages, requests and log lines starts from this one rule and then checks the type it needs.
template <typename J>
const J* JsonMember(const J& AObject, const char* AName) {
    if (!AObject.is_object())
        return nullptr;
    const auto it = AObject.find(AName);
    return it == AObject.end() || it->is_null() ? nullptr : &*it;
}

} // namespace tsr
