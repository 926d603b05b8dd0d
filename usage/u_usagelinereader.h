// A reader of one log line that builds no document and keeps only the members the usage
// tracker needs, accepting exactly the texts the JSON library accepts. Internal to the usage
// unit: the line parser uses it for replies and prompts.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <locale.h>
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
    std::string Type, Timestamp, RequestId, MessageId;
    TShape Message = TShape::Missing, Usage = TShape::Missing, Content = TShape::Missing;
    TToken Tokens[4];
    bool ContentHasToolResult = false;

    void Reset() {
        Top = Message = Usage = Content = TShape::Missing;
        Type.clear();
        Timestamp.clear();
        RequestId.clear();
        MessageId.clear();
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
               (parent == TContext::Message && name == "id") ||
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

// A JSON reader that accepts exactly the texts the JSON library accepts (same white space,
// escapes, surrogate pairs, UTF-8 ranges, number grammar, non-finite numbers refused, a byte
// order mark allowed in front) and reports to the same event handler, but copies and decodes
// only the few texts the handler looks at. The library's lexer copied every byte of every
// reply's text into a buffer; this reads most of them once.
class TLineReader {
public:
    TLineReader(std::string_view AText, TUsageLineSax& ASink)
        : FPos(reinterpret_cast<const unsigned char*>(AText.data())),
          FEnd(FPos + AText.size()), FSink(ASink) {
        // The library takes a zero byte outside a string for the end of the text (and refuses
        // one inside a string, as an unterminated string is refused): the text ends there.
        if (const void* zero = std::memchr(FPos, 0, AText.size()))
            FEnd = static_cast<const unsigned char*>(zero);
    }

    bool Read() {
        if (FPos < FEnd && *FPos == 0xEF) {
            if (FEnd - FPos < 3 || FPos[1] != 0xBB || FPos[2] != 0xBF)
                return false;
            FPos += 3;
        }
        // Containers are kept on an explicit stack: the library has no depth limit either.
        // One per thread, so a line costs no allocation for it.
        thread_local std::vector<char> open; // '{' or '['
        open.clear();
        SkipBlanks();
        for (;;) {
            // A value.
            if (FPos >= FEnd)
                return false;
            const unsigned char c = *FPos;
            if (c == '{' || c == '[') {
                ++FPos;
                SkipBlanks();
                if (c == '{') {
                    FSink.start_object(std::size_t(-1));
                    if (FPos < FEnd && *FPos == '}') {
                        ++FPos;
                        FSink.end_object();
                    } else {
                        open.push_back('{');
                        if (!Key())
                            return false;
                        continue;
                    }
                } else {
                    FSink.start_array(std::size_t(-1));
                    if (FPos < FEnd && *FPos == ']') {
                        ++FPos;
                        FSink.end_array();
                    } else {
                        open.push_back('[');
                        continue;
                    }
                }
            } else if (!Scalar()) {
                return false;
            }
            // After a value: close containers or go on to the next member or element.
            for (;;) {
                SkipBlanks();
                if (open.empty())
                    return FPos == FEnd;
                if (FPos >= FEnd)
                    return false;
                const unsigned char d = *FPos++;
                if (d == ',') {
                    SkipBlanks();
                    if (open.back() == '{' && !Key())
                        return false;
                    break;
                }
                if (d == '}' && open.back() == '{') {
                    FSink.end_object();
                } else if (d == ']' && open.back() == '[') {
                    FSink.end_array();
                } else {
                    return false;
                }
                open.pop_back();
            }
        }
    }

private:
    void SkipBlanks() {
        while (FPos < FEnd && (*FPos == ' ' || *FPos == '\t' || *FPos == '\n' || *FPos == '\r'))
            ++FPos;
    }
    // A member name and its colon; the value follows.
    bool Key() {
        if (FPos >= FEnd || *FPos != '"')
            return false;
        thread_local std::string name; // one per thread: keeps its room from line to line
        name.clear();
        if (!String(&name))
            return false;
        FSink.key(name);
        SkipBlanks();
        if (FPos >= FEnd || *FPos != ':')
            return false;
        ++FPos;
        SkipBlanks();
        return true;
    }
    bool Scalar() {
        const unsigned char c = *FPos;
        if (c == '"') {
            if (!FSink.WantsText()) {
                if (!String(nullptr))
                    return false;
                FUnused.clear();
                FSink.string(FUnused);
                return true;
            }
            thread_local std::string text;
            text.clear();
            if (!String(&text))
                return false;
            FSink.string(text);
            return true;
        }
        if (c == 't')
            return Literal("true") && FSink.boolean(true);
        if (c == 'f')
            return Literal("false") && FSink.boolean(false);
        if (c == 'n')
            return Literal("null") && FSink.null();
        return Number();
    }
    bool Literal(std::string_view AWord) {
        if (static_cast<std::size_t>(FEnd - FPos) < AWord.size() ||
            std::memcmp(FPos, AWord.data(), AWord.size()) != 0)
            return false;
        FPos += AWord.size();
        return true;
    }
    static int Hex(unsigned char A) {
        if (A >= '0' && A <= '9')
            return A - '0';
        if (A >= 'a' && A <= 'f')
            return A - 'a' + 10;
        if (A >= 'A' && A <= 'F')
            return A - 'A' + 10;
        return -1;
    }
    bool Hex4(int& AValue) {
        if (FEnd - FPos < 4)
            return false;
        AValue = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = Hex(FPos[i]);
            if (h < 0)
                return false;
            AValue = AValue * 16 + h;
        }
        FPos += 4;
        return true;
    }
    static void AppendUtf8(std::string& AOut, std::uint32_t ACode) {
        if (ACode < 0x80) {
            AOut += char(ACode);
        } else if (ACode < 0x800) {
            AOut += char(0xC0 | (ACode >> 6));
            AOut += char(0x80 | (ACode & 0x3F));
        } else if (ACode < 0x10000) {
            AOut += char(0xE0 | (ACode >> 12));
            AOut += char(0x80 | ((ACode >> 6) & 0x3F));
            AOut += char(0x80 | (ACode & 0x3F));
        } else {
            AOut += char(0xF0 | (ACode >> 18));
            AOut += char(0x80 | ((ACode >> 12) & 0x3F));
            AOut += char(0x80 | ((ACode >> 6) & 0x3F));
            AOut += char(0x80 | (ACode & 0x3F));
        }
    }
    // Moves over plain text (printable ASCII other than a quote or a backslash) eight bytes at
    // a time: the texts of replies are most of their bytes. Stops at or before the first byte
    // that needs a look; the byte loop after it decides.
    void SkipPlain() {
        constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        while (FEnd - FPos >= 8) {
            std::uint64_t v;
            std::memcpy(&v, FPos, 8);
            const std::uint64_t quote = v ^ (ones * '"'), backslash = v ^ (ones * '\\');
            const std::uint64_t special = (v & highs) |                  // 0x80 and above
                                          ((v - ones * 0x20) & ~v & highs) | // below 0x20
                                          ((quote - ones) & ~quote & highs) |
                                          ((backslash - ones) & ~backslash & highs);
            if (special)
                return;
            FPos += 8;
        }
    }
    // At an opening quote: checks the string and moves past it; decodes it into AOut if given.
    bool String(std::string* AOut) {
        ++FPos;
        for (;;) {
            const unsigned char* from = FPos;
            SkipPlain();
            while (FPos < FEnd && *FPos >= 0x20 && *FPos < 0x80 && *FPos != '"' && *FPos != '\\')
                ++FPos;
            if (AOut)
                AOut->append(reinterpret_cast<const char*>(from), FPos - from);
            if (FPos >= FEnd)
                return false;
            const unsigned char c = *FPos;
            if (c == '"') {
                ++FPos;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (!Escape(AOut))
                    return false;
                continue;
            }
            if (!Utf8(AOut))
                return false;
        }
    }
    bool Escape(std::string* AOut) {
        if (FEnd - FPos < 2)
            return false;
        const unsigned char e = FPos[1];
        FPos += 2;
        char plain = 0;
        switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            int u = 0;
            if (!Hex4(u))
                return false;
            std::uint32_t code = static_cast<std::uint32_t>(u);
            if (u >= 0xD800 && u <= 0xDBFF) {
                int low = 0;
                if (FEnd - FPos < 2 || FPos[0] != '\\' || FPos[1] != 'u')
                    return false;
                FPos += 2;
                if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                code = 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                       (static_cast<std::uint32_t>(low) - 0xDC00);
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                return false;
            }
            if (AOut)
                AppendUtf8(*AOut, code);
            return true;
        }
        default:
            return false;
        }
        if (AOut)
            *AOut += plain;
        return true;
    }
    // One multi-byte UTF-8 sequence, by the ranges of well-formed UTF-8.
    bool Utf8(std::string* AOut) {
        const unsigned char c = *FPos;
        int more = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c == 0xE0) {
            more = 2;
            lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            more = 2;
        } else if (c == 0xED) {
            more = 2;
            hi = 0x9F;
        } else if (c == 0xF0) {
            more = 3;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            more = 3;
        } else if (c == 0xF4) {
            more = 3;
            hi = 0x8F;
        } else {
            return false;
        }
        if (FEnd - FPos < more + 1)
            return false;
        if (FPos[1] < lo || FPos[1] > hi)
            return false;
        for (int i = 2; i <= more; ++i)
            if (FPos[i] < 0x80 || FPos[i] > 0xBF)
                return false;
        if (AOut)
            AOut->append(reinterpret_cast<const char*>(FPos), more + 1);
        FPos += more + 1;
        return true;
    }
    bool Number() {
        const unsigned char* from = FPos;
        const bool negative = FPos < FEnd && *FPos == '-';
        if (negative)
            ++FPos;
        if (FPos >= FEnd || *FPos < '0' || *FPos > '9')
            return false;
        if (*FPos == '0') {
            ++FPos;
        } else {
            while (FPos < FEnd && *FPos >= '0' && *FPos <= '9')
                ++FPos;
        }
        bool isFloat = false;
        if (FPos < FEnd && *FPos == '.') {
            ++FPos;
            if (FPos >= FEnd || *FPos < '0' || *FPos > '9')
                return false;
            while (FPos < FEnd && *FPos >= '0' && *FPos <= '9')
                ++FPos;
            isFloat = true;
        }
        if (FPos < FEnd && (*FPos == 'e' || *FPos == 'E')) {
            ++FPos;
            if (FPos < FEnd && (*FPos == '+' || *FPos == '-'))
                ++FPos;
            if (FPos >= FEnd || *FPos < '0' || *FPos > '9')
                return false;
            while (FPos < FEnd && *FPos >= '0' && *FPos <= '9')
                ++FPos;
            isFloat = true;
        }
        if (!isFloat) {
            // Integers the library keeps as integers: unsigned from 0, signed below 0.
            const unsigned char* digits = from + (negative ? 1 : 0);
            std::uint64_t v = 0;
            bool overflow = false;
            for (const unsigned char* p = digits; p < FPos; ++p) {
                const unsigned d = *p - '0';
                if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                    overflow = true;
                    break;
                }
                v = v * 10 + d;
            }
            if (!overflow) {
                if (!negative)
                    return FSink.number_unsigned(v);
                if (v <= std::uint64_t(1) << 63)
                    return FSink.number_integer(v == (std::uint64_t(1) << 63)
                                                    ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(v));
            }
        }
        // Otherwise a floating-point number, refused when it does not fit in one.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        const std::string text(reinterpret_cast<const char*>(from), FPos - from);
        const double value = strtod_l(text.c_str(), nullptr, c);
        if (!std::isfinite(value))
            return false;
        return FSink.number_float(value, text);
    }

    const unsigned char* FPos;
    const unsigned char* FEnd;
    TUsageLineSax& FSink;
    std::string FUnused; // stands for every text the handler does not look at
};

} // namespace tsr::linescan
