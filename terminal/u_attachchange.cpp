/*
 * Replays one panel edit against the list file as it stands on disk, not against the panel's copy.
 * The factory methods name rows by file name; Moved also records a neighbouring row as the anchor,
 * so a drag still lands correctly after others reorder the file. ChangeUploadList reads the file
 * and keeps the listed rows whose files exist. It then adds the folder's unlisted files, passes
 * the result through ApplyListChange, and writes it back atomically only when the text differs,
 * deleting the file when no row is left.
 */
#include "u_attachchange.h"

#include "u_error.h"
#include "u_filewrite.h"

#include <algorithm>
#include <system_error>

namespace tsr {

namespace fs = std::filesystem;

namespace {

std::string Utf8Of(const fs::path& APath) {
    const std::u8string s = APath.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Matches with SameUploadName, so on Windows a name differing only in letter case finds the row;
// the switch below treats end() as a row that is not there.
auto Find(std::vector<TAttachment>& AItems, const std::string& AFileName) {
    return std::find_if(AItems.begin(), AItems.end(),
                        [&](const TAttachment& a) { return SameUploadName(a.FileName, AFileName); });
}

} // namespace

TListChange TListChange::Add(std::string ALabel, std::string AFileName) {
    TListChange c;
    c.Kind = TKind::Add;
    c.Label = std::move(ALabel);
    c.FileName = std::move(AFileName);
    return c;
}

TListChange TListChange::SetLabel(std::string AFileName, std::string ALabel) {
    // Built on Add so the two strings are moved in the same way; only the kind differs.
    TListChange c = Add(std::move(ALabel), std::move(AFileName));
    c.Kind = TKind::SetLabel;
    return c;
}

TListChange TListChange::Remove(std::string AFileName) {
    TListChange c;
    c.Kind = TKind::Remove;
    c.FileName = std::move(AFileName);
    return c;
}

TListChange TListChange::Moved(const TAttachList& AList, int AFrom, int ATo) {
    const std::vector<TAttachment>& items = AList.Items();
    // An out-of-range target gives a Tidy change, which rewrites the file without moving anything.
    if (ATo < 0 || ATo >= AList.Count())
        return Tidy();
    TListChange c;
    c.Kind = TKind::Move;
    c.FileName = items[static_cast<size_t>(ATo)].FileName;
    c.After = ATo > AFrom;
    // Example: dragging row 1 down to 3 gives After true and anchor row 2, the row now just above
    // it; dragging row 3 up to 1 gives anchor row 2, the row now just below it.
    const int anchor = c.After ? ATo - 1 : ATo + 1;
    // When the neighbour index falls outside the list, Anchor stays empty, and ApplyListChange
    // places the row at the end when After is set, else at the start.
    if (anchor >= 0 && anchor < AList.Count())
        c.Anchor = items[static_cast<size_t>(anchor)].FileName;
    return c;
}

std::vector<TAttachment> ApplyListChange(std::vector<TAttachment> AItems, const TListChange& AChange) {
    using K = TListChange::TKind;
    // Looked up once before the switch; the Move case erases through this iterator and does not
    // use it afterwards.
    auto at = Find(AItems, AChange.FileName);
    switch (AChange.Kind) {
    case K::Tidy:
        break;
    case K::Add:
        // An Add for a name already present changes nothing, so the listed row keeps its label and
        // place.
        if (at == AItems.end())
            AItems.push_back({AChange.Label, AChange.FileName});
        break;
    case K::SetLabel:
        if (at != AItems.end())
            at->Label = AChange.Label;
        break;
    case K::Remove:
        if (at != AItems.end())
            AItems.erase(at);
        break;
    case K::Move: {
        // A row anchored to itself has no other row to stand beside, so it stays put.
        if (at == AItems.end() || SameUploadName(AChange.Anchor, AChange.FileName))
            break;
        const TAttachment moved = *at;
        // The old index is kept so the row can go back to that position when its anchor has
        // vanished.
        const auto was = at - AItems.begin();
        AItems.erase(at);
        auto place = AItems.end();
        if (AChange.Anchor.empty())
            place = AChange.After ? AItems.end() : AItems.begin();
        else if (auto anchor = Find(AItems, AChange.Anchor); anchor != AItems.end())
            place = AChange.After ? anchor + 1 : anchor;
        else
            place = AItems.begin() + was; // the row it went past is gone: it stays where it was
        AItems.insert(place, moved);
        break;
    }
    }
    return AItems;
}

std::vector<TAttachment> ChangeUploadList(const TUploadFolder& AFolder, const TListChange& AChange) {
    const fs::path listPath = AFolder.ListPath();
    std::error_code ec;
    std::string current;
    bool listed = false;
    // listed records that a file was read; it later decides whether an existing file must be
    // deleted and whether an unchanged write can be skipped.
    if (fs::exists(listPath, ec)) {
        // A list that cannot be read is never replaced by one that knows less.
        try {
            // Anything at the list path that is not a regular file is reported instead of being
            // read; without an error code from the check, is_a_directory is used.
            if (!fs::is_regular_file(listPath, ec))
                throw std::system_error(ec ? ec : std::make_error_code(std::errc::is_a_directory));
            current = ReadFileBytes(listPath);
            listed = true;
        } catch (const std::exception& e) {
            throw TError("Cannot read the list \"" + Utf8Of(listPath) + "\": " + e.what());
        }
    }
    // The rows the file lists come first; a file added by hand (or by a tab that copied it
    // and has not listed it yet) is only there by its name, so an Add gives it its label.
    TAttachList rows;
    // Rows whose files are gone drop out here, and TAttachList::Add drops a repeated file name,
    // the first keeping its place.
    for (const TAttachment& a : ParseUploadList(current))
        if (AFolder.FileExists(a.FileName))
            rows.Add(a);
    std::vector<TAttachment> items = rows.Items();
    std::vector<TAttachment> unlisted;
    // Load gives the listed files and then every other file; only those absent from rows are kept,
    // and the file an Add names is left out so the Add gives it its label rather than its bare
    // name.
    for (const TAttachment& a : AFolder.Load())
        if (rows.IndexOf(a.FileName) < 0 &&
            !(AChange.Kind == TListChange::TKind::Add && SameUploadName(a.FileName, AChange.FileName)))
            unlisted.push_back(a);
    // An Add puts the new row right after the listed rows and before the unlisted files; other
    // changes see the unlisted files too, so those can be removed, relabelled or used as anchors.
    if (AChange.Kind == TListChange::TKind::Add) {
        items = ApplyListChange(std::move(items), AChange);
        items.insert(items.end(), unlisted.begin(), unlisted.end());
    } else {
        items.insert(items.end(), unlisted.begin(), unlisted.end());
        items = ApplyListChange(std::move(items), AChange);
    }
    if (items.empty()) {
        // With no file read there is nothing to delete; a remove that returns false without an
        // error code found no file, which is not an error.
        if (listed && !fs::remove(listPath, ec) && ec)
            throw TError("Cannot delete the list \"" + Utf8Of(listPath) + "\": " + ec.message());
        return items;
    }
    const std::string text = UploadListText(items);
    // Comparing with the bytes just read avoids rewriting an unchanged file.
    if (listed && text == current)
        return items;
    try {
        // A failure to create the folder is not raised here; it surfaces as the exception from
        // WriteFileAtomic.
        fs::create_directories(AFolder.Folder(), ec);
        WriteFileAtomic(listPath, text);
    } catch (const std::exception& e) {
        throw TError("Cannot write the list \"" + Utf8Of(listPath) + "\": " + e.what());
    }
    return items;
}

} // namespace tsr
