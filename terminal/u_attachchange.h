// A change the attachments panel makes to its list, applied to what the list file holds at
// that moment rather than to the panel's own copy: another tab on the same folder, or another
// program, may have written the file since, and what it wrote stays. No widgets and no
// watching here; the panel shows the list this returns and follows the file by itself.
#pragma once

#include "u_attachlist.h"

#include <string>
#include <vector>

namespace tsr {

struct TListChange {
    enum class TKind { Tidy, Add, SetLabel, Remove, Move };
    TKind Kind = TKind::Tidy;
    std::string FileName;
    std::string Label;  // Add, SetLabel
    std::string Anchor; // Move: the row it now stands beside; "" for the top (or the bottom)
    bool After = false; // Move: after the anchor, else before it

    // Only written back: lines whose files are gone drop out, files nobody listed join.
    static TListChange Tidy() { return {}; }
    // Appended; a listed file of that name keeps its label and place.
    static TListChange Add(std::string ALabel, std::string AFileName);
    static TListChange SetLabel(std::string AFileName, std::string ALabel);
    static TListChange Remove(std::string AFileName);
    // The row AList now has at ATo came from AFrom: going up it stays before the row it passed
    // last, going down after it, wherever those rows stand in the file by now.
    static TListChange Moved(const TAttachList& AList, int AFrom, int ATo);
};

// The change applied to a list as it stands (rows named in it that are not there: nothing).
std::vector<TAttachment> ApplyListChange(std::vector<TAttachment> AItems, const TListChange& AChange);

// Reads the folder's list as loading does (listed files that exist, then the others), applies
// the change and writes the result at once, atomically (an empty list deletes the file); an
// unchanged list is not written. Returns the list as it now stands. Raises TError, writing
// nothing, when the list file is there but cannot be read, or cannot be written.
std::vector<TAttachment> ChangeUploadList(const TUploadFolder& AFolder, const TListChange& AChange);

} // namespace tsr
