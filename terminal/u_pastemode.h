#pragma once
// Typing a message into the program of a session so that it arrives as one message: the
// program's bracketed-paste switch (ESC "[?2004h" ... ESC "[?2004l") followed through its
// output, and the bytes that type a multi-line message and submit it once.
// Pure rules on byte strings: no session, no widget, no threads.

#include <string>
#include <string_view>

namespace tsr {

// Follows the program's bracketed-paste mode (and its Windows key-record input mode,
// ESC "[?9001h" / "l") through its output, chunk by chunk. A switch split across two chunks
// is still seen; of several switches in one chunk the last counts.
class TPasteModeTracker {
public:
    void Feed(std::string_view AChunk);
    bool BracketedPaste() const { return FBracketed; }
    bool KeyRecords() const { return FKeyRecords; }

private:
    // The unfinished "ESC [ ? ..." at the end of the last chunk, kept for the next one.
    std::string FCarry;
    bool FBracketed = false;
    bool FKeyRecords = false;
};

// The bytes that type AText as one message and submit it with one carriage return. Line
// breaks ("\r\n", "\n" or "\r") stay line breaks of the message: with bracketed paste the
// text goes between ESC "[200~" and ESC "[201~" (breaks as "\r", as a terminal pastes them;
// an end marker inside the text is dropped so it cannot end the paste early); without it
// each break is a line feed, which Claude Code takes as a new line rather than as Enter.
std::string EncodeTypedMessage(std::string_view AText, bool ABracketedPaste);

// The same text as a paste that is not submitted: the user reads it over and presses Enter.
std::string EncodePastedText(std::string_view AText, bool ABracketedPaste);

} // namespace tsr
