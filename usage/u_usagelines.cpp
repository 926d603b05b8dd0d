// What one line of Claude Code's logs means to the usage tracker: the complete parse that is
// the reference, and the fast one a refresh uses (a walk that passes over tool results, and a
// reader that builds no document), which always agrees with it.
#include "u_usage.h"

#include "u_usagebytes.h"
#include "u_json.h"
#include "u_usagecount.h"
#include "u_usagelinereader.h"
#include "u_toolresultwalk.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

namespace tsr {

namespace {

using linescan::kTokenFields;
using linescan::kToolResult;
using linescan::TLineReader;
using linescan::TToolResultWalk;
using linescan::TUsageLineSax;

constexpr std::string_view kAssistantMark = "\"assistant\"";
constexpr std::string_view kUserMark = "\"user\"";
constexpr std::string_view kToolResultMark = "\"tool_result\"";
constexpr const char* kTypeAssistant = "assistant";
constexpr const char* kTypeUser = "user";
constexpr char kReplyKeySeparator = '\x1f';

// Whether the line can be a reply or a prompt at all: it holds "user" or "assistant" as a whole
// text. Claude Code writes the type and the role near the start of a line, so the start is
// searched first and the whole line only when that finds neither. The search is the system's
// own: far faster through JSON, with a quote every few bytes, than one that stops at each quote.
bool MayBeEntry(std::string_view ALine) {
    constexpr std::size_t kHead = 1024;
    const std::string_view head = ALine.substr(0, kHead);
    if (ContainsBytes(head, kUserMark) || ContainsBytes(head, kAssistantMark))
        return true;
    return ALine.size() > kHead &&
           (ContainsBytes(ALine, kUserMark) || ContainsBytes(ALine, kAssistantMark));
}

// The walk answers yes only on finding "tool_result" written out as a part's type (an escaped
// spelling makes it answer no), so a line without that text needs no walk.
bool MayBeToolResult(std::string_view ALine) {
    return ContainsBytes(ALine, kToolResultMark);
}

// Thrown inside the line parser for members of the wrong shape; never leaves this file.
struct TBrokenLine {};

std::int64_t TokenField(const nlohmann::json& AUsage, const char* AName) {
    const nlohmann::json* it = JsonMember(AUsage, AName);
    if (!it)
        return 0;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw TBrokenLine{};
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) {
        // No reply consumes negative tokens; such a count would only eat into the others.
        const auto v = it->get<std::int64_t>();
        return v < 0 ? 0 : v;
    }
    throw TBrokenLine{};
}

std::string StringMember(const nlohmann::json& AObject, const char* AName) {
    const nlohmann::json* it = JsonMember(AObject, AName);
    if (!it || !it->is_string())
        return {};
    return it->get<std::string>();
}

TUsageTime LineTime(const std::string& ATimestamp) {
    const auto t = ParseIso8601(ATimestamp);
    if (!t)
        throw TBrokenLine{};
    return *t;
}


} // namespace

TParsedUsageLine ParseUsageLine(std::string_view ALine) {
    TParsedUsageLine result;
    if (!MayBeEntry(ALine))
        return result;
    if (MayBeToolResult(ALine) && TToolResultWalk(ALine).IsToolResult())
        return result;
    thread_local TUsageLineSax sax; // keeps its room from line to line
    sax.Reset();
    if (!TLineReader(ALine, sax).Read() || sax.Top != TUsageLineSax::TShape::Object)
        return result;
    using TShape = TUsageLineSax::TShape;
    try {
        if (sax.Timestamp.empty())
            return result;
        if (sax.Message == TShape::Missing || sax.Message == TShape::Null)
            return result;
        if (sax.Message != TShape::Object)
            throw TBrokenLine{};
        if (sax.Type == kTypeAssistant) {
            if (sax.Usage == TShape::Missing || sax.Usage == TShape::Null)
                return result;
            if (sax.Usage != TShape::Object)
                throw TBrokenLine{};
            std::int64_t total = 0;
            std::int64_t parts[std::size(kTokenFields)] = {};
            using TTokenKind = TUsageLineSax::TToken::TKind;
            for (std::size_t i = 0; i < std::size(sax.Tokens); ++i) {
                const auto& t = sax.Tokens[i];
                if (t.Kind == TTokenKind::Wrong ||
                    (t.Kind == TTokenKind::Unsigned &&
                     t.Value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                    throw TBrokenLine{};
                // Missing, null and negative counts add nothing, as in TokenField.
                if (t.Kind == TTokenKind::Unsigned) {
                    parts[i] = static_cast<std::int64_t>(t.Value);
                    total = SaturatingAdd(total, parts[i]);
                }
            }
            result.Entry.Time = LineTime(sax.Timestamp);
            result.Entry.Tokens = total;
            result.Entry.IsPrompt = false;
            result.Entry.Parts = {parts[0], parts[1], parts[2], parts[3]};
            result.Model = sax.Model;
            if (!sax.MessageId.empty())
                result.ReplyKey = sax.MessageId + kReplyKeySeparator + sax.RequestId;
            result.Kind = TParsedUsageLine::TKind::Entry;
        } else if (sax.Type == kTypeUser) {
            if (sax.Content == TShape::Array && sax.ContentHasToolResult)
                return result;
            result.Entry.Time = LineTime(sax.Timestamp);
            result.Entry.Tokens = 0;
            result.Entry.IsPrompt = true;
            result.Kind = TParsedUsageLine::TKind::Entry;
        }
    } catch (const TBrokenLine&) {
        result = {};
        result.Kind = TParsedUsageLine::TKind::Broken;
    }
    return result;
}

TParsedUsageLine ParseUsageLineFully(std::string_view ALine) {
    TParsedUsageLine result;
    if (!MayBeEntry(ALine))
        return result;
    const nlohmann::json j = nlohmann::json::parse(ALine, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return result;
    try {
        const std::string type = StringMember(j, "type");
        const std::string timestamp = StringMember(j, "timestamp");
        if (timestamp.empty())
            return result;
        const auto msg = j.find("message");
        if (msg == j.end() || msg->is_null())
            return result;
        if (!msg->is_object())
            throw TBrokenLine{};
        if (type == kTypeAssistant) {
            const auto usage = msg->find("usage");
            if (usage == msg->end() || usage->is_null())
                return result;
            if (!usage->is_object())
                throw TBrokenLine{};
            std::int64_t total = 0;
            std::int64_t parts[std::size(kTokenFields)] = {};
            for (std::size_t i = 0; i < std::size(kTokenFields); ++i) {
                parts[i] = TokenField(*usage, kTokenFields[i]);
                total = SaturatingAdd(total, parts[i]);
            }
            result.Entry.Time = LineTime(timestamp);
            result.Entry.Tokens = total;
            result.Entry.IsPrompt = false;
            result.Entry.Parts = {parts[0], parts[1], parts[2], parts[3]};
            result.Model = StringMember(*msg, "model");
            const std::string id = StringMember(*msg, "id");
            if (!id.empty())
                result.ReplyKey = id + kReplyKeySeparator + StringMember(j, "requestId");
            result.Kind = TParsedUsageLine::TKind::Entry;
        } else if (type == kTypeUser) {
            const auto content = msg->find("content");
            if (content != msg->end() && content->is_array()) {
                for (const auto& part : *content)
                    if (part.is_object() && StringMember(part, "type") == kToolResult)
                        return result;
            }
            result.Entry.Time = LineTime(timestamp);
            result.Entry.Tokens = 0;
            result.Entry.IsPrompt = true;
            result.Kind = TParsedUsageLine::TKind::Entry;
        }
    } catch (const TBrokenLine&) {
        result = {};
        result.Kind = TParsedUsageLine::TKind::Broken;
    }
    return result;
}

} // namespace tsr
