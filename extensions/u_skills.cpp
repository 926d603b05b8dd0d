/*
 * Implements the windowless skills logic behind the dialog. Catalog text is turned into entries by
 * ParseCatalog, which serves both fresh downloads and the cached copy through ParseCached.
 * Downloads go to a temporary file first, so the cache is only overwritten after a parse succeeds.
 * An install validates its inputs, creates a locked work folder, downloads and unpacks the archive
 * there, picks the skill folder, and only then deletes the old copies and moves the new one into
 * place. Listing, label and request texts are built from the entries and from the sorted names of
 * the installed folders.
 */
#include "u_skills.h"

#include "u_download.h"
#include "u_casefold.h"
#include "u_extcache.h"
#include "u_filewrite.h"
#include "u_random.h"
#include "u_text.h"
#include "u_workfolder.h"
#include "u_zipextract.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tsr {

namespace fs = std::filesystem;
using extcache::Exists;
using extcache::ParseCached;
using extcache::StripBom;
using extcache::YoungerThanADay;
using nlohmann::json;

namespace {

// Gives an empty string when the member is missing or is not a string. A catalog entry with
// "slug": 42 therefore gets an empty Slug, which IsSafeSlug rejects, so ParseCatalog drops that
// entry.
std::string TextMember(const json& AObj, const char* AName) {
    const auto it = AObj.find(AName);
    if (it == AObj.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// Whole hours since the file was last written; a file from the future counts as fresh.
void RemoveQuietly(const fs::path& APath) {
    // The error_code overload keeps a missing or busy file from throwing; LoadCatalogFile uses it
    // to clear the temporary download both before fetching and after reading it.
    std::error_code ec;
    fs::remove(APath, ec);
}

// Keeps real directories only: is_symlink looks at the entry itself, so a link to a folder is
// neither listed, picked as an install source, nor deleted. An iteration error ends the loop with
// what was collected so far, and sorting gives a name-ordered result.
std::vector<fs::path> SubfoldersSorted(const fs::path& ADir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(ADir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code tec;
        if (it->is_directory(tec) && !it->is_symlink(tec))
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Used when rename fails, for example when the temporary folder and the project lie on different
// file systems. copy_symlinks copies links as links instead of following them. A copy error throws
// up to InstallSkill's catch.
void CopyTree(const fs::path& AFrom, const fs::path& ATo) {
    fs::copy(AFrom, ATo, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

} // namespace

std::string CatalogUrl(const std::string& AServer) {
    return JoinUrl(AServer, kCatalogPath);
}
std::string CatalogBrowseUrl(const std::string& AServer) {
    return JoinUrl(AServer, kCatalogBrowsePath);
}
std::string SkillArchiveUrl(const std::string& AServer, const std::string& ASlug) {
    return JoinUrl(AServer, "/api/v1/repos/skills-core/" + UrlEncode(ASlug) + "/archive/main.zip");
}

// "." and ".." are refused along with separators, ':' and control characters below 0x20. Each of
// these would make the slug more than one folder name under .claude/skills. Example: "pdf-tools"
// passes, while "a/b" and "C:x" fail.
bool IsSafeSlug(const std::string& ASlug) {
    if (ASlug.empty() || ASlug == "." || ASlug == "..")
        return false;
    return std::none_of(ASlug.begin(), ASlug.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

bool ParseCatalog(const std::string& AText, std::vector<TSkillEntry>& AEntries) {
    AEntries.clear();
    // With allow_exceptions off, parse returns a discarded value instead of throwing, so malformed
    // text gives a plain false. Well-formed JSON that is not an array is reported by the throw
    // below.
    const json doc = json::parse(AText, nullptr, false);
    if (doc.is_discarded())
        return false;
    if (!doc.is_array())
        throw std::runtime_error(std::string("The catalog is a JSON ") + doc.type_name() +
                                 ", not an array.");
    // Non-object elements are skipped. ComputerWork is set only by a real JSON true, so the string
    // "true" or the number 1 leaves it false.
    for (const json& e : doc) {
        if (!e.is_object())
            continue;
        TSkillEntry s;
        s.Name = TextMember(e, "name");
        s.Title = TextMember(e, "title");
        s.Slug = TextMember(e, "slug");
        s.Collar = TextMember(e, "collar");
        s.Version = TextMember(e, "version");
        const auto cw = e.find("computer_work");
        s.ComputerWork = cw != e.end() && cw->is_boolean() && cw->get<bool>();
        s.Repo = TextMember(e, "repo");
        // The slug becomes a folder name: one that is no plain name is left out.
        if (IsSafeSlug(s.Slug))
            AEntries.push_back(std::move(s));
    }
    // An array with no usable entry, such as "[]" or one holding only unsafe slugs, gives false,
    // the same as invalid text.
    return !AEntries.empty();
}

bool LoadCatalogFile(const TSkillsSource& ASource, std::vector<TSkillEntry>& AEntries,
                     std::string& AError, const std::atomic<bool>* ACancel, bool AForce,
                     std::string* ANote) {
    AError.clear();
    if (ANote)
        ANote->clear();
    bool ok = false;
    try {
        // The download goes to a separate .tmp file. A partial or failed fetch therefore never
        // overwrites the cache that may have to stand in below.
        const fs::path cache = ASource.CacheDir / kCatalogFileName;
        const fs::path tmp = ASource.CacheDir / (std::string(kCatalogFileName) + ".tmp");
        // Skipped when AForce is set. A cache that is a day old or older, or that does not parse,
        // falls through to a download.
        if (!AForce && Exists(cache) && YoungerThanADay(cache) &&
            ParseCached(cache, ParseCatalog, AEntries))
            return true;
        // With no server, the error is set, but the fallback to any saved list below can still
        // succeed.
        if (ASource.Server.empty()) {
            AError = kNoCatalogServer;
        } else {
            fs::create_directories(ASource.CacheDir);
            RemoveQuietly(tmp);
            TDownloadLimits limits;
            limits.MaxTimeSec = kCatalogMaxTimeSec;
            limits.Cancel = ACancel;
            const int rc = CurlDownload(CatalogUrl(ASource.Server), tmp, limits);
            if (rc == kDownloadCancelled) {
                // The user asked for nothing: no stale list in place of the one cancelled.
                AError = kDownloadCancelledText;
                // Returns before the fallback, so a cancelled refresh shows the cancellation
                // rather than the saved list.
                return false;
            }
            if (rc == 0 && Exists(tmp)) {
                try {
                    const std::string text = ReadFileBytes(tmp);
                    // Parsed into a local vector because ParseCatalog clears its argument, which
                    // keeps AEntries untouched unless the new text is valid. The cache receives
                    // the raw text, and only the parse sees it without the BOM. A failing cache
                    // write is ignored because the fresh entries are still returned.
                    std::vector<TSkillEntry> entries;
                    if (ParseCatalog(StripBom(text), entries)) {
                        try {
                            WriteFileAtomic(cache, text);
                        } catch (...) {
                        }
                        AEntries = std::move(entries);
                        ok = true;
                    } else {
                        AError = "Catalog empty or invalid.";
                    }
                } catch (const std::exception& e) {
                    AError = e.what();
                }
                // Runs whether the parse succeeded, failed or threw inside the inner try.
                RemoveQuietly(tmp);
            } else {
                AError = DownloadFailedText(rc, limits.MaxBytes);
            }
        }
        // Uses the cache here regardless of its age. The download's reason moves into ANote and
        // AError is cleared, so the caller sees success. Example: server unreachable and a
        // week-old cache parses, giving true with the note "saved list, catalog unavailable: "
        // plus the reason.
        if (!ok && Exists(cache) && ParseCached(cache, ParseCatalog, AEntries)) {
            ok = true;
            if (ANote)
                *ANote = "saved list, catalog unavailable: " + AError;
            AError.clear();
        }
    } catch (const std::exception& e) {
        AError = e.what();
        ok = false;
    }
    return ok;
}

fs::path SkillsFolder(const std::string& AProjectDir) {
    return fs::path(AProjectDir) / ".claude" / "skills";
}

std::vector<std::string> ListInstalledSkills(const std::string& AProjectDir) {
    std::vector<std::string> names;
    // An empty project folder yields no names instead of looking at a relative .claude/skills.
    if (AProjectDir.empty())
        return names;
    for (const fs::path& p : SubfoldersSorted(SkillsFolder(AProjectDir)))
        names.push_back(p.filename().string());
    return names;
}

bool IsInstalled(const std::vector<std::string>& AInstalled, const std::string& ASlug) {
    // Example: a folder named "PDF-Tools" marks the slug "pdf-tools" as installed.
    return std::any_of(AInstalled.begin(), AInstalled.end(),
                       [&](const std::string& n) { return SameIgnoringCase(n, ASlug); });
}

namespace {

// Every folder of the skills folder that carries the slug in any letter case: on a file system
// that tells case apart they are all the same skill.
bool RemoveSkillFolders(const std::string& AProjectDir, const std::string& ASlug,
                        std::string& AError) {
    // Every matching folder is removed, not just the first one. The first failure stops the loop
    // with the error message and leaves later matches in place. A missing skills folder yields no
    // subfolders and returns true.
    for (const fs::path& p : SubfoldersSorted(SkillsFolder(AProjectDir))) {
        if (!SameIgnoringCase(p.filename().string(), ASlug))
            continue;
        std::error_code ec;
        fs::remove_all(p, ec);
        if (ec) {
            AError = ec.message();
            return false;
        }
    }
    return true;
}

bool InstallFromWorkFolder(const std::string& AServer, const std::string& ASlug,
                           const std::string& AProjectDir, const fs::path& AWork,
                           std::string& AError, const std::atomic<bool>* ACancel) {
    // The archive is saved inside the work folder and unpacked into that same folder. As a file,
    // it is never picked by SubfoldersSorted below.
    const fs::path zipFile = AWork / (ASlug + ".zip");
    TDownloadLimits limits;
    limits.MaxTimeSec = kArchiveMaxTimeSec;
    limits.MaxBytes = kArchiveDownloadCap;
    limits.Cancel = ACancel;
    const int rc = CurlDownload(SkillArchiveUrl(AServer, ASlug), zipFile, limits);
    if (rc != 0 || !Exists(zipFile)) {
        AError = DownloadFailedText(rc, limits.MaxBytes);
        return false;
    }
    try {
        ExtractZip(zipFile, AWork);
    } catch (const std::exception& e) {
        AError = std::string("Extraction failed: ") + e.what();
        return false;
    }
    fs::path source;
    std::error_code ec;
    // The source is chosen in this order: a folder named exactly like the slug, then the first
    // subfolder by name that holds a SKILL.md file, then the first subfolder at all. Example: slug
    // "pdf" with an archive that unpacks to "repo-main/SKILL.md" picks "repo-main".
    if (fs::is_directory(AWork / ASlug, ec) && !fs::is_symlink(AWork / ASlug, ec)) {
        source = AWork / ASlug;
    } else {
        const std::vector<fs::path> subs = SubfoldersSorted(AWork);
        for (const fs::path& p : subs)
            if (fs::is_regular_file(p / "SKILL.md", ec)) {
                source = p;
                break;
            }
        if (source.empty() && !subs.empty())
            source = subs.front();
    }
    if (source.empty()) {
        AError = "Skill folder not found in the archive.";
        return false;
    }
    const fs::path skills = SkillsFolder(AProjectDir);
    fs::create_directories(skills);
    const fs::path target = skills / ASlug;
    std::string why;
    // Old copies are deleted only after the download, the extraction and the source search have
    // succeeded, so an earlier failure leaves the installed skill as it was.
    if (!RemoveSkillFolders(AProjectDir, ASlug, why)) {
        AError = "Existing skill cannot be replaced (possibly in use). " + why;
        return false;
    }
    // A successful rename moves the skill out of the work folder, so the TWorkFolder destructor
    // only deletes what is left there.
    fs::rename(source, target, ec);
    if (ec)
        CopyTree(source, target);
    if (!fs::is_directory(target, ec)) {
        AError = "Skill could not be installed.";
        return false;
    }
    return true;
}

} // namespace

bool InstallSkill(const std::string& AServer, const std::string& ASlug,
                  const std::string& AProjectDir, std::string& AError,
                  const std::atomic<bool>* ACancel) {
    AError.clear();
    // The checks come before anything touches the network or the file system: empty slug, unsafe
    // slug, project folder, then the server.
    if (ASlug.empty()) {
        AError = "No skill selected.";
        return false;
    }
    if (!IsSafeSlug(ASlug)) {
        AError = "Invalid skill name.";
        return false;
    }
    std::error_code ec;
    if (AProjectDir.empty() || !fs::is_directory(AProjectDir, ec)) {
        AError = "No valid project folder for the session.";
        return false;
    }
    if (AServer.empty()) {
        AError = kNoCatalogServer;
        return false;
    }
    // Declared outside the try so the catch can call Keep. Extraction errors are already caught in
    // InstallFromWorkFolder, so this catch sees file-system exceptions, for instance from
    // create_directories or CopyTree. If the TWorkFolder constructor itself throws, work stays
    // null and nothing is kept. On a normal return, the destructor deletes the folder.
    std::unique_ptr<TWorkFolder> work;
    try {
        work = std::make_unique<TWorkFolder>(fs::temp_directory_path(), kSkillWorkPrefix);
        return InstallFromWorkFolder(AServer, ASlug, AProjectDir, work->Path(), AError, ACancel);
    } catch (const std::exception& e) {
        // The work folder stays for a look at what went wrong, until the next start.
        if (work)
            work->Keep();
        AError = std::string("Install failed: ") + e.what();
        return false;
    }
}

bool RemoveSkill(const std::string& AProjectDir, const std::string& ASlug, std::string& AError) {
    AError.clear();
    // An unsafe slug is refused before any folder is looked at.
    if (!IsSafeSlug(ASlug)) {
        AError = "Invalid skill name.";
        return false;
    }
    return RemoveSkillFolders(AProjectDir, ASlug, AError);
}

TSkillListing FilterSkills(const std::vector<TSkillEntry>& AAll, const std::string& AFilter,
                           const std::vector<std::string>& AInstalled) {
    TSkillListing out;
    // The filter is trimmed and case-folded once. An entry matches when its Title or Slug contains
    // the filter, and an empty filter keeps every entry up to the cap.
    const std::string filter = FoldCase(TrimBlanks(AFilter));
    for (const TSkillEntry& e : AAll) {
        // Kept and Texts grow together, so row i of the list belongs to Kept[i]. The loop stops at
        // kMaxListed, which is 500.
        if (out.Kept.size() >= kMaxListed)
            break;
        if (!filter.empty() && !ContainsFolded(e.Title, filter) && !ContainsFolded(e.Slug, filter))
            continue;
        // Falls back to the slug when the title is empty; installed entries get a prefix and the
        // "(installed)" suffix.
        std::string text = e.Title.empty() ? e.Slug : e.Title;
        if (IsInstalled(AInstalled, e.Slug))
            text = "\xE2\x9C\x94 " + text + "  (installed)";
        out.Kept.push_back(e);
        out.Texts.push_back(std::move(text));
    }
    // The "Many matches" text appears only with a filter and exactly 500 hits. Without a filter,
    // an 800-entry catalog shows "500 entries".
    if (!filter.empty() && out.Kept.size() == kMaxListed)
        out.Status = "Many matches - refine the filter.";
    else
        out.Status = std::to_string(out.Kept.size()) + " entries";
    return out;
}

std::string InstalledLabelText(const std::vector<std::string>& ANames) {
    if (ANames.empty())
        return "Installed: none (active after the next start/resume of the session)";
    std::string joined;
    // Example: {"a", "b"} gives "Installed (2): a, b".
    for (const std::string& n : ANames)
        joined += (joined.empty() ? "" : ", ") + n;
    return "Installed (" + std::to_string(ANames.size()) + "): " + joined;
}

// Works in two passes. Quotes and backslashes are escaped first, so the backslashes the second
// pass adds for line breaks are not doubled. Example: say "hi" followed by CRLF and x becomes say
// \"hi\"\nx. A lone CR or LF each become \n.
std::string EscapePromptText(const std::string& AText) {
    std::string s;
    for (const char c : AText) {
        if (c == '\\')
            s += "\\\\";
        else if (c == '"')
            s += "\\\"";
        else
            s += c;
    }
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r' || c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Both the requirement and the folder are escaped, so a quote in either one cannot close the
// quoted part of the sentence early.
std::string SkillPrompt(const std::string& ARequirement, const std::string& AProjectDir) {
    return "Please set up the capability I need for this project for the following task: \"" +
           EscapePromptText(ARequirement) + "\". Project folder: \"" +
           EscapePromptText(AProjectDir) +
           "\". First check .claude/skills/ for a suitable skill; if none exists, create or obtain "
           "one.";
}

} // namespace tsr
