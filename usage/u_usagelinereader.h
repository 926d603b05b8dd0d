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

#include "u_usagelinesax.h"

namespace tsr::linescan {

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
