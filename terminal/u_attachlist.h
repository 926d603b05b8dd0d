// The attachments of a session's project, without any widget: the list file that keeps their
// order and labels, the folder that holds the copies, the names given to links and images,
// and the text typed into the session for them. Files only; the panel shows and asks.
#pragma once

#include "u_oskind.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

// The attachments folder in the working directory, its list file, and the folder an older
// version kept them in.
inline constexpr const char* kUploadsFolderName = ".claudeuploads";
inline constexpr const char* kUploadListName = "ClaudeUploads.csv";
inline constexpr const char* kFormerUploadsFolderName = "ClaudeUploads";

// Typed paths use the separator of the system Claude runs on.
char TypedPathSeparator(TOsKind AOs);

struct TAttachment {
    std::string Label;    // free text, UTF-8
    std::string FileName; // name only, inside the attachments folder
    bool operator==(const TAttachment&) const = default;
};

// Whether two attachment file names name the same file: as the file system compares them
// (letter case ignored on Windows, exact elsewhere).
bool SameUploadName(std::string_view A, std::string_view B, TOsKind AOs = HostOs());

// ---- the list file --------------------------------------------------------------------------
// UTF-8 with a byte-order mark, one line per attachment ending in CR LF: the label and the
// file name as quoted fields (quotes doubled) joined by a semicolon. A label is stored so that
// it reads back as typed: line breaks become spaces, and a semicolon that would form the field
// separator (quote, semicolon, quote) with the quotes around it gets a word joiner (U+2060)
// in front, which breaks the separator and shows as nothing.
std::string UploadListText(const std::vector<TAttachment>& AItems);
// The reading rule: split each line at quote-semicolon-quote; a line that does not give
// exactly two parts is skipped; one leading quote off the first part, one trailing quote off
// the second, doubled quotes undoubled. A byte-order mark and CR before LF are allowed. The
// label's stored form is undone; a full-width semicolon that older versions wrote in place of
// a semicolon between quotes becomes the semicolon again.
std::vector<TAttachment> ParseUploadList(std::string_view AText);
// The label as it is written to the list file (see UploadListText).
std::string StoredUploadLabel(std::string_view ALabel);

// ---- names and typed text -------------------------------------------------------------------
// A file name made of any text: trimmed, every character below 32 and each of "*/:<>?\| made
// "-", no trailing dots or spaces, at most 80 characters. May be empty.
std::string SafeFileName(std::string_view AText);
// The content of an Internet shortcut to AUrl ("[InternetShortcut]", "URL=..."). Line breaks
// and other control characters in the address are dropped: they would add lines of their own.
std::string InternetShortcutText(std::string_view AUrl);
// The address an Internet shortcut names (its "URL=" line, the key in any letter case), or ""
// when it names none.
std::string InternetShortcutUrl(std::string_view AText);
// Whether an address may be handed to the desktop as a web link (http, https, ftp, mailto).
bool IsWebLink(std::string_view AUrl);
// The paths joined by single spaces, each containing a space in double quotes, and one space
// after them; "" for none. Typed texts never carry control characters (they become spaces).
std::string PasteFilePathsText(const std::vector<std::string>& APaths);
// ".claudeuploads/" + the name (with "\" on Windows): how Claude finds the file.
std::string UploadRelativePath(std::string_view AFileName, TOsKind AOs = HostOs());
// What "Insert" types: the label, then the relative path in parentheses, then a space.
std::string InsertUploadText(const TAttachment& AItem, TOsKind AOs = HostOs());

// A local wall-clock time, broken down.
struct TLocalStamp {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
// "dd.mm.yyyy hh:nn", as the image and screenshot labels show it.
std::string StampLabelText(const TLocalStamp& AStamp);
// "clipboard-yyyymmdd-hhnnss" (without extension).
std::string ClipboardImageBaseName(const TLocalStamp& AStamp);

// ---- the list in memory -----------------------------------------------------------------------
// The attachments in their order, file names unique. Every change says whether it did anything.
class TAttachList {
public:
    const std::vector<TAttachment>& Items() const { return FItems; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // The index of the attachment with that file name, or -1.
    int IndexOf(std::string_view AFileName) const;
    // Appends; an attachment with the same file name stays as it is (false).
    bool Add(const TAttachment& AItem);
    // Swaps neighbours: the row at AIndex with the one above / below.
    bool MoveUp(int AIndex);
    bool MoveDown(int AIndex);
    // Moves a row to another position one step at a time, the rows in between moving back.
    bool MoveTo(int AFrom, int ATo);
    bool Remove(int AIndex);
    bool SetLabel(int AIndex, const std::string& ALabel);
    void Assign(std::vector<TAttachment> AItems);

private:
    bool Valid(int AIndex) const { return AIndex >= 0 && AIndex < Count(); }
    std::vector<TAttachment> FItems;
};

// ---- the folder --------------------------------------------------------------------------------
// The attachments folder of one working directory. The imports raise TError with a message
// for the user; the list keeping (loading, saving, deleting a copy) never raises.
class TUploadFolder {
public:
    explicit TUploadFolder(std::filesystem::path AWorkingDir);

    const std::filesystem::path& Folder() const { return FFolder; }
    std::filesystem::path ListPath() const { return FFolder / kUploadListName; }
    std::filesystem::path FullPath(std::string_view AFileName) const;
    bool FileExists(std::string_view AFileName) const;

    // The former folder becomes the attachments folder when there is none yet; then the
    // listed attachments whose files exist, in list order, and after them every other file
    // directly in the folder (sorted by name, labelled with its name).
    std::vector<TAttachment> Load() const;
    // Writes the list file atomically, or deletes it for an empty list. False on failure.
    bool Save(const std::vector<TAttachment>& AItems) const noexcept;

    // Copies the file into the folder under its own name (replacing a copy of that name);
    // returns that name.
    std::string ImportFile(const std::filesystem::path& ASource) const;
    // Writes an Internet shortcut named after the label ("link" when nothing of it is left):
    // "Docs.url", then "Docs (2).url", ...; returns its name.
    std::string ImportUrl(std::string_view AUrl, std::string_view ALabel) const;
    // Saves PNG bytes as "clipboard-yyyymmdd-hhnnss.png", or with "-2", "-3", ... before the
    // extension when that name is taken, so a second image in the same second keeps the first.
    std::string SaveImage(std::string_view APngBytes, const TLocalStamp& AStamp) const;
    // Deletes an attachment's copy; failures are ignored.
    void DeleteFile(std::string_view AFileName) const noexcept;

private:
    void MoveFormerFolder() const noexcept;
    void EnsureFolder() const;
    std::filesystem::path FWorkingDir;
    std::filesystem::path FFolder;
};

} // namespace tsr
