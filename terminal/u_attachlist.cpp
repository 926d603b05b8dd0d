/*
 * Implements the attachment list's file format, the texts and names derived from attachments, the
 * in-memory list and the folder that holds the copies. UploadListText and ParseUploadList are
 * inverse encodings, built from Quoted and Undoubled together with StoredUploadLabel and
 * TypedUploadLabel. Both label functions rely on GuardedSemicolonAt to find a semicolon that would
 * read as the field separator. TAttachList keeps file names unique under SameUploadName, the rule
 * every lookup here uses. TUploadFolder joins the two: Load merges the parsed list with the files
 * present, Save writes the list atomically, and the imports write each copy beside its target
 * before it takes the target's name.
 */
#include "u_attachlist.h"

#include "u_error.h"
#include "u_filewrite.h"
#include "u_text.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace tsr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The field separator: closing quote, semicolon, opening quote; ParseUploadList requires exactly
// one per line.
constexpr std::string_view kSeparator = "\";\"";
constexpr std::string_view kFullWidthSemicolon = "\xEF\xBC\x9B"; // U+FF1B
// Counted in UTF-8 characters by SafeFileName, not in bytes.
constexpr size_t kMaxFileNameChars = 80;

// Example: the text a"b comes out as "a""b" with the outer quotes added.
std::string Quoted(std::string_view AText) {
    std::string r = "\"";
    for (char c : AText) {
        r += c;
        if (c == '"')
            r += '"';
    }
    return r + "\"";
}

// Keeps one quote of each doubled pair and leaves a single quote as it is, so unquoting never
// fails. Example: a""""b gives a""b.
std::string Undoubled(std::string_view AText) {
    std::string r;
    r.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        r += AText[i];
        if (AText[i] == '"' && i + 1 < AText.size() && AText[i + 1] == '"')
            ++i;
    }
    return r;
}

// Built from a u8string so a UTF-8 name is not read in the narrow local encoding.
fs::path PathOf(std::string_view AUtf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(AUtf8.data()), AUtf8.size()));
}

std::string Utf8Of(const fs::path& APath) {
    const std::u8string s = APath.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string NameOf(const fs::path& APath) {
    return Utf8Of(APath.filename());
}

[[noreturn]] void Fail(const std::string& AWhat, const fs::path& APath,
                       const std::error_code& ACode) {
    throw TError(AWhat + " \"" + Utf8Of(APath) + "\": " + ACode.message());
}

// Whether the name is a temporary an atomic write left beside a file (after a crash).
bool IsLeftoverTemp(const std::string& AName) {
    // The name must be a dot, at least one character of base name, then the 13-character tail; for
    // a 20-character name the base passed on is characters 1 to 6.
    constexpr size_t kTail = 13; // ".tmp-" and eight hex digits
    // A name of 14 characters or fewer would leave no base name between the dot and the tail.
    if (AName.size() <= kTail + 1 || AName.front() != '.')
        return false;
    return IsAtomicWriteTempName(AName, AName.substr(1, AName.size() - kTail - 1));
}

// Text typed into the session carries no control characters: a carriage return in a label or
// a file name would submit the prompt half-typed, an escape would start a key sequence.
std::string Typeable(std::string AText) {
    // Works byte by byte; UTF-8 lead and continuation bytes are 128 or above and pass unchanged.
    for (char& c : AText)
        if (static_cast<unsigned char>(c) < 32 || c == 0x7F)
            c = ' ';
    return AText;
}

// The 16-byte buffer holds any int; values with more than two digits print in full.
std::string TwoDigits(int AValue) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", AValue);
    return buf;
}

std::string FourDigits(int AValue) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", AValue);
    return buf;
}

} // namespace

char TypedPathSeparator(TOsKind AOs) { return AOs == TOsKind::Windows ? '\\' : '/'; }

// The case rule follows AOs, so names can be compared as the system the session runs on compares
// them.
bool SameUploadName(std::string_view A, std::string_view B, TOsKind AOs) {
    return AOs == TOsKind::Windows ? SameIgnoringCase(A, B) : A == B;
}

// A semicolon in a quoted field reads as the separator when a quote (or the field's own
// opening or closing quote) stands on both sides of it. Such a semicolon is written with a
// word joiner in front: the separator is broken, and a reader that knows nothing of it still
// shows the label as typed, the joiner having no width. Reading takes one joiner away again.
// Versions before this wrote a full-width semicolon in its place, which many fonts lack;
// reading turns such a one back into the semicolon the user typed. So that both rules stay
// exact, a full-width semicolon the user typed there gets a joiner too, and joiners the user
// typed before such a semicolon get one more.
namespace {

constexpr std::string_view kWordJoiner = "\xE2\x81\xA0"; // U+2060

// The length of the semicolon (plain or full-width) at AAt whose neighbours would turn it into
// the separator, looking past word joiners in front of it; 0 when there is none. AJoiners
// receives how many joiners stand in front of it.
size_t GuardedSemicolonAt(std::string_view AText, size_t AAt, size_t& AJoiners) {
    // Example: in x";"y the semicolon at index 2 is followed by a quote and preceded by one, with
    // no joiners, so the result is 1. The text's start and end count as quotes, since the field's
    // own quotes are added when written.
    size_t len = 0;
    if (AText[AAt] == ';')
        len = 1;
    else if (AText.substr(AAt, kFullWidthSemicolon.size()) == kFullWidthSemicolon)
        len = kFullWidthSemicolon.size();
    if (len == 0)
        return 0;
    const size_t after = AAt + len;
    // The character after the semicolon must be a quote or the end of the text, which becomes the
    // field's closing quote.
    if (after != AText.size() && AText[after] != '"')
        return 0;
    size_t start = AAt;
    AJoiners = 0;
    // Joiners are counted backwards from the semicolon; AJoiners is only set once a semicolon has
    // been found.
    while (start >= kWordJoiner.size() &&
           AText.substr(start - kWordJoiner.size(), kWordJoiner.size()) == kWordJoiner) {
        start -= kWordJoiner.size();
        ++AJoiners;
    }
    // The byte before the run of joiners, or the text's start, decides, so joiners between a quote
    // and the semicolon do not hide it.
    return start == 0 || AText[start - 1] == '"' ? len : 0;
}

// The label as the user typed it, from its stored form (see StoredUploadLabel).
std::string TypedUploadLabel(std::string_view AStored) {
    std::string r;
    r.reserve(AStored.size());
    size_t copied = 0;
    // Each guarded semicolon with joiners loses exactly one joiner and keeps its own form; one
    // with no joiners is written as a plain semicolon, which also turns the older full-width form
    // back.
    for (size_t i = 0; i < AStored.size(); ++i) {
        size_t joiners = 0;
        const size_t len = GuardedSemicolonAt(AStored, i, joiners);
        if (len == 0)
            continue;
        if (joiners > 0) {
            // Copies up to the joiner right before the semicolon, dropping only that one; any
            // earlier joiners stay.
            r.append(AStored.substr(copied, i - kWordJoiner.size() - copied));
            r.append(AStored.substr(i, len));
        } else {
            r.append(AStored.substr(copied, i - copied));
            r += ';';
        }
        copied = i + len;
        // Skips the remaining bytes of a full-width semicolon.
        i += len - 1;
    }
    r.append(AStored.substr(copied));
    return r;
}

} // namespace

// Line breaks become spaces first, since each line of the file is one row; then every guarded
// semicolon, plain or full-width, gets one more joiner. Example: the label a"; ends in a quote and
// a semicolon; written without the joiner, its line would hold two separators and be skipped when
// read.
std::string StoredUploadLabel(std::string_view ALabel) {
    std::string s;
    s.reserve(ALabel.size());
    for (char c : ALabel)
        s += c == '\r' || c == '\n' ? ' ' : c;
    std::string r;
    r.reserve(s.size() + kWordJoiner.size());
    for (size_t i = 0; i < s.size(); ++i) {
        size_t joiners = 0;
        const size_t len = GuardedSemicolonAt(s, i, joiners);
        if (len > 0) {
            r += kWordJoiner;
            r.append(s, i, len);
            i += len - 1;
        } else {
            r += s[i];
        }
    }
    return r;
}

// File names are quoted as they are; only labels get the semicolon guard.
std::string UploadListText(const std::vector<TAttachment>& AItems) {
    std::string r(kBom);
    for (const TAttachment& a : AItems)
        r += Quoted(StoredUploadLabel(a.Label)) + ";" + Quoted(a.FileName) + "\r\n";
    return r;
}

std::vector<TAttachment> ParseUploadList(std::string_view AText) {
    if (AText.substr(0, kBom.size()) == kBom)
        AText.remove_prefix(kBom.size());
    std::vector<TAttachment> r;
    while (!AText.empty()) {
        // The last line may lack a line feed; npos then consumes the rest of the text.
        const size_t eol = AText.find('\n');
        std::string_view line = AText.substr(0, eol);
        AText.remove_prefix(eol == std::string_view::npos ? AText.size() : eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t sep = line.find(kSeparator);
        // A line without a separator, or with a second one, is skipped whole.
        if (sep == std::string_view::npos ||
            line.find(kSeparator, sep + kSeparator.size()) != std::string_view::npos)
            continue;
        std::string_view label = line.substr(0, sep);
        std::string_view name = line.substr(sep + kSeparator.size());
        // Only the label's opening and the name's closing quote are stripped; the quotes next to
        // the separator were taken by the split.
        if (!label.empty() && label.front() == '"')
            label.remove_prefix(1);
        if (!name.empty() && name.back() == '"')
            name.remove_suffix(1);
        // Quotes are undoubled before the label's stored form is undone, the reverse of the order
        // UploadListText applies them in.
        r.push_back({TypedUploadLabel(Undoubled(label)), Undoubled(name)});
    }
    return r;
}

// Example: a/b. surrounded by blanks trims to a/b., the slash becomes - and the trailing dot goes,
// giving a-b.
std::string SafeFileName(std::string_view AText) {
    const std::string_view trimmed = TrimBlanks(AText);
    std::string s;
    s.reserve(trimmed.size());
    for (char c : trimmed) {
        const auto u = static_cast<unsigned char>(c);
        const bool bad =
            u < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
        s += bad ? '-' : c;
    }
    const auto dropTrailing = [&] {
        while (!s.empty() && (s.back() == '.' || s.back() == ' '))
            s.pop_back();
    };
    dropTrailing();
    // Counted in characters, not bytes: a cut never splits one.
    size_t chars = 0, at = 0;
    // Continuation bytes (top bits 10) are passed over, so the loop stops at the 81st lead byte
    // and at marks where the cut falls.
    for (; at < s.size(); ++at) {
        if ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
            continue;
        if (chars == kMaxFileNameChars)
            break;
        ++chars;
    }
    // The cut can expose new trailing dots or spaces, so they are dropped again.
    if (at < s.size()) {
        s.resize(at);
        dropTrailing();
    }
    return s;
}

std::string InternetShortcutText(std::string_view AUrl) {
    std::string url;
    for (char c : AUrl)
        if (static_cast<unsigned char>(c) >= 32 && c != 0x7F)
            url += c;
    return "[InternetShortcut]\r\nURL=" + url + "\r\n";
}

std::string InternetShortcutUrl(std::string_view AText) {
    if (AText.substr(0, kBom.size()) == kBom)
        AText.remove_prefix(kBom.size());
    bool inSection = false;
    while (!AText.empty()) {
        const size_t eol = AText.find('\n');
        std::string_view line = TrimBlanks(AText.substr(0, eol));
        AText.remove_prefix(eol == std::string_view::npos ? AText.size() : eol + 1);
        // Section headers switch inSection; only a URL= line inside the InternetShortcut section
        // counts, the first one found wins, and a bare URL= with nothing after it is passed over.
        if (!line.empty() && line.front() == '[')
            inSection = SameIgnoringCase(line, "[InternetShortcut]");
        else if (inSection && line.size() > 4 && SameIgnoringCase(line.substr(0, 4), "URL="))
            return std::string(TrimBlanks(line.substr(4)));
    }
    return {};
}

bool IsWebLink(std::string_view AUrl) {
    const size_t colon = AUrl.find(':');
    if (colon == std::string_view::npos)
        return false;
    // The scheme is lowercased, so HTTP counts as http; an address without a colon is never a web
    // link.
    const std::string scheme = AsciiLower(AUrl.substr(0, colon));
    return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto";
}

// Example: the paths a b and c give "a b" c followed by one space.
std::string PasteFilePathsText(const std::vector<std::string>& APaths) {
    std::string r;
    for (const std::string& p : APaths) {
        if (!r.empty())
            r += ' ';
        const std::string path = Typeable(p);
        r += path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
    }
    return r.empty() ? r : r + " ";
}

std::string UploadRelativePath(std::string_view AFileName, TOsKind AOs) {
    return std::string(kUploadsFolderName) + TypedPathSeparator(AOs) + std::string(AFileName);
}

std::string InsertUploadText(const TAttachment& AItem, TOsKind AOs) {
    return Typeable(AItem.Label + " (" + UploadRelativePath(AItem.FileName, AOs) + ") ");
}

std::string StampLabelText(const TLocalStamp& A) {
    return TwoDigits(A.Day) + "." + TwoDigits(A.Month) + "." + FourDigits(A.Year) + " " +
           TwoDigits(A.Hour) + ":" + TwoDigits(A.Minute);
}

std::string ClipboardImageBaseName(const TLocalStamp& A) {
    return "clipboard-" + FourDigits(A.Year) + TwoDigits(A.Month) + TwoDigits(A.Day) + "-" +
           TwoDigits(A.Hour) + TwoDigits(A.Minute) + TwoDigits(A.Second);
}

// ---- TAttachList -------------------------------------------------------------------------------

int TAttachList::IndexOf(std::string_view AFileName) const {
    // A linear search with SameUploadName, the same rule Add uses to keep names unique.
    for (int i = 0; i < Count(); ++i)
        if (SameUploadName(FItems[static_cast<size_t>(i)].FileName, AFileName))
            return i;
    return -1;
}

bool TAttachList::Add(const TAttachment& AItem) {
    if (IndexOf(AItem.FileName) >= 0)
        return false;
    FItems.push_back(AItem);
    return true;
}

// Both reduce to MoveTo with a neighbour; the extra test makes the first row fail MoveUp and the
// last fail MoveDown.
bool TAttachList::MoveUp(int AIndex) {
    return Valid(AIndex) && AIndex > 0 && MoveTo(AIndex, AIndex - 1);
}
bool TAttachList::MoveDown(int AIndex) {
    return Valid(AIndex) && AIndex + 1 < Count() && MoveTo(AIndex, AIndex + 1);
}

bool TAttachList::MoveTo(int AFrom, int ATo) {
    if (!Valid(AFrom) || !Valid(ATo) || AFrom == ATo)
        return false;
    // Example: MoveTo(1, 3) swaps rows 1 and 2, then rows 2 and 3, so the row lands at 3 and the
    // rows that were at 2 and 3 shift up to 1 and 2.
    const int step = ATo > AFrom ? 1 : -1;
    for (int i = AFrom; i != ATo; i += step)
        std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(i + step)]);
    return true;
}

bool TAttachList::Remove(int AIndex) {
    if (!Valid(AIndex))
        return false;
    FItems.erase(FItems.begin() + AIndex);
    return true;
}

bool TAttachList::SetLabel(int AIndex, const std::string& ALabel) {
    // An unchanged label counts as no change and returns false.
    if (!Valid(AIndex) || FItems[static_cast<size_t>(AIndex)].Label == ALabel)
        return false;
    FItems[static_cast<size_t>(AIndex)].Label = ALabel;
    return true;
}

// Goes through Add, so a repeated file name keeps only its first occurrence.
void TAttachList::Assign(std::vector<TAttachment> AItems) {
    FItems.clear();
    for (TAttachment& a : AItems)
        Add(a);
}

// ---- TUploadFolder -----------------------------------------------------------------------------

TUploadFolder::TUploadFolder(fs::path AWorkingDir)
    : FWorkingDir(std::move(AWorkingDir)), FFolder(FWorkingDir / kUploadsFolderName) {}

fs::path TUploadFolder::FullPath(std::string_view AFileName) const {
    return FFolder / PathOf(AFileName);
}

// An empty name is never a file, since FullPath would then name the folder; any error counts as
// absent.
bool TUploadFolder::FileExists(std::string_view AFileName) const {
    std::error_code ec;
    return !AFileName.empty() && fs::exists(FullPath(AFileName), ec);
}

void TUploadFolder::MoveFormerFolder() const noexcept {
    std::error_code ec;
    const fs::path former = FWorkingDir / kFormerUploadsFolderName;
    // A failed existence check leaves ec set and blocks the rename; any failure is swallowed and
    // Load sees whatever folder is there.
    if (fs::is_directory(former, ec) && !fs::exists(FFolder, ec) && !ec)
        fs::rename(former, FFolder, ec);
}

std::vector<TAttachment> TUploadFolder::Load() const {
    MoveFormerFolder();
    std::error_code ec;
    // No folder yet means no attachments; nothing is created here.
    if (!fs::is_directory(FFolder, ec))
        return {};
    TAttachList list;
    try {
        if (fs::exists(ListPath(), ec))
            for (const TAttachment& a : ParseUploadList(ReadFileBytes(ListPath())))
                if (FileExists(a.FileName))
                    list.Add(a);
    } catch (const std::exception&) {
        // An unreadable list leaves the files themselves, below.
    }
    std::vector<std::string> others;
    // Iteration stops at the first error, keeping the names read so far.
    for (fs::directory_iterator it(FFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec))
            continue;
        const std::string name = NameOf(it->path());
        // The list file itself, in any letter case, and temporaries left by an interrupted atomic
        // write are not attachments.
        if (SameIgnoringCase(name, kUploadListName) || IsLeftoverTemp(name))
            continue;
        others.push_back(name);
    }
    // Sorted by bytes, so the order does not depend on the order the directory lists them in.
    std::sort(others.begin(), others.end());
    for (const std::string& name : others)
        list.Add({name, name});
    return list.Items();
}

// Every exception, including one from WriteFileAtomic, becomes false.
bool TUploadFolder::Save(const std::vector<TAttachment>& AItems) const noexcept {
    try {
        std::error_code ec;
        if (AItems.empty()) {
            // Removing a list that is not there leaves ec clear and counts as success.
            fs::remove(ListPath(), ec);
            return !ec;
        }
        fs::create_directories(FFolder, ec);
        WriteFileAtomic(ListPath(), UploadListText(AItems));
        return true;
    } catch (...) {
        return false;
    }
}

void TUploadFolder::EnsureFolder() const {
    std::error_code ec;
    fs::create_directories(FFolder, ec);
    if (ec)
        Fail("Cannot create the folder", FFolder, ec);
    // This second check also fails when the path exists but is not a directory.
    if (!fs::is_directory(FFolder, ec))
        Fail("Cannot create the folder", FFolder, std::make_error_code(std::errc::not_a_directory));
}

std::string TUploadFolder::ImportFile(const fs::path& ASource) const {
    std::error_code ec;
    if (!fs::is_regular_file(ASource, ec))
        Fail("Not a file:", ASource,
             ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    const std::string name = NameOf(ASource);
    EnsureFolder();
    // target keeps the source's file name as a path, while name is its UTF-8 form for the list.
    const fs::path target = FFolder / ASource.filename();
    // Copied beside the target and renamed over it: an earlier copy of that name stays whole
    // until the new one is complete (and a file imported from the folder itself survives).
    const fs::path temp = NewAtomicWriteTemp(target);
    // A copy that returns false still fails; the temporary is removed before the error is raised.
    if (!fs::copy_file(ASource, temp, fs::copy_options::overwrite_existing, ec) || ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        Fail("Cannot copy", ASource, ec);
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        Fail("Cannot write", target, ec);
    }
    return name;
}

std::string TUploadFolder::ImportUrl(std::string_view AUrl, std::string_view ALabel) const {
    std::string base = SafeFileName(ALabel);
    if (base.empty())
        base = "link";
    EnsureFolder();
    std::string name = base + ".url";
    // Example: with Docs.url and Docs (2).url present, the loop ends at Docs (3).url.
    for (int n = 2; FileExists(name); ++n)
        name = base + " (" + std::to_string(n) + ").url";
    try {
        WriteFileAtomic(FullPath(name), InternetShortcutText(AUrl));
    } catch (const fs::filesystem_error& e) {
        Fail("Cannot write", FullPath(name), e.code());
    }
    return name;
}

std::string TUploadFolder::SaveImage(std::string_view APngBytes, const TLocalStamp& AStamp) const {
    EnsureFolder();
    const std::string base = ClipboardImageBaseName(AStamp);
    std::string name = base + ".png";
    // Example: with clipboard-…-103000.png taken, the next name tried is the same base with -2
    // before .png.
    for (int n = 2; FileExists(name); ++n)
        name = base + "-" + std::to_string(n) + ".png";
    try {
        WriteFileAtomic(FullPath(name), APngBytes);
    } catch (const fs::filesystem_error& e) {
        Fail("Cannot write", FullPath(name), e.code());
    }
    return name;
}

void TUploadFolder::DeleteFile(std::string_view AFileName) const noexcept {
    std::error_code ec;
    // An empty name would point at the folder itself, so nothing is removed for it.
    if (!AFileName.empty())
        fs::remove(FullPath(AFileName), ec);
}

} // namespace tsr
