/*
 * Turns raw timestamps, paths and counts into the usage figures shown: ISO 8601 times parsed and
 * printed in UTC or local time, working folders encoded the way project folders are named, and
 * token counts shortened. It also finds the projects folders and answers block, session and
 * transcript queries from a TUsageSnapshot. Times are handled as whole Unix seconds plus
 * milliseconds, with FloorDiv keeping instants before the epoch in the right second. Local
 * conversions go through LocalUtcOffsetSeconds and LocalWallClockToUnix.
 */
#include "u_usage.h"

#include "u_env.h"

#include "u_error.h"
#include "u_text.h"

#include "u_usagecount.h"
#include "u_usagetime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>


namespace tsr {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {


// Division rounded toward negative infinity rather than toward zero. FloorDiv(-1500, 1000) first
// gives -1; the remainder -500 is nonzero and the signs differ, so the result is -2. B must not be
// zero.
std::int64_t FloorDiv(std::int64_t A, std::int64_t B) {
    std::int64_t q = A / B;
    if ((A % B != 0) && ((A < 0) != (B < 0)))
        --q;
    return q;
}

// 1.5 s before the epoch becomes -2, the second that contains it, not -1.
std::int64_t ToUnixSeconds(TUsageTime ATime) {
    return FloorDiv(ATime.time_since_epoch().count(), 1000);
}

TUsageTime FromUnixSeconds(std::int64_t ASeconds) {
    return TUsageTime(milliseconds(ASeconds * 1000));
}

struct TCivil {
    int Year, Month, Day, Hour, Minute, Second;
};

// Days are floored, so rest stays in 0..86399 for negative input too: -1 gives day -1 and rest
// 86399, i.e. 23:59:59 of the day before the epoch.
TCivil CivilOf(std::int64_t AUnixSeconds) {
    const std::int64_t days = FloorDiv(AUnixSeconds, 86400);
    const std::int64_t rest = AUnixSeconds - days * 86400;
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    return {int(ymd.year()),  int(unsigned(ymd.month())), int(unsigned(ymd.day())),
            int(rest / 3600), int(rest % 3600 / 60),      int(rest % 60)};
}

// Exactly ACount decimal digits, no sign; on failure neither APos nor AValue changes.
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

// Space, every C0 control and DEL count as blank.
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



} // namespace

// ---------------------------------------------------------------------------------------------
// Times

std::optional<TUsageTime> ParseIso8601(std::string_view AText, bool ANoOffsetIsLocal) {
    // A date alone means midnight. A time has hh:mm, then optional :ss, a fraction after '.' or
    // ',', and Z or a ±hh, ±hhmm or ±hh:mm offset. Anything left over fails. Without an offset the
    // wall clock is local when ANoOffsetIsLocal, else UTC.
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
                // Only the first three fraction digits count, truncated: ".5" gives 500 ms,
                // ".12399" gives 123.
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
                // The offset's minutes may be left out only at the end of the text: "+05" parses,
                // "+05x" fails.
                if (Expect(s, p, ':')) {
                    if (!ReadDigits(s, p, 2, om))
                        return std::nullopt;
                } else if (p < s.size() && !ReadDigits(s, p, 2, om)) {
                    return std::nullopt;
                }
                if (oh > 23 || om > 59)
                    return std::nullopt;
                hasOffset = true;
                // "-05:30" gives -19800, which the UTC sum below subtracts, adding five and a half
                // hours.
                offsetSeconds = sign * (oh * 3600 + om * 60);
            }
            if (p != s.size())
                return std::nullopt;
        }
    }
    const std::chrono::year_month_day ymd{std::chrono::year{year},
                                          std::chrono::month{unsigned(month)},
                                          std::chrono::day{unsigned(day)}};
    // Second 60 passes for a leap second and rolls into the next minute; ymd.ok rejects a day such
    // as the 30th of February.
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
    // Both conversions work in whole seconds, so the milliseconds are added last.
    return TUsageTime(milliseconds(unix * 1000 + ms));
}

// Milliseconds are dropped, and UTC prints as "+00:00", never "Z".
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

// Floors in local time, then converts back with the same offset, so in a +05:30 zone the hours
// start on half hours of UTC.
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
    // Trailing separators go, but a one-character path such as "/" is kept.
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.remove_suffix(1);
    std::string out;
    out.reserve(dir.size());
    // "/home/me/a.b" becomes "-home-me-a-b".
    for (std::size_t i = 0; i < dir.size();) {
        const unsigned char c = static_cast<unsigned char>(dir[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += char(c);
            ++i;
            continue;
        }
        // One "-" per UTF-16 unit of the character: four-byte sequences are two units.
        std::size_t len = 1;
        // The lead byte gives the length; a stray continuation byte or a byte from 0xF8 up stays
        // length 1.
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

// 1250 gives 13 tenths, "1.3k" with the locale's decimal point; 999949 gives "999.9k". 999950
// would round to 1000.0k, so it takes the M branch: 9 + 1 = 10 tenths, "1.0M". Counts under 1000,
// negative ones included, print whole.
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
// Folders and files

std::vector<fs::path> ClaudeProjectsFolders() {
    // Candidates in a fixed order: profile, CLAUDE_CONFIG_DIR, then HOME's .config; of duplicates
    // the first wins.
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
        // If canonicalising fails the path as given is the key; the result keeps each folder as
        // given, not its canonical form.
        const fs::path canonical = fs::weakly_canonical(c, ec);
        if (!seen.insert(ec ? c : canonical).second)
            continue; // the same folder by another name would count every reply twice
        result.push_back(c);
    }
    return result;
}

// Folder is called whenever a file's parent folder name differs from the previous file's, so a
// folder whose files are not listed together is announced more than once. A false from either
// visitor call ends the walk.
void IUsageFileSystem::WalkLogFiles(const fs::path& AFolder, IUsageLogVisitor& AVisitor) {
    std::string folder;
    bool first = true;
    for (const auto& f : ListLogFiles(AFolder)) {
        const std::string name = f.Path.parent_path().filename().string();
        if (first || name != folder) {
            first = false;
            folder = name;
            if (!AVisitor.Folder(folder))
                return;
        }
        const auto ms = f.LastWrite.time_since_epoch().count();
        if (!AVisitor.File(f.Path.filename().string(), {f.Size, f.LastWrite, ms * 1000000, 0}))
            return;
    }
}

// Copies at most ACount bytes of what Read returns and reports how many; a short count means Read
// gave less. No terminator is written.
std::int64_t IUsageOpenFile::ReadInto(std::int64_t AOffset, char* ABuffer, std::int64_t ACount) {
    const std::string piece = Read(AOffset, ACount);
    const auto n = std::min<std::int64_t>(ACount, static_cast<std::int64_t>(piece.size()));
    std::memcpy(ABuffer, piece.data(), static_cast<std::size_t>(n));
    return n;
}

// ---------------------------------------------------------------------------------------------
// Token parts

std::int64_t TTokenParts::Total() const {
    return SaturatingAdd(SaturatingAdd(Input, Output), SaturatingAdd(CacheCreation, CacheRead));
}

TTokenParts& TTokenParts::operator+=(const TTokenParts& AOther) {
    Input = SaturatingAdd(Input, AOther.Input);
    Output = SaturatingAdd(Output, AOther.Output);
    CacheCreation = SaturatingAdd(CacheCreation, AOther.CacheCreation);
    CacheRead = SaturatingAdd(CacheRead, AOther.CacheRead);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Snapshot

TBlockStats TUsageSnapshot::BlockStats(TUsageTime ANow) const {
    // Stays active up to and including the end instant; only a time strictly after BlockEnd, or no
    // block at all, gives the default inactive stats.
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
    // The set keeps a folder without links, whose resolved form encodes the same, from being
    // counted twice; a failed resolve leaves only the literal key.
    if (!ec && !resolved.empty())
        keys.insert(AsciiLower(EncodeProjectDir(resolved.string())));
    for (const auto& key : keys) {
        const auto it = FProjects.find(key);
        if (it == FProjects.end())
            continue;
        for (const auto& e : it->second) {
            // ASince is inclusive: an entry stamped exactly at it counts.
            if (e.Time >= ASince) {
                r.Tokens = SaturatingAdd(r.Tokens, e.Tokens);
                r.Messages = SaturatingIncrement(r.Messages);
            }
        }
    }
    return r;
}

// ".../Proj-A/abc.jsonl" gives "proj-a/abc.jsonl": only the folder name is lower-cased.
std::string TUsageSnapshot::TranscriptKey(const fs::path& APath) {
    return AsciiLower(APath.parent_path().filename().string()) + "/" + APath.filename().string();
}

TSessionStats TUsageSnapshot::TranscriptStats(const fs::path& ATranscript, TUsageTime ASince) const {
    TSessionStats r;
    const auto it = FTranscripts.find(TranscriptKey(ATranscript));
    if (it == FTranscripts.end())
        return r;
    for (const auto& e : it->second)
        if (e.Time >= ASince) {
            r.Tokens = SaturatingAdd(r.Tokens, e.Tokens);
            r.Messages = SaturatingIncrement(r.Messages);
        }
    return r;
}

} // namespace tsr
