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

namespace {
std::string TranscriptKey(const fs::path& APath) {
    return AsciiLower(APath.parent_path().filename().string()) + "/" + APath.filename().string();
}
} // namespace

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
        auto& transcript = snap->FTranscripts[TranscriptKey(fs::path(path))];
        for (const auto& e : list) {
            if (!e.Counted)
                continue;
            all.push_back({e.Time, e.Tokens, e.IsPrompt});
            sessionList.push_back({e.Time, e.Tokens});
            transcript.push_back({e.Time, e.Tokens});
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
