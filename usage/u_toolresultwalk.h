// A walk over one log line that tells a tool result from everything else without building
// anything. Internal to the usage unit: the line parser uses it to pass over the bulk of a log.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tsr::linescan {

// A walk over a log line that decides one question without building anything: is this a
// tool result, a user line whose message's content array holds an object of type
// "tool_result"? Those lines are most of a log's bytes (whole file contents and command
// outputs), and a complete parse of them only to throw them away was most of a first refresh.
//
// The answer needs to be right for valid JSON only: the complete parse ignores a line that
// is not JSON just as it ignores a tool result. Whatever the walk is not sure of (a member name
// with an escape, which could spell "type" another way, or text that is not JSON where it
// looks) makes it answer no, and the complete parse decides. Like the complete parse, the
// walk takes the last of members of the same name.
class TToolResultWalk {
public:
    explicit TToolResultWalk(std::string_view ALine)
        : FPos(ALine.data()), FEnd(ALine.data() + ALine.size()) {}

    bool IsToolResult() {
        bool typeIsUser = false;
        bool messageHasToolResult = false;
        const bool ok = Object([&](std::string_view AName) {
            if (AName == "type") {
                std::string_view value;
                if (!StringValue(value))
                    return false;
                typeIsUser = value == "user";
                return true;
            }
            if (AName == "message") {
                messageHasToolResult = false;
                return Peek() == '{' ? Message(messageHasToolResult) : SkipValue();
            }
            return SkipValue();
        });
        SkipBlanks();
        return ok && FPos == FEnd && typeIsUser && messageHasToolResult;
    }

private:
    // The message object: does its last "content" hold a tool result?
    bool Message(bool& AHasToolResult) {
        return Object([&](std::string_view AName) {
            if (AName != "content")
                return SkipValue();
            AHasToolResult = false;
            if (Peek() != '[')
                return SkipValue();
            return Array([&] {
                if (Peek() != '{')
                    return SkipValue();
                bool isToolResult = false;
                if (!Object([&](std::string_view APartName) {
                        if (APartName != "type")
                            return SkipValue();
                        std::string_view value;
                        isToolResult = false;
                        if (Peek() != '"')
                            return SkipValue();
                        if (!StringValue(value))
                            return false;
                        isToolResult = value == "tool_result";
                        return true;
                    }))
                    return false;
                AHasToolResult = AHasToolResult || isToolResult;
                return true;
            });
        });
    }

    char Peek() {
        SkipBlanks();
        return FPos < FEnd ? *FPos : '\0';
    }
    void SkipBlanks() {
        while (FPos < FEnd && (*FPos == ' ' || *FPos == '\t' || *FPos == '\n' || *FPos == '\r'))
            ++FPos;
    }
    // At an opening quote: moves past the closing one. AEscaped tells whether the text holds
    // a backslash, i.e. whether its raw bytes may differ from what it means.
    bool SkipString(bool& AEscaped) {
        AEscaped = false;
        const char* from = ++FPos;
        for (;;) {
            const void* q = std::memchr(FPos, '"', static_cast<std::size_t>(FEnd - FPos));
            if (!q)
                return false;
            const char* quote = static_cast<const char*>(q);
            const char* back = quote;
            while (back > from && back[-1] == '\\')
                --back;
            if (back != quote)
                AEscaped = true;
            FPos = quote + 1;
            if ((quote - back) % 2 == 0)
                return true; // not escaped itself
        }
    }
    // A string whose meaning is its raw bytes; no when it holds an escape.
    bool StringValue(std::string_view& AValue) {
        if (Peek() != '"')
            return false;
        const char* from = FPos + 1;
        bool escaped = false;
        if (!SkipString(escaped) || escaped)
            return false;
        AValue = std::string_view(from, static_cast<std::size_t>(FPos - 1 - from));
        return true;
    }
    template <class TMember>
    bool Object(TMember&& AMember) {
        if (Peek() != '{')
            return false;
        ++FPos;
        if (Peek() == '}') {
            ++FPos;
            return true;
        }
        for (;;) {
            std::string_view name;
            if (!StringValue(name) || Peek() != ':')
                return false;
            ++FPos;
            if (!AMember(name))
                return false;
            const char c = Peek();
            ++FPos;
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }
    template <class TElement>
    bool Array(TElement&& AElement) {
        if (Peek() != '[')
            return false;
        ++FPos;
        if (Peek() == ']') {
            ++FPos;
            return true;
        }
        for (;;) {
            if (!AElement())
                return false;
            const char c = Peek();
            ++FPos;
            if (c == ']')
                return true;
            if (c != ',')
                return false;
        }
    }
    // Any value, nested ones by counting brackets outside strings.
    bool SkipValue() {
        const char c = Peek();
        bool escaped = false;
        if (c == '"')
            return SkipString(escaped);
        if (c == '{' || c == '[') {
            int depth = 0;
            while (FPos < FEnd) {
                const char d = *FPos;
                if (d == '"') {
                    if (!SkipString(escaped))
                        return false;
                    continue;
                }
                ++FPos;
                if (d == '{' || d == '[') {
                    ++depth;
                } else if (d == '}' || d == ']') {
                    if (--depth == 0)
                        return true;
                }
            }
            return false;
        }
        // A number or a literal: up to the next separator.
        const char* from = FPos;
        while (FPos < FEnd && *FPos != ',' && *FPos != '}' && *FPos != ']' && *FPos != ' ' &&
               *FPos != '\t' && *FPos != '\n' && *FPos != '\r')
            ++FPos;
        return FPos != from;
    }

    const char* FPos;
    const char* FEnd;
};

} // namespace tsr::linescan
