#include "u_usage.h"

#include "u_env.h"

#include "u_error.h"
#include "u_text.h"

#include "u_usagetime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <locale.h>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tsr {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::string_view kAssistantMark = "\"assistant\"";
constexpr std::string_view kUserMark = "\"user\"";
constexpr const char* kTypeAssistant = "assistant";
constexpr const char* kTypeUser = "user";
constexpr const char* kToolResult = "tool_result";
constexpr const char* kTokenFields[] = {"input_tokens", "output_tokens",
                                        "cache_creation_input_tokens", "cache_read_input_tokens"};
constexpr char kReplyKeySeparator = '\x1f';
constexpr std::string_view kLogExtension = ".jsonl";

// Counts are never negative (the parser drops negative ones), so a sum can only overflow
// upwards; it stops at the largest value instead, which no log of real work reaches.
std::int64_t SaturatingAdd(std::int64_t ASum, std::int64_t AAdd) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    return AAdd > max - ASum ? max : ASum + AAdd;
}

std::int32_t SaturatingIncrement(std::int32_t ACount) {
    return ACount == std::numeric_limits<std::int32_t>::max() ? ACount : ACount + 1;
}

// Thrown inside the line parser for members of the wrong shape; never leaves this file.
struct TBrokenLine {};

std::int64_t FloorDiv(std::int64_t A, std::int64_t B) {
    std::int64_t q = A / B;
    if ((A % B != 0) && ((A < 0) != (B < 0)))
        --q;
    return q;
}

std::int64_t ToUnixSeconds(TUsageTime ATime) {
    return FloorDiv(ATime.time_since_epoch().count(), 1000);
}

TUsageTime FromUnixSeconds(std::int64_t ASeconds) {
    return TUsageTime(milliseconds(ASeconds * 1000));
}

struct TCivil {
    int Year, Month, Day, Hour, Minute, Second;
};

TCivil CivilOf(std::int64_t AUnixSeconds) {
    const std::int64_t days = FloorDiv(AUnixSeconds, 86400);
    const std::int64_t rest = AUnixSeconds - days * 86400;
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    return {int(ymd.year()),  int(unsigned(ymd.month())), int(unsigned(ymd.day())),
            int(rest / 3600), int(rest % 3600 / 60),      int(rest % 60)};
}

bool ReadDigits(std::string_view AText, std::size_t& APos, int ACount, int& AValue) {
    if (APos + ACount > AText.size())
        return false;
    int v = 0;
    for (int i = 0; i < ACount; ++i) {
        const char c = AText[APos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    APos += ACount;
    AValue = v;
    return true;
}

bool Expect(std::string_view AText, std::size_t& APos, char AChar) {
    if (APos < AText.size() && AText[APos] == AChar) {
        ++APos;
        return true;
    }
    return false;
}

bool IsBlankOrControl(unsigned char AChar) {
    return AChar <= 0x20 || AChar == 0x7F;
}

std::string_view Trim(std::string_view AText) {
    while (!AText.empty() && IsBlankOrControl(static_cast<unsigned char>(AText.front())))
        AText.remove_prefix(1);
    while (!AText.empty() && IsBlankOrControl(static_cast<unsigned char>(AText.back())))
        AText.remove_suffix(1);
    return AText;
}

std::int64_t TokenField(const nlohmann::json& AUsage, const char* AName) {
    const auto it = AUsage.find(AName);
    if (it == AUsage.end() || it->is_null())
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
    const auto it = AObject.find(AName);
    if (it == AObject.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

TUsageTime LineTime(const std::string& ATimestamp) {
    const auto t = ParseIso8601(ATimestamp);
    if (!t)
        throw TBrokenLine{};
    return *t;
}


class TRealOpenFile : public IUsageOpenFile {
public:
    explicit TRealOpenFile(const fs::path& APath) {
        FStream.rdbuf()->pubsetbuf(nullptr, 0); // reads go straight into our buffer
        FStream.open(APath, std::ios::binary);
        if (!FStream)
            throw TError("cannot open " + APath.string());
    }
    std::int64_t Size() override {
        FStream.clear();
        FStream.seekg(0, std::ios::end);
        const auto end = FStream.tellg();
        if (end < 0)
            throw TError("cannot find the size");
        return static_cast<std::int64_t>(end);
    }
    std::string Read(std::int64_t AOffset, std::int64_t ACount) override {
        std::string buf(static_cast<std::size_t>(ACount), '\0');
        FStream.clear();
        FStream.seekg(AOffset);
        FStream.read(buf.data(), ACount);
        if (FStream.bad())
            throw TError("read failed");
        buf.resize(static_cast<std::size_t>(FStream.gcount()));
        return buf;
    }

private:
    std::ifstream FStream;
};

class TRealFileSystem : public IUsageFileSystem {
public:
#if defined(_WIN32)
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        // The directory entries of this system already carry size and write time.
        std::vector<TUsageLogFile> result;
        std::error_code ec;
        for (fs::directory_iterator dirs(AFolder, ec), end; !ec && dirs != end;
             dirs.increment(ec)) {
            std::error_code dec;
            if (!dirs->is_directory(dec))
                continue;
            for (fs::directory_iterator files(dirs->path(), dec); !dec && files != end;
                 files.increment(dec)) {
                const fs::path& p = files->path();
                if (p.extension() != fs::path(kLogExtension))
                    continue;
                std::error_code fec;
                if (!files->is_regular_file(fec))
                    continue;
                const auto size = files->file_size(fec);
                if (fec)
                    continue;
                const auto written = files->last_write_time(fec);
                if (fec)
                    continue;
                const auto sys = std::chrono::file_clock::to_sys(written);
                result.push_back({p, static_cast<std::int64_t>(size),
                                  std::chrono::time_point_cast<milliseconds>(sys)});
            }
        }
        return result;
    }
#else
    // One readdir pass per folder and exactly one stat per log file (relative to the open
    // folder, so the kernel does not walk the path again): the unchanged refresh, which runs
    // every few seconds over thousands of conversations, costs no more than that.
    // std::filesystem would ask twice, once for the size and once for the write time.
    void VisitLogFiles(const fs::path& AFolder, const TVisitLogFile& AVisit) override {
        TDir top(AFolder.c_str());
        if (!top)
            return;
        std::string path; // reused for every file: no allocation per file once it is long enough
        while (const dirent* d = readdir(top.Handle)) {
            if (IsDotOrDotDot(d->d_name))
                continue;
            if (d->d_type != DT_DIR) {
                // A link or a file system that does not tell the type: ask (links followed).
                if (d->d_type != DT_LNK && d->d_type != DT_UNKNOWN)
                    continue;
                struct stat st {};
                if (fstatat(dirfd(top.Handle), d->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
                    continue;
            }
            const std::string sub = (AFolder / d->d_name).string();
            TDir dir(sub.c_str());
            if (!dir)
                continue;
            while (const dirent* f = readdir(dir.Handle)) {
                const std::string_view name = f->d_name;
                if (name.size() <= kLogExtension.size() || !name.ends_with(kLogExtension))
                    continue;
                struct stat st {};
                if (fstatat(dirfd(dir.Handle), f->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                    continue;
                const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                                        st.st_mtim.tv_nsec / 1000000;
                path.assign(sub).append(1, '/').append(name);
                if (!AVisit(path, static_cast<std::int64_t>(st.st_size),
                            TUsageTime(milliseconds(ms))))
                    return;
            }
        }
    }
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        std::vector<TUsageLogFile> result;
        VisitLogFiles(AFolder, [&](std::string_view APath, std::int64_t ASize, TUsageTime AAt) {
            result.push_back({fs::path(APath), ASize, AAt});
            return true;
        });
        return result;
    }

private:
    struct TDir {
        explicit TDir(const char* APath) : Handle(opendir(APath)) {}
        ~TDir() {
            if (Handle)
                closedir(Handle);
        }
        TDir(const TDir&) = delete;
        TDir& operator=(const TDir&) = delete;
        explicit operator bool() const { return Handle != nullptr; }
        DIR* Handle;
    };
    static bool IsDotOrDotDot(const char* AName) {
        return AName[0] == '.' && (AName[1] == 0 || (AName[1] == '.' && AName[2] == 0));
    }

public:
#endif
    std::unique_ptr<IUsageOpenFile> Open(const fs::path& APath) override {
        return std::make_unique<TRealOpenFile>(APath);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Times

std::optional<TUsageTime> ParseIso8601(std::string_view AText, bool ANoOffsetIsLocal) {
    std::string_view s = Trim(AText);
    std::size_t p = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    if (!ReadDigits(s, p, 4, year) || !Expect(s, p, '-') || !ReadDigits(s, p, 2, month) ||
        !Expect(s, p, '-') || !ReadDigits(s, p, 2, day))
        return std::nullopt;
    bool hasOffset = false;
    std::int64_t offsetSeconds = 0;
    if (p < s.size()) {
        if (s[p] != 'T' && s[p] != 't' && s[p] != ' ')
            return std::nullopt;
        ++p;
        if (!ReadDigits(s, p, 2, hour) || !Expect(s, p, ':') || !ReadDigits(s, p, 2, minute))
            return std::nullopt;
        if (Expect(s, p, ':')) {
            if (!ReadDigits(s, p, 2, second))
                return std::nullopt;
            if (Expect(s, p, '.') || Expect(s, p, ',')) {
                int digits = 0;
                while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
                    if (digits < 3)
                        ms = ms * 10 + (s[p] - '0');
                    ++digits;
                    ++p;
                }
                if (digits == 0)
                    return std::nullopt;
                for (int i = digits; i < 3; ++i)
                    ms *= 10;
            }
        }
        if (p < s.size()) {
            if (s[p] == 'Z' || s[p] == 'z') {
                ++p;
                hasOffset = true;
            } else if (s[p] == '+' || s[p] == '-') {
                const int sign = s[p] == '-' ? -1 : 1;
                ++p;
                int oh = 0, om = 0;
                if (!ReadDigits(s, p, 2, oh))
                    return std::nullopt;
                if (Expect(s, p, ':')) {
                    if (!ReadDigits(s, p, 2, om))
                        return std::nullopt;
                } else if (p < s.size() && !ReadDigits(s, p, 2, om)) {
                    return std::nullopt;
                }
                if (oh > 23 || om > 59)
                    return std::nullopt;
                hasOffset = true;
                offsetSeconds = sign * (oh * 3600 + om * 60);
            }
            if (p != s.size())
                return std::nullopt;
        }
    }
    const std::chrono::year_month_day ymd{std::chrono::year{year},
                                          std::chrono::month{unsigned(month)},
                                          std::chrono::day{unsigned(day)}};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::int64_t unix = 0;
    if (!hasOffset && ANoOffsetIsLocal) {
        const auto local = LocalWallClockToUnix(year, month, day, hour, minute, second);
        if (!local)
            return std::nullopt;
        unix = *local;
    } else {
        const std::int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count();
        unix = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    }
    return TUsageTime(milliseconds(unix * 1000 + ms));
}

std::string FormatIso8601Local(TUsageTime ATime) {
    const std::int64_t unix = ToUnixSeconds(ATime);
    const std::int64_t offset = LocalUtcOffsetSeconds(unix);
    const TCivil c = CivilOf(unix + offset);
    const std::int64_t absOffset = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", c.Year, c.Month,
                  c.Day, c.Hour, c.Minute, c.Second, offset < 0 ? '-' : '+', int(absOffset / 3600),
                  int(absOffset % 3600 / 60));
    return buf;
}

std::string FormatLocalHourMinute(TUsageTime ATime) {
    const std::int64_t unix = ToUnixSeconds(ATime);
    const TCivil c = CivilOf(unix + LocalUtcOffsetSeconds(unix));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", c.Hour, c.Minute);
    return buf;
}

TUsageTime LocalFullHour(TUsageTime ATime) {
    const std::int64_t unix = ToUnixSeconds(ATime);
    const std::int64_t offset = LocalUtcOffsetSeconds(unix);
    const std::int64_t local = FloorDiv(unix + offset, 3600) * 3600;
    return FromUnixSeconds(local - offset);
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string EncodeProjectDir(std::string_view AWorkDir) {
    std::string_view dir = AWorkDir;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.remove_suffix(1);
    std::string out;
    out.reserve(dir.size());
    for (std::size_t i = 0; i < dir.size();) {
        const unsigned char c = static_cast<unsigned char>(dir[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += char(c);
            ++i;
            continue;
        }
        // One "-" per UTF-16 unit of the character: four-byte sequences are two units.
        std::size_t len = 1;
        if (c >= 0xC0 && c < 0xE0)
            len = 2;
        else if (c >= 0xE0 && c < 0xF0)
            len = 3;
        else if (c >= 0xF0 && c < 0xF8)
            len = 4;
        std::size_t have = 1;
        while (have < len && i + have < dir.size() &&
               (static_cast<unsigned char>(dir[i + have]) & 0xC0) == 0x80)
            ++have;
        if (have != len) // malformed sequence: each byte on its own
            have = len = 1;
        out += len == 4 ? "--" : "-";
        i += have;
    }
    return out;
}

std::string FormatTokenCount(std::int64_t ACount, const std::locale& ALocale) {
    if (ACount < 1000)
        return std::to_string(ACount);
    const char sep = std::use_facet<std::numpunct<char>>(ALocale).decimal_point();
    // Tenths rounded half away from zero, in integers so 1,250,000 is 1.3M on every machine.
    std::int64_t tenths;
    const char* unit;
    // Counts that round up to a thousand k are shown as millions: "1.0M", not "1000.0k".
    if (ACount < 999950) {
        tenths = (ACount + 50) / 100;
        unit = "k";
    } else {
        tenths = ACount / 100000 + (ACount % 100000 >= 50000 ? 1 : 0);
        unit = "M";
    }
    return std::to_string(tenths / 10) + sep + std::to_string(tenths % 10) + unit;
}

// ---------------------------------------------------------------------------------------------
// Lines

namespace {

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

// The members the tracker needs, gathered from the events of a reader (TLineReader) without a
// document: building one for every reply cost a third of its parse. Members of one name
// overwrite each other as in a document (the last counts).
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
        const std::string& name = Name();
        return (parent == TContext::Top &&
                (name == "type" || name == "timestamp" || name == "requestId")) ||
               (parent == TContext::Message && name == "id") ||
               (parent == TContext::Part && name == "type");
    }
    bool start_object(std::size_t) {
        const TContext ctx = Opened(TShape::Object);
        FStack.push_back(ctx);
        FKeys.emplace_back();
        FPartType.push_back({});
        return true;
    }
    bool key(std::string& AName) {
        FKeys.back() = AName;
        return true;
    }
    bool end_object() {
        if (FStack.back() == TContext::Part && FPartType.back() == kToolResult)
            ContentHasToolResult = true;
        FStack.pop_back();
        FKeys.pop_back();
        FPartType.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        FStack.push_back(Opened(TShape::Array));
        FKeys.emplace_back();
        FPartType.push_back({});
        return true;
    }
    bool end_array() { return end_object(); }

private:
    enum class TContext { Top, Message, Usage, Content, Part, Other };

    // Where a value lands: the open container and, in an object, the current member name.
    TContext Parent() const { return FStack.empty() ? TContext::Other : FStack.back(); }
    const std::string& Name() const { return FKeys.back(); }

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
            const std::string& name = Name();
            if (name == "type")
                Type = AText ? *AText : std::string();
            else if (name == "timestamp")
                Timestamp = AText ? *AText : std::string();
            else if (name == "requestId")
                RequestId = AText ? *AText : std::string();
            else if (name == "message") {
                Message = AShape;
                Usage = Content = TShape::Missing;
                for (auto& t : Tokens)
                    t = {};
                MessageId.clear();
                ContentHasToolResult = false;
            }
        } else if (parent == TContext::Message) {
            const std::string& name = Name();
            if (name == "usage") {
                Usage = AShape;
                for (auto& t : Tokens)
                    t = {};
            } else if (name == "id") {
                MessageId = AText ? *AText : std::string();
            } else if (name == "content") {
                Content = AShape;
                ContentHasToolResult = false;
            }
        } else if (parent == TContext::Usage) {
            for (std::size_t i = 0; i < std::size(kTokenFields); ++i) {
                if (Name() != kTokenFields[i])
                    continue;
                if (AToken)
                    Tokens[i] = *AToken;
                else
                    Tokens[i] = {AShape == TShape::Null ? TToken::TKind::Null : TToken::TKind::Wrong,
                                 0};
            }
        } else if (parent == TContext::Part) {
            if (Name() == "type")
                FPartType.back() = AText ? *AText : std::string();
        }
        return true;
    }

    std::vector<TContext> FStack;
    std::vector<std::string> FKeys;
    std::vector<std::string> FPartType; // per open container; used by content parts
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
        std::vector<char> open; // '{' or '['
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
        std::string name;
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
            std::string text;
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
    // At an opening quote: checks the string and moves past it; decodes it into AOut if given.
    bool String(std::string* AOut) {
        ++FPos;
        for (;;) {
            const unsigned char* from = FPos;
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

} // namespace

TParsedUsageLine ParseUsageLine(std::string_view ALine) {
    TParsedUsageLine result;
    if (ALine.find(kAssistantMark) == std::string_view::npos &&
        ALine.find(kUserMark) == std::string_view::npos)
        return result;
    if (TToolResultWalk(ALine).IsToolResult())
        return result;
    TUsageLineSax sax;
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
            using TTokenKind = TUsageLineSax::TToken::TKind;
            for (const auto& t : sax.Tokens) {
                if (t.Kind == TTokenKind::Wrong ||
                    (t.Kind == TTokenKind::Unsigned &&
                     t.Value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                    throw TBrokenLine{};
                // Missing, null and negative counts add nothing, as in TokenField.
                if (t.Kind == TTokenKind::Unsigned)
                    total = SaturatingAdd(total, static_cast<std::int64_t>(t.Value));
            }
            result.Entry.Time = LineTime(sax.Timestamp);
            result.Entry.Tokens = total;
            result.Entry.IsPrompt = false;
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
    if (ALine.find(kAssistantMark) == std::string_view::npos &&
        ALine.find(kUserMark) == std::string_view::npos)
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
            for (const char* field : kTokenFields)
                total = SaturatingAdd(total, TokenField(*usage, field));
            result.Entry.Time = LineTime(timestamp);
            result.Entry.Tokens = total;
            result.Entry.IsPrompt = false;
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

// ---------------------------------------------------------------------------------------------
// Folders and files

std::vector<fs::path> ClaudeProjectsFolders() {
    std::vector<fs::path> candidates;
    const fs::path profile = UserProfileFolder();
    if (!profile.empty())
        candidates.push_back(profile / ".claude" / "projects");
    const std::string configDir = EnvText("CLAUDE_CONFIG_DIR");
    if (!configDir.empty())
        candidates.push_back(fs::path(configDir) / "projects");
    const std::string home = EnvText("HOME");
    if (!home.empty())
        candidates.push_back(fs::path(home) / ".config" / "claude" / "projects");

    std::vector<fs::path> result;
    std::set<fs::path> seen;
    for (const auto& c : candidates) {
        std::error_code ec;
        if (!fs::is_directory(c, ec))
            continue;
        const fs::path canonical = fs::weakly_canonical(c, ec);
        if (!seen.insert(ec ? c : canonical).second)
            continue; // the same folder by another name would count every reply twice
        result.push_back(c);
    }
    return result;
}

void IUsageFileSystem::VisitLogFiles(const fs::path& AFolder, const TVisitLogFile& AVisit) {
    for (const auto& f : ListLogFiles(AFolder))
        if (!AVisit(f.Path.string(), f.Size, f.LastWrite))
            return;
}

std::shared_ptr<IUsageFileSystem> RealUsageFileSystem() {
    static const auto fs = std::make_shared<TRealFileSystem>();
    return fs;
}

// ---------------------------------------------------------------------------------------------
// Snapshot

TBlockStats TUsageSnapshot::BlockStats(TUsageTime ANow) const {
    TBlockStats r;
    if (!FHasBlock)
        return r;
    const TUsageTime end = FLastBlockStart + TUsageTuning::BlockLength;
    if (ANow > end)
        return r;
    r.Active = true;
    r.BlockStart = FLastBlockStart;
    r.BlockEnd = end;
    r.Tokens = FLastBlockTokens;
    r.Messages = FLastBlockMessages;
    return r;
}

TBlockStats TUsageSnapshot::BlockStats() const {
    return BlockStats(std::chrono::time_point_cast<milliseconds>(TUsageClock::now()));
}

TSessionStats TUsageSnapshot::SessionStats(std::string_view AWorkDir, TUsageTime ASince) const {
    TSessionStats r;
    // Claude Code names the folder after the directory it runs in, which the system reports
    // with symbolic links resolved; a tab opened through a link must still find its folder.
    std::set<std::string> keys{AsciiLower(EncodeProjectDir(AWorkDir))};
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::path(std::string(AWorkDir)), ec);
    if (!ec && !resolved.empty())
        keys.insert(AsciiLower(EncodeProjectDir(resolved.string())));
    for (const auto& key : keys) {
        const auto it = FProjects.find(key);
        if (it == FProjects.end())
            continue;
        for (const auto& e : it->second) {
            if (e.Time >= ASince) {
                r.Tokens = SaturatingAdd(r.Tokens, e.Tokens);
                r.Messages = SaturatingIncrement(r.Messages);
            }
        }
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// Tracker

TUsageTracker::TUsageTracker() : TUsageTracker(TUsageTrackerOptions{}) {}

TUsageTracker::TUsageTracker(TUsageTrackerOptions AOptions) : FOptions(std::move(AOptions)) {
    if (!FOptions.ProjectsFolders)
        FOptions.ProjectsFolders = ClaudeProjectsFolders;
    if (!FOptions.FileSystem)
        FOptions.FileSystem = RealUsageFileSystem();
}

TUsageTime TUsageTracker::Now() const {
    if (FOptions.Now)
        return FOptions.Now();
    return std::chrono::time_point_cast<milliseconds>(TUsageClock::now());
}

// What reading one file gave; applied to the tracker afterwards, in listing order, so the
// figures do not depend on which thread read which file or which finished first.
struct TUsageTracker::TFileRead {
    std::string Key;
    std::int64_t Offset = -1; // the new offset; -1: unchanged
    std::vector<TParsedUsageLine> Entries; // the entry lines, in file order
    TUsageRefreshStats Stats;
};

void TUsageTracker::Refresh(const std::atomic<bool>* ACancel) {
    FLastStats = {};
    const TUsageTime cutoff = Now() - FOptions.RecentWindow;
    std::vector<fs::path> folders;
    try {
        folders = FOptions.ProjectsFolders();
    } catch (...) {
        return; // no projects folder to be found: nothing to read
    }
    std::vector<TUsageLogFile> toRead;
    for (const auto& folder : folders) {
        bool cancelled = false;
        try {
            FOptions.FileSystem->VisitLogFiles(
                folder, [&](std::string_view APath, std::int64_t ASize, TUsageTime ALastWrite) {
                    if (ACancel && ACancel->load()) {
                        cancelled = true;
                        return false;
                    }
                    ++FLastStats.FilesListed;
                    if (ALastWrite < cutoff)
                        return true;
                    ++FLastStats.FilesRecent;
                    // The listing already knows the size: an unchanged file is not even opened.
                    const auto off = FOffsets.find(APath);
                    if (off != FOffsets.end() && off->second == ASize)
                        return true;
                    toRead.push_back({fs::path(APath), ASize, ALastWrite});
                    return true;
                });
        } catch (...) {
            continue;
        }
        if (cancelled)
            break;
    }
    ReadFiles(toRead, ACancel);
}

void TUsageTracker::ReadFiles(std::vector<TUsageLogFile>& AFiles,
                              const std::atomic<bool>* ACancel) {
    std::vector<std::int64_t> offsets(AFiles.size(), 0);
    std::int64_t newBytes = 0;
    for (std::size_t i = 0; i < AFiles.size(); ++i) {
        if (const auto it = FOffsets.find(AFiles[i].Path.string()); it != FOffsets.end())
            offsets[i] = it->second;
        newBytes += std::max<std::int64_t>(0, AFiles[i].Size - offsets[i]);
    }
    int threads = FOptions.ReadThreads;
    if (threads <= 0) {
        threads = newBytes < TUsageTuning::ParallelMinBytes
                      ? 1
                      : std::min<int>(TUsageTuning::MaxReadThreads,
                                      std::max(1u, std::thread::hardware_concurrency()));
    }
    threads = static_cast<int>(std::min<std::size_t>(threads, AFiles.size()));
    std::vector<TFileRead> reads(AFiles.size());
    if (threads <= 1) {
        for (std::size_t i = 0; i < AFiles.size(); ++i) {
            if (ACancel && ACancel->load())
                break;
            reads[i] = ReadNewLines(AFiles[i], offsets[i], ACancel);
            Apply(reads[i]);
        }
        return;
    }
    // The largest files first, so no thread is left alone with a big one at the end.
    std::vector<std::size_t> order(AFiles.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t A, std::size_t B) {
        return AFiles[A].Size - offsets[A] > AFiles[B].Size - offsets[B];
    });
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t n; (n = next.fetch_add(1)) < order.size();) {
            if (ACancel && ACancel->load())
                return;
            const std::size_t i = order[n];
            reads[i] = ReadNewLines(AFiles[i], offsets[i], ACancel);
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (int t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (...) {
                break; // no thread to be had: the calling thread reads what is left
            }
        }
        work();
    }
    for (auto& read : reads)
        Apply(read);
}

TUsageTracker::TFileRead TUsageTracker::ReadNewLines(const TUsageLogFile& AFile,
                                                     std::int64_t AOffset,
                                                     const std::atomic<bool>* ACancel) const {
    TFileRead r;
    r.Key = AFile.Path.string();
    try {
        auto file = FOptions.FileSystem->Open(AFile.Path);
        ++r.Stats.FilesOpened;
        const std::int64_t size = file->Size();
        std::int64_t offset = AOffset;
        if (size < offset)
            offset = 0; // replaced or truncated: read it anew, keeping what it gave before
        if (size == offset)
            return r;

        std::string pending; // bytes after `offset` that do not yet end in a line feed
        std::int64_t pos = offset;
        while (pos < size) {
            if (ACancel && ACancel->load())
                return r;
            std::string piece =
                file->Read(pos, std::min(TUsageTuning::ReadChunkBytes, size - pos));
            if (piece.empty())
                break; // the file shrank while we read; the next refresh sorts it out
            pos += static_cast<std::int64_t>(piece.size());
            r.Stats.BytesRead += static_cast<std::int64_t>(piece.size());
            if (pending.empty())
                pending = std::move(piece);
            else
                pending += piece;
            const std::size_t lf = pending.rfind('\n');
            if (lf == std::string::npos)
                continue; // only an unfinished line so far: the same bytes are read again later
            offset += static_cast<std::int64_t>(lf + 1);
            r.Offset = offset;
            ParseBlock(std::string_view(pending).substr(0, lf + 1), r);
            pending.erase(0, lf + 1);
        }
    } catch (...) {
        // One unreadable file must not cost the figures of the others; it is tried again on
        // the next refresh from the offset it had reached.
        ++r.Stats.FilesFailed;
    }
    return r;
}

void TUsageTracker::ParseBlock(std::string_view ABytes, TFileRead& ARead) {
    std::size_t start = 0;
    while (start < ABytes.size()) {
        std::size_t lf = ABytes.find('\n', start);
        if (lf == std::string_view::npos)
            lf = ABytes.size();
        const std::string_view line = Trim(ABytes.substr(start, lf - start));
        start = lf + 1;
        if (line.empty())
            continue;
        ++ARead.Stats.LinesParsed;
        TParsedUsageLine parsed = ParseUsageLine(line);
        if (parsed.Kind == TParsedUsageLine::TKind::Broken) {
            // A line of an unexpected shape is passed over on its own; the lines after it
            // are as good as ever and are counted.
            ++ARead.Stats.LinesBroken;
            continue;
        }
        if (parsed.Kind == TParsedUsageLine::TKind::Entry)
            ARead.Entries.push_back(std::move(parsed));
    }
}

void TUsageTracker::Apply(TFileRead& ARead) {
    if (ARead.Offset >= 0)
        FOffsets[ARead.Key] = ARead.Offset;
    if (!ARead.Entries.empty()) {
        auto& list = FFileEntries[ARead.Key];
        for (const auto& line : ARead.Entries)
            AddEntry(list, line);
    }
    FLastStats.FilesOpened += ARead.Stats.FilesOpened;
    FLastStats.FilesFailed += ARead.Stats.FilesFailed;
    FLastStats.BytesRead += ARead.Stats.BytesRead;
    FLastStats.LinesParsed += ARead.Stats.LinesParsed;
    FLastStats.LinesBroken += ARead.Stats.LinesBroken;
    ARead.Entries = {};
}

void TUsageTracker::AddEntry(std::vector<TUsageEntry>& AList, const TParsedUsageLine& ALine) {
    AList.push_back(ALine.Entry);
    AList.back().Counted = true;
    ++FLastStats.EntriesAdded;
    FDirty = true;
    if (ALine.ReplyKey.empty())
        return;
    // Claude Code writes a reply once per content block, each line repeating the reply's
    // usage, and early lines of a streamed reply carry partial output counts. One copy
    // stands for the reply: the one with the largest total, wherever it was written.
    const auto [it, inserted] =
        FReplies.try_emplace(ALine.ReplyKey, TReplyRef{&AList, AList.size() - 1});
    if (inserted)
        return;
    TUsageEntry& winner = (*it->second.List)[it->second.Index];
    if (ALine.Entry.Tokens > winner.Tokens) {
        winner.Counted = false;
        it->second = TReplyRef{&AList, AList.size() - 1};
    } else {
        AList.back().Counted = false;
    }
}

std::shared_ptr<const TUsageSnapshot> TUsageTracker::Snapshot() {
    if (FSnapshot && !FDirty)
        return FSnapshot;
    auto snap = std::make_shared<TUsageSnapshot>();
    struct TAll {
        TUsageTime Time;
        std::int64_t Tokens;
        bool IsPrompt;
    };
    std::vector<TAll> all;
    for (const auto& [path, list] : FFileEntries) {
        const std::string project = AsciiLower(fs::path(path).parent_path().filename().string());
        auto& sessionList = snap->FProjects[project];
        for (const auto& e : list) {
            if (!e.Counted)
                continue;
            all.push_back({e.Time, e.Tokens, e.IsPrompt});
            sessionList.push_back({e.Time, e.Tokens});
        }
    }
    std::sort(all.begin(), all.end(), [](const TAll& A, const TAll& B) { return A.Time < B.Time; });
    // Blocks chain from the oldest entry on: each starts at the full hour of the first entry
    // strictly later than the previous block's end. Only the last one can still be running.
    bool has = false;
    TUsageTime start{};
    std::int64_t tokens = 0;
    std::int32_t prompts = 0;
    for (const auto& e : all) {
        if (!has || e.Time > start + TUsageTuning::BlockLength) {
            has = true;
            start = LocalFullHour(e.Time);
            tokens = 0;
            prompts = 0;
        }
        tokens = SaturatingAdd(tokens, e.Tokens);
        if (e.IsPrompt)
            prompts = SaturatingIncrement(prompts);
    }
    snap->FHasBlock = has;
    snap->FLastBlockStart = start;
    snap->FLastBlockTokens = tokens;
    snap->FLastBlockMessages = prompts;
    FSnapshot = std::move(snap);
    FDirty = false;
    return FSnapshot;
}

TBlockStats TUsageTracker::BlockStats() {
    return Snapshot()->BlockStats(Now());
}

TBlockStats TUsageTracker::BlockStats(TUsageTime ANow) {
    return Snapshot()->BlockStats(ANow);
}

TSessionStats TUsageTracker::SessionStats(std::string_view AWorkDir, TUsageTime ASince) {
    return Snapshot()->SessionStats(AWorkDir, ASince);
}

std::vector<TUsageEntry> TUsageTracker::EntriesOf(const fs::path& APath) const {
    const auto it = FFileEntries.find(APath.string());
    if (it == FFileEntries.end())
        return {};
    return it->second;
}

} // namespace tsr
