// The usage tracker: reads Claude Code's conversation logs (JSON Lines, one folder per working
// directory) incrementally and turns them into the figures of the status bar, the running
// 5-hour block over all projects and the statistics of one session's working directory.
// It neither displays anything nor decides when to refresh; it has no lock: one thread at a
// time drives it, and other threads only ever see immutable snapshots it publishes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tsr {

using TUsageClock = std::chrono::system_clock;
using TUsageTime = std::chrono::time_point<TUsageClock, std::chrono::milliseconds>;

// Tuning numbers of the tracker.
struct TUsageTuning {
    // Files last written longer ago than this are not opened at all, so a long history of old
    // conversations costs nothing per refresh; their entries already read stay.
    static constexpr std::chrono::minutes RecentWindow{360};
    // A usage block lasts five hours from the full hour of its first entry.
    static constexpr std::chrono::minutes BlockLength{300};
    // New bytes of one file are read in pieces of this size, so a first refresh over a
    // conversation of hundreds of MB never holds the whole file in memory at once.
    static constexpr std::int64_t ReadChunkBytes = 4 << 20;
    // A first refresh reads files on up to this many threads. Parsing, not the disk, is what
    // it waits for, so more cores help; but the refresh runs beside the user's own work in the
    // other tabs, and a few cores already bring a refresh of hundreds of MB under a second.
    static constexpr int MaxReadThreads = 4;
    // Below this many new bytes in one refresh a single thread reads them all: starting and
    // joining threads would cost more than it saves, and the usual refresh (a few lines
    // appended to one or two files) stays on the refreshing thread.
    static constexpr std::int64_t ParallelMinBytes = 4 << 20;
};
static_assert(TUsageTuning::RecentWindow > TUsageTuning::BlockLength,
              "every file that can hold an entry of the running block must still be read");
static_assert(TUsageTuning::MaxReadThreads >= 1, "the refreshing thread itself always reads");
static_assert(TUsageTuning::ParallelMinBytes >= TUsageTuning::ReadChunkBytes,
              "a refresh that fits in one piece of one file is not worth a second thread");

// The tokens of a reply by kind, as the log's usage member gives them.
struct TTokenParts {
    std::int64_t Input = 0;
    std::int64_t Output = 0;
    std::int64_t CacheCreation = 0;
    std::int64_t CacheRead = 0;
    // The sum of the four; sums stop at the largest value instead of wrapping.
    std::int64_t Total() const;
    TTokenParts& operator+=(const TTokenParts& AOther);
    bool operator==(const TTokenParts&) const = default;
};

// One usage event: an assistant reply with its tokens or a user prompt (tokens 0).
struct TUsageEntry {
    TUsageTime Time{};
    std::int64_t Tokens = 0;
    bool IsPrompt = false;
    // False for a copy of a reply that another copy (with more tokens) stands for.
    bool Counted = true;
    TTokenParts Parts{};
    // The reply's model as the tracker's number for its name (0: none given); see ModelName.
    std::uint32_t Model = 0;
};

struct TBlockStats {
    bool Active = false;
    TUsageTime BlockStart{};
    TUsageTime BlockEnd{};
    std::int64_t Tokens = 0;
    std::int32_t Messages = 0; // prompts in the block
    bool operator==(const TBlockStats&) const = default;
};

struct TSessionStats {
    std::int64_t Tokens = 0;
    std::int32_t Messages = 0; // replies and prompts alike
    bool operator==(const TSessionStats&) const = default;
};

// What one log line means to the tracker.
struct TParsedUsageLine {
    enum class TKind {
        Ignored, // filtered out, not JSON, no timestamp, no message, other type, tool result...
        Entry,   // an assistant reply with usage or a user prompt
        Broken,  // JSON of the right type whose members have the wrong shape
    };
    TKind Kind = TKind::Ignored;
    TUsageEntry Entry;
    // Identity of the reply for assistant lines: message id and request id (empty when the
    // line carries no message id; such replies cannot be matched and always count).
    std::string ReplyKey;
    // The reply's model ("message.model"); empty for prompts and replies that name none.
    std::string Model;
};

// Reads what a log line means. Tool results, the bulk of every log, are recognised by a
// walk over the text that builds nothing and decodes no string, and are passed over; the
// other lines are read by a reader that accepts exactly what the JSON library accepts but
// builds no document and copies only the members the tracker reads. The result is always the
// same as ParseUsageLineFully's (the fuzz target and the usage tests hold them to that).
TParsedUsageLine ParseUsageLine(std::string_view ALine);
// The same by a complete parse of the line: the reference ParseUsageLine must agree with.
TParsedUsageLine ParseUsageLineFully(std::string_view ALine);

// ISO 8601 date-time: "yyyy-mm-dd", optionally "T" or a blank and "hh:nn[:ss[.fff]]", and an
// optional "Z" or "+hh:nn" / "+hhnn" / "+hh". Without an offset the text is read as UTC, or as
// local time when ANoOffsetIsLocal. Empty result when the text is not of that form.
std::optional<TUsageTime> ParseIso8601(std::string_view AText, bool ANoOffsetIsLocal = false);
// "yyyy-mm-ddThh:nn:ss+hh:nn" in local time with its offset.
std::string FormatIso8601Local(TUsageTime ATime);
// "hh:nn" in local time.
std::string FormatLocalHourMinute(TUsageTime ATime);
// The time cut down to its full local hour.
TUsageTime LocalFullHour(TUsageTime ATime);

// The name of a working directory's folder under the projects folder: every character that is
// not an ASCII letter or digit becomes "-" (counted in UTF-16 units, as Claude Code counts, so a
// character outside the basic plane becomes "--"). Trailing separators are dropped first, so
// "/home/u/my.proj/" and "/home/u/my.proj" both give "-home-u-my-proj".
std::string EncodeProjectDir(std::string_view AWorkDir);

// 999, 1.0k, 1.2M: below 1000 plain; below a million thousands with one decimal and "k";
// else millions with one decimal and "M". The decimal separator is the locale's.
std::string FormatTokenCount(std::int64_t ACount, const std::locale& ALocale = std::locale());

// The folders Claude Code writes its conversation logs to that exist now:
// <profile>/.claude/projects (profile = USERPROFILE, else HOME), $CLAUDE_CONFIG_DIR/projects and
// ~/.config/claude/projects; each folder once even when reached by two names.
std::vector<std::filesystem::path> ClaudeProjectsFolders();

// The file access the tracker needs, replaceable so tests can make a file fail and the
// benchmark can count what a refresh opens.
struct TUsageLogFile {
    std::filesystem::path Path;
    std::int64_t Size = 0;
    TUsageTime LastWrite{};
};

// What the walk over the log folders tells of one log file: enough to see that it has not
// changed since the last look, without opening it or spelling out its path.
struct TUsageLogStat {
    std::int64_t Size = 0;
    TUsageTime LastWrite{};
    // The write time to the nanosecond and the system's identity of the file (its inode); 0
    // where a listing does not know them, which only costs a second look at a changed file.
    std::int64_t LastWriteNs = 0;
    std::uint64_t FileId = 0;
    bool operator==(const TUsageLogStat&) const = default;
};

// Receives the walk over one projects folder: each subfolder, then the log files in it.
class IUsageLogVisitor {
public:
    virtual ~IUsageLogVisitor() = default;
    // Either returns false to stop the walk (the refresh is being cancelled).
    virtual bool Folder(std::string_view AName) = 0;
    virtual bool File(std::string_view AName, const TUsageLogStat& AStat) = 0;
};

class IUsageOpenFile {
public:
    virtual ~IUsageOpenFile() = default;
    virtual std::int64_t Size() = 0;
    // Up to ACount bytes from AOffset; raises when reading fails.
    virtual std::string Read(std::int64_t AOffset, std::int64_t ACount) = 0;
    // The same into the caller's buffer; returns how many bytes came (0 at the end). The
    // default goes through Read; the real file reads straight into the buffer, so a first
    // refresh copies each byte once.
    virtual std::int64_t ReadInto(std::int64_t AOffset, char* ABuffer, std::int64_t ACount);
};

class IUsageFileSystem {
public:
    virtual ~IUsageFileSystem() = default;
    // Every "*.jsonl" file directly inside a subfolder of AFolder (no deeper levels).
    virtual std::vector<TUsageLogFile> ListLogFiles(const std::filesystem::path& AFolder) = 0;
    // The same files as ListLogFiles, folder by folder, in the same order. The default goes
    // through ListLogFiles; the real file system walks each folder relative to its open
    // handle and builds no path and no object per file, so a refresh that finds nothing new
    // costs no more than the system calls a walk needs.
    virtual void WalkLogFiles(const std::filesystem::path& AFolder, IUsageLogVisitor& AVisitor);
    // Opens a file for reading while others keep appending to it; raises when it cannot.
    // A refresh may call it from several threads at once, each reading its own file.
    virtual std::unique_ptr<IUsageOpenFile> Open(const std::filesystem::path& APath) = 0;
};

std::shared_ptr<IUsageFileSystem> RealUsageFileSystem();

// Immutable figures of the tracker at the end of one refresh. Any thread may hold and read
// one while the tracker goes on refreshing.
class TUsageSnapshot {
public:
    // The running block at ANow; all zero when none runs.
    TBlockStats BlockStats(TUsageTime ANow) const;
    TBlockStats BlockStats() const;
    // Entries of AWorkDir's project folder (in any projects folder) at or after ASince.
    TSessionStats SessionStats(std::string_view AWorkDir, TUsageTime ASince) const;
    // Entries of one conversation log (the transcript Claude Code names for a session) at or
    // after ASince; two sessions in one folder each have their own. The log is recognised by
    // its project folder's name and its file name, so the projects folder may be reached by
    // another name than the tracker's.
    TSessionStats TranscriptStats(const std::filesystem::path& ATranscript, TUsageTime ASince) const;

private:
    friend class TUsageTracker;
    // "<project folder in lower case>/<file name>": a log by any name of its projects folder.
    static std::string TranscriptKey(const std::filesystem::path& APath);
    struct TSessionEntry {
        TUsageTime Time;
        std::int64_t Tokens;
    };
    bool FHasBlock = false;
    TUsageTime FLastBlockStart{};
    std::int64_t FLastBlockTokens = 0;
    std::int32_t FLastBlockMessages = 0;
    // Project folder name in lower case → its counted entries.
    std::unordered_map<std::string, std::vector<TSessionEntry>> FProjects;
    // "<project folder in lower case>/<file name>" → that log's counted entries.
    std::unordered_map<std::string, std::vector<TSessionEntry>> FTranscripts;
};

// One counted entry as the history reports see it. The texts point into the tracker and hold
// only while it is neither refreshed nor destroyed.
struct TUsageRecord {
    TUsageTime Time{};
    std::string_view Project; // the project folder's name, e.g. "-home-u-proj"
    std::string_view Session; // the log's file name without ".jsonl"
    std::string_view Model;   // "" for prompts
    TTokenParts Parts{};
    bool IsPrompt = false;
};

// What one refresh did, for the benchmark and the logs.
struct TUsageRefreshStats {
    int FilesListed = 0;
    int FilesRecent = 0;
    int FilesOpened = 0;
    int FilesFailed = 0;
    std::int64_t BytesRead = 0;
    std::int64_t LinesParsed = 0;
    std::int64_t LinesBroken = 0;
    std::int64_t EntriesAdded = 0;
};

struct TUsageTrackerOptions {
    // Where the logs are; default ClaudeProjectsFolders(), asked again on every refresh.
    std::function<std::vector<std::filesystem::path>()> ProjectsFolders;
    std::shared_ptr<IUsageFileSystem> FileSystem; // default RealUsageFileSystem()
    std::function<TUsageTime()> Now;              // default the system clock
    // Files last written longer ago are not read (a report about an earlier moment widens it).
    std::chrono::minutes RecentWindow = TUsageTuning::RecentWindow;
    // Threads that read files in one refresh: 0 picks by the machine's cores (at most
    // TUsageTuning::MaxReadThreads, and one for little new data); 1 reads on the calling
    // thread only. The figures are the same whatever the number.
    int ReadThreads = 0;
};

class TUsageTracker {
public:
    TUsageTracker();
    explicit TUsageTracker(TUsageTrackerOptions AOptions);
    TUsageTracker(const TUsageTracker&) = delete;
    TUsageTracker& operator=(const TUsageTracker&) = delete;

    // Reads the new complete lines of every recently written log file. A file that fails is
    // skipped and tried again next time; nothing is raised for a single file's problems.
    // Setting ACancel stops between pieces of work (the owner is going away).
    void Refresh(const std::atomic<bool>* ACancel = nullptr);
    // The figures as they are now; rebuilt only when a refresh found something new. Call on
    // the thread that refreshes, then hand the pointer to whoever shows the figures.
    std::shared_ptr<const TUsageSnapshot> Snapshot();

    TBlockStats BlockStats();
    TBlockStats BlockStats(TUsageTime ANow);
    TSessionStats SessionStats(std::string_view AWorkDir, TUsageTime ASince);

    const TUsageRefreshStats& LastRefreshStats() const { return FLastStats; }
    // The entries read from one file, in file order (copies that lost to a larger copy of the
    // same reply are marked not counted); empty for an unknown file.
    std::vector<TUsageEntry> EntriesOf(const std::filesystem::path& APath) const;
    // Every counted entry of every file read so far, file by file in no set order.
    void ForEachCounted(const std::function<void(const TUsageRecord&)>& AVisit) const;
    // The name behind an entry's model number ("" for 0 or a number it never gave).
    std::string_view ModelName(std::uint32_t AModel) const;

private:
    struct TReplyRef {
        std::vector<TUsageEntry>* List;
        std::size_t Index;
    };
    struct TStringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view AText) const {
            return std::hash<std::string_view>{}(AText);
        }
    };
    // One log file as the walks have seen it. Kept for every file listed, read or not, so the
    // next walk finds it by position in its folder's listing order, not by a lookup.
    struct TKnownFile {
        std::string Name;
        // As last looked at, while Settled: unchanged since, the file has nothing new.
        TUsageLogStat Stat;
        bool Settled = false;
        std::int64_t Offset = 0; // consumed up to here, always just after a line feed
    };
    struct TKnownFolder {
        std::vector<TKnownFile> Files; // in listing order
        std::unordered_map<std::string, std::size_t, TStringHash, std::equal_to<>> Index;
        std::size_t Cursor = 0; // where the walk expects the next file
    };
    struct TToRead {
        TKnownFolder* Folder;
        std::size_t File;
        TUsageLogStat Stat;
        std::string Path;
    };
    struct TFileRead;
    class TWalk;
    void ReadFiles(std::vector<TToRead>& AFiles, const std::atomic<bool>* ACancel);
    TFileRead ReadNewLines(const TToRead& AFile, std::string& ABuffer,
                           const std::atomic<bool>* ACancel) const;
    static void ParseBlock(std::string_view ABytes, TFileRead& ARead);
    void Apply(const TToRead& AFile, TFileRead& ARead);
    void AddEntry(std::vector<TUsageEntry>& AList, const TParsedUsageLine& ALine);
    TUsageTime Now() const;

    TUsageTrackerOptions FOptions;
    // "<projects folder>/<subfolder>" → what the walks know of its files.
    std::unordered_map<std::string, TKnownFolder, TStringHash, std::equal_to<>> FFolders;
    // The entries read from each file (by its path), in file order. Node-based, so a list
    // never moves.
    std::unordered_map<std::string, std::vector<TUsageEntry>> FFileEntries;
    // The counted copy of every reply seen with an id, across all files.
    std::unordered_map<std::string, TReplyRef> FReplies;
    // Model names by number (0 is ""), and numbers by name: a few names serve every entry.
    std::vector<std::string> FModels{std::string()};
    std::unordered_map<std::string, std::uint32_t, TStringHash, std::equal_to<>> FModelIds;
    std::shared_ptr<const TUsageSnapshot> FSnapshot;
    bool FDirty = true;
    TUsageRefreshStats FLastStats;
};

} // namespace tsr
