// The tracker's refresh: the walk that finds what changed, reading the new lines of those
// files (on several threads when there is much to read), and the figures built from them.
#include "u_usage.h"

#include "u_text.h"
#include "u_usagecount.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tsr {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::string_view TrimLine(std::string_view AText) {
    const auto blank = [](char A) { return static_cast<unsigned char>(A) <= 0x20 || A == 0x7F; };
    while (!AText.empty() && blank(AText.front()))
        AText.remove_prefix(1);
    while (!AText.empty() && blank(AText.back()))
        AText.remove_suffix(1);
    return AText;
}

} // namespace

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
    std::int64_t Offset = -1;  // the new offset; -1: unchanged
    bool Complete = false;     // read to the size it had: settled until it changes again
    std::vector<TParsedUsageLine> Entries; // the entry lines, in file order
    TUsageRefreshStats Stats;
};

// One walk over a projects folder. A file whose size, write time and identity are what they
// were when it was last read through is passed over after one comparison: no path, no lookup,
// no allocation. Everything else goes to the list of files to read.
class TUsageTracker::TWalk : public IUsageLogVisitor {
public:
    TWalk(TUsageTracker& ATracker, const fs::path& ARoot, TUsageTime ACutoff,
          const std::atomic<bool>* ACancel, std::vector<TToRead>& AToRead)
        : FTracker(ATracker), FRoot(ARoot), FRootText(ARoot.string()), FCutoff(ACutoff),
          FCancel(ACancel), FToRead(AToRead) {}
    bool Cancelled = false;

    bool Folder(std::string_view AName) override {
        if (FCancel && FCancel->load(std::memory_order_relaxed))
            return Stop();
        FKey.assign(FRootText).append(1, '/').append(AName);
        auto it = FTracker.FFolders.find(std::string_view(FKey));
        if (it == FTracker.FFolders.end())
            it = FTracker.FFolders.try_emplace(FKey).first;
        FFolder = &it->second;
        FFolder->Cursor = 0;
        FFolderName = AName;
        return true;
    }

    bool File(std::string_view AName, const TUsageLogStat& AStat) override {
        if (FCancel && FCancel->load(std::memory_order_relaxed))
            return Stop();
        ++FTracker.FLastStats.FilesListed;
        const std::size_t index = Find(AName);
        if (AStat.LastWrite < FCutoff)
            return true;
        ++FTracker.FLastStats.FilesRecent;
        TKnownFile& known = FFolder->Files[index];
        if (known.Settled && known.Stat == AStat)
            return true;
        // The listing already knows the size: a file read up to its end is not even opened.
        if (known.Offset == AStat.Size) {
            known.Stat = AStat;
            known.Settled = true;
            return true;
        }
        FToRead.push_back({FFolder, index, AStat, (FRoot / FFolderName / AName).string()});
        return true;
    }

private:
    bool Stop() {
        Cancelled = true;
        return false;
    }
    // The file's place in its folder: the next in listing order while the folder is as it
    // was, else by name; a new file is added at the end.
    std::size_t Find(std::string_view AName) {
        auto& files = FFolder->Files;
        std::size_t& cursor = FFolder->Cursor;
        if (cursor < files.size() && files[cursor].Name == AName)
            return cursor++;
        if (const auto it = FFolder->Index.find(AName); it != FFolder->Index.end()) {
            cursor = it->second + 1;
            return it->second;
        }
        files.push_back({std::string(AName), {}, false, 0});
        FFolder->Index.emplace(files.back().Name, files.size() - 1);
        cursor = files.size();
        return files.size() - 1;
    }

    TUsageTracker& FTracker;
    const fs::path& FRoot;
    const std::string FRootText;
    const TUsageTime FCutoff;
    const std::atomic<bool>* FCancel;
    std::vector<TToRead>& FToRead;
    std::string FKey; // reused for every folder
    std::string_view FFolderName;
    TKnownFolder* FFolder = nullptr;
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
    std::vector<TToRead> toRead;
    for (const auto& folder : folders) {
        TWalk walk(*this, folder, cutoff, ACancel, toRead);
        try {
            FOptions.FileSystem->WalkLogFiles(folder, walk);
        } catch (...) {
            continue;
        }
        if (walk.Cancelled)
            break;
    }
    ReadFiles(toRead, ACancel);
}

void TUsageTracker::ReadFiles(std::vector<TToRead>& AFiles, const std::atomic<bool>* ACancel) {
    std::int64_t newBytes = 0;
    for (const auto& f : AFiles)
        newBytes += std::max<std::int64_t>(0, f.Stat.Size - f.Folder->Files[f.File].Offset);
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
        std::string buffer;
        for (std::size_t i = 0; i < AFiles.size(); ++i) {
            if (ACancel && ACancel->load())
                break;
            reads[i] = ReadNewLines(AFiles[i], buffer, ACancel);
            Apply(AFiles[i], reads[i]);
        }
        return;
    }
    // The largest files first, so no thread is left alone with a big one at the end.
    std::vector<std::size_t> order(AFiles.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto pending = [&](std::size_t I) {
        return AFiles[I].Stat.Size - AFiles[I].Folder->Files[AFiles[I].File].Offset;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t A, std::size_t B) { return pending(A) > pending(B); });
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        std::string buffer; // one per thread, reused for every file it reads
        for (std::size_t n; (n = next.fetch_add(1)) < order.size();) {
            if (ACancel && ACancel->load())
                return;
            const std::size_t i = order[n];
            reads[i] = ReadNewLines(AFiles[i], buffer, ACancel);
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
    for (std::size_t i = 0; i < AFiles.size(); ++i)
        Apply(AFiles[i], reads[i]);
}

TUsageTracker::TFileRead TUsageTracker::ReadNewLines(const TToRead& AFile, std::string& ABuffer,
                                                     const std::atomic<bool>* ACancel) const {
    TFileRead r;
    try {
        auto file = FOptions.FileSystem->Open(AFile.Path);
        ++r.Stats.FilesOpened;
        const std::int64_t size = file->Size();
        std::int64_t offset = AFile.Folder->Files[AFile.File].Offset;
        if (size < offset)
            offset = 0; // replaced or truncated: read it anew, keeping what it gave before
        // The bytes at the front of the buffer that do not yet end in a line feed.
        std::size_t carry = 0;
        std::int64_t pos = offset;
        while (pos < size) {
            if (ACancel && ACancel->load())
                return r;
            const std::int64_t want = std::min(TUsageTuning::ReadChunkBytes, size - pos);
            if (ABuffer.size() < carry + static_cast<std::size_t>(want))
                ABuffer.resize(carry + static_cast<std::size_t>(want));
            const std::int64_t got = file->ReadInto(pos, ABuffer.data() + carry, want);
            if (got <= 0)
                break; // the file shrank while we read; the next refresh sorts it out
            pos += got;
            r.Stats.BytesRead += got;
            const std::size_t filled = carry + static_cast<std::size_t>(got);
            const std::size_t lf = std::string_view(ABuffer.data(), filled).rfind('\n');
            if (lf == std::string_view::npos) {
                carry = filled; // only an unfinished line so far: read again later
                continue;
            }
            const std::size_t lines = lf + 1;
            offset += static_cast<std::int64_t>(lines);
            r.Offset = offset;
            ParseBlock(std::string_view(ABuffer.data(), lines), r);
            carry = filled - lines;
            std::memmove(ABuffer.data(), ABuffer.data() + lines, carry);
        }
        r.Complete = pos >= size;
    } catch (...) {
        // One unreadable file must not cost the figures of the others; it is tried again on
        // the next refresh from the offset it had reached.
        ++r.Stats.FilesFailed;
        r.Complete = false;
    }
    return r;
}

void TUsageTracker::ParseBlock(std::string_view ABytes, TFileRead& ARead) {
    std::size_t start = 0;
    while (start < ABytes.size()) {
        std::size_t lf = ABytes.find('\n', start);
        if (lf == std::string_view::npos)
            lf = ABytes.size();
        const std::string_view line = TrimLine(ABytes.substr(start, lf - start));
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

void TUsageTracker::Apply(const TToRead& AFile, TFileRead& ARead) {
    TKnownFile& known = AFile.Folder->Files[AFile.File];
    if (ARead.Offset >= 0)
        known.Offset = ARead.Offset;
    // Settled on the size and time the walk saw: a file that grew after that is read again.
    known.Settled = ARead.Complete;
    if (ARead.Complete)
        known.Stat = AFile.Stat;
    if (!ARead.Entries.empty()) {
        auto& list = FFileEntries[AFile.Path];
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
    if (!ALine.Model.empty()) {
        auto id = FModelIds.find(std::string_view(ALine.Model));
        if (id == FModelIds.end()) {
            FModels.push_back(ALine.Model);
            id = FModelIds.emplace(ALine.Model, static_cast<std::uint32_t>(FModels.size() - 1)).first;
        }
        AList.back().Model = id->second;
    }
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
        auto& transcript = snap->FTranscripts[TUsageSnapshot::TranscriptKey(fs::path(path))];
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

void TUsageTracker::ForEachCounted(const std::function<void(const TUsageRecord&)>& AVisit) const {
    for (const auto& [path, list] : FFileEntries) {
        // "<projects folder>/<project>/<session>.jsonl" with the system's separators.
        const std::string_view text = path;
        const std::size_t slash = text.find_last_of("/\\");
        const std::string_view file = slash == std::string_view::npos ? text : text.substr(slash + 1);
        std::string_view folder = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
        if (const std::size_t up = folder.find_last_of("/\\"); up != std::string_view::npos)
            folder.remove_prefix(up + 1);
        const std::string_view session =
            file.size() > 6 && file.substr(file.size() - 6) == ".jsonl" ? file.substr(0, file.size() - 6) : file;
        TUsageRecord r;
        r.Project = folder;
        r.Session = session;
        for (const auto& e : list) {
            if (!e.Counted)
                continue;
            r.Time = e.Time;
            r.Model = ModelName(e.Model);
            r.Parts = e.Parts;
            r.IsPrompt = e.IsPrompt;
            AVisit(r);
        }
    }
}

std::string_view TUsageTracker::ModelName(std::uint32_t AModel) const {
    return AModel < FModels.size() ? std::string_view(FModels[AModel]) : std::string_view();
}

} // namespace tsr
