// What a second start of Tessarine hands to the one already running for the same user on the
// same display, so one window serves many folders: its parameters and the folder it was
// started in (relative folders mean that one). One JSON line over a local socket, answered
// with one line. No Qt: the rules of the exchange; the socket is the window's business.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

struct TInstanceRequest {
    std::vector<std::string> Args;
    std::string WorkDir;
};

struct TInstanceTuning {
    // A request is a handful of paths; anything longer is not one of ours.
    static constexpr size_t MaxRequestBytes = 256 * 1024;
    // How long a second start waits to reach the running window and for its answer before it
    // opens a window of its own.
    static constexpr int ConnectMs = 1000;
    static constexpr int AnswerMs = 5000;
    // A request for more sessions than this is asked about first: a start from a file manager
    // or a script names a few folders; a flood of tabs each running Claude is nobody's wish.
    static constexpr size_t AskAboveSessions = 4;
};

// The sessions a start asks for, split by whether their folder exists. A folder that does not
// is refused, never replaced by another: Claude would work in a place nobody chose.
struct TSessionFolders {
    std::vector<std::pair<std::string, std::string>> Open; // folder, title
    std::vector<std::string> Missing;
};
// ASessions: folder and title pairs as the start named them; AIsFolder tells whether one names
// an existing folder (an empty name never does).
TSessionFolders SplitSessionFolders(const std::vector<std::pair<std::string, std::string>>& ASessions,
                                    const std::function<bool(const std::string&)>& AIsFolder);
// The warning about the refused folders.
std::string MissingFoldersText(const std::vector<std::string>& AMissing);
// The question before a request opens more than AskAboveSessions sessions.
std::string ManySessionsQuestion(const std::vector<std::pair<std::string, std::string>>& AOpen);

// The answer line of a request that was taken.
extern const char* const kInstanceAnswer;

// One line, ending in "\n".
std::string EncodeInstanceRequest(const TInstanceRequest& ARequest);
// The request in one line (with or without its "\n"); nullopt for anything else: not JSON,
// not an object, args not a list of strings, a missing or relative work folder.
std::optional<TInstanceRequest> DecodeInstanceRequest(std::string_view ALine);

// The socket's file name in the per-user runtime folder: one per display, since a window
// is only of use on the display it shows on ("tessarine-_0" for ":0"; the display's name
// keeps letters, digits, '.' and '-', everything else becomes '_'; no display: "tessarine").
std::string InstanceSocketName(const std::string& ADisplay);

} // namespace tsr
