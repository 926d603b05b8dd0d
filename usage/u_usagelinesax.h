// The handler of the usage line reader: the few members of a log line the tracker needs,
// gathered from the reader's events without building a document. Internal to the usage unit.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tsr::linescan {

inline constexpr const char* kToolResult = "tool_result";
inline constexpr const char* kTokenFields[] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                               "cache_read_input_tokens"};
// The same as texts of known length, for the reader's comparisons.
inline constexpr std::string_view kTokenNames[] = {"input_tokens", "output_tokens",
                                                   "cache_creation_input_tokens",
                                                   "cache_read_input_tokens"};
static_assert(std::size(kTokenNames) == std::size(kTokenFields));

// The members the tracker needs, gathered from the events of a reader (TLineReader) without a
// document: building one for every reply cost a third of its parse. Members of one name
// overwrite each other as in a document (the last counts). One handler serves every line of a
// thread (Reset between lines), so its texts and stacks are allocated once, not per line.
class TUsageLineSax {
public:
    enum class TShape { Missing, Null, Object, Array, Other };
    struct TToken {
        enum class TKind { Missing, Null, Negative, Unsigned, Wrong } Kind = TKind::Missing;
        std::uint64_t Value = 0; // when Unsigned
    };
    TShape Top = TShape::Missing;
    std::string Type, Timestamp, RequestId, MessageId, Model;
    TShape Message = TShape::Missing, Usage = TShape::Missing, Content = TShape::Missing;
    TToken Tokens[4];
    bool ContentHasToolResult = false;

    void Reset() {
        Top = Message = Usage = Content = TShape::Missing;
        Type.clear();
        Timestamp.clear();
        RequestId.clear();
        MessageId.clear();
        Model.clear();
        for (auto& t : Tokens)
            t = {};
        ContentHasToolResult = false;
        FStack.clear();
    }

    bool null() { return Value(TShape::Null, nullptr, nullptr); }
    bool boolean(bool) { return Value(TShape::Other, nullptr, nullptr); }
    // The parser reports only negative integers here; the others come as unsigned.
    bool number_integer(std::int64_t) {
        const TToken t{TToken::TKind::Negative, 0};
        return Value(TShape::Other, nullptr, &t);
    }
    bool number_unsigned(std::uint64_t AValue) {
        const TToken t{TToken::TKind::Unsigned, AValue};
        return Value(TShape::Other, nullptr, &t);
    }
    bool number_float(double, const std::string&) { return Value(TShape::Other, nullptr, nullptr); }
    bool string(std::string& AValue) { return Value(TShape::Other, &AValue, nullptr); }
    // Whether the text of the value that comes next is looked at (most are not).
    bool WantsText() const {
        if (FStack.empty())
            return false;
        const TContext parent = Parent();
        const std::string_view name = Name();
        return (parent == TContext::Top &&
                (name == "type" || name == "timestamp" || name == "requestId")) ||
               (parent == TContext::Message && (name == "id" || name == "model")) ||
               (parent == TContext::Part && name == "type");
    }
    bool start_object(std::size_t) {
        Push(Opened(TShape::Object));
        return true;
    }
    bool key(std::string& AName) {
        FKeys[FStack.size() - 1].assign(AName);
        return true;
    }
    bool end_object() {
        if (FStack.back() == TContext::Part && FPartType[FStack.size() - 1] == kToolResult)
            ContentHasToolResult = true;
        FStack.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        Push(Opened(TShape::Array));
        return true;
    }
    bool end_array() { return end_object(); }

private:
    enum class TContext { Top, Message, Usage, Content, Part, Other };

    // Where a value lands: the open container and, in an object, the current member name.
    TContext Parent() const { return FStack.empty() ? TContext::Other : FStack.back(); }
    std::string_view Name() const { return FKeys[FStack.size() - 1]; }
    // A container opens: its member name and part type start empty. The texts of each depth
    // stay for the next container there, so they keep their room.
    void Push(TContext AContext) {
        FStack.push_back(AContext);
        if (FKeys.size() < FStack.size()) {
            FKeys.emplace_back();
            FPartType.emplace_back();
        }
        FKeys[FStack.size() - 1].clear();
        FPartType[FStack.size() - 1].clear();
    }

    // A container opens: records its shape where it matters and says what it is.
    TContext Opened(TShape AShape) {
        if (FStack.empty()) {
            Top = AShape;
            return AShape == TShape::Object ? TContext::Top : TContext::Other;
        }
        Value(AShape, nullptr, nullptr);
        const TContext parent = Parent();
        if (parent == TContext::Top && Name() == "message" && AShape == TShape::Object)
            return TContext::Message;
        if (parent == TContext::Message && Name() == "usage" && AShape == TShape::Object)
            return TContext::Usage;
        if (parent == TContext::Message && Name() == "content" && AShape == TShape::Array)
            return TContext::Content;
        if (parent == TContext::Content && AShape == TShape::Object)
            return TContext::Part;
        return TContext::Other;
    }

    // A value (or a container opening) in its place; AText for strings, AToken for integers.
    bool Value(TShape AShape, const std::string* AText, const TToken* AToken) {
        if (FStack.empty()) {
            Top = AShape;
            return true;
        }
        const TContext parent = Parent();
        if (parent == TContext::Top) {
            const std::string_view name = Name();
            if (name == "type")
                Type.assign(AText ? std::string_view(*AText) : std::string_view());
            else if (name == "timestamp")
                Timestamp.assign(AText ? std::string_view(*AText) : std::string_view());
            else if (name == "requestId")
                RequestId.assign(AText ? std::string_view(*AText) : std::string_view());
            else if (name == "message") {
                Message = AShape;
                Usage = Content = TShape::Missing;
                for (auto& t : Tokens)
                    t = {};
                MessageId.clear();
                Model.clear();
                ContentHasToolResult = false;
            }
        } else if (parent == TContext::Message) {
            const std::string_view name = Name();
            if (name == "usage") {
                Usage = AShape;
                for (auto& t : Tokens)
                    t = {};
            } else if (name == "id") {
                MessageId.assign(AText ? std::string_view(*AText) : std::string_view());
            } else if (name == "model") {
                Model.assign(AText ? std::string_view(*AText) : std::string_view());
            } else if (name == "content") {
                Content = AShape;
                ContentHasToolResult = false;
            }
        } else if (parent == TContext::Usage) {
            const std::string_view name = Name();
            for (std::size_t i = 0; i < std::size(kTokenNames); ++i) {
                if (name != kTokenNames[i])
                    continue;
                if (AToken)
                    Tokens[i] = *AToken;
                else
                    Tokens[i] = {AShape == TShape::Null ? TToken::TKind::Null : TToken::TKind::Wrong,
                                 0};
            }
        } else if (parent == TContext::Part) {
            if (Name() == "type")
                FPartType[FStack.size() - 1] = AText ? std::string_view(*AText) : std::string_view();
        }
        return true;
    }

    std::vector<TContext> FStack;
    // Per depth of open containers (at least as many as are open): the current member name,
    // and the type of a content part.
    std::vector<std::string> FKeys;
    std::vector<std::string> FPartType;
};

} // namespace tsr::linescan
