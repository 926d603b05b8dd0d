/*
 * Builds and checks the one-line JSON request a second start sends, splits the sessions it asks
 * for by whether their folder exists, writes the warning and question texts that list folders, and
 * derives the local socket name for a display. Decoding rejects malformed input with nullopt
 * instead of throwing.
 */
#include "u_instancerequest.h"

#include "u_program.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace tsr {

const char* const kInstanceAnswer = "ok\n";

// Invalid UTF-8 in a string is replaced rather than throwing, so encoding always yields a line.
std::string EncodeInstanceRequest(const TInstanceRequest& ARequest) {
    const nlohmann::json j = {{"args", ARequest.Args}, {"cwd", ARequest.WorkDir}};
    // dump() escapes line breaks inside strings, so the request stays one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<TInstanceRequest> DecodeInstanceRequest(std::string_view ALine) {
    // Only one trailing newline is stripped, and before the size check.
    if (!ALine.empty() && ALine.back() == '\n')
        ALine.remove_suffix(1);
    if (ALine.size() > TInstanceTuning::MaxRequestBytes)
        return std::nullopt;
    // Exceptions are off: bad JSON gives a discarded value, checked below.
    const nlohmann::json j = nlohmann::json::parse(ALine, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto args = j.find("args");
    const auto cwd = j.find("cwd");
    if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
        return std::nullopt;
    TInstanceRequest r;
    r.WorkDir = cwd->get<std::string>();
    // An empty folder is not absolute either, so it is rejected too.
    if (!std::filesystem::path(r.WorkDir).is_absolute())
        return std::nullopt;
    // A single non-string argument rejects the whole request; none are skipped.
    for (const auto& a : *args) {
        if (!a.is_string())
            return std::nullopt;
        r.Args.push_back(a.get<std::string>());
    }
    return r;
}

TSessionFolders SplitSessionFolders(const std::vector<std::pair<std::string, std::string>>& ASessions,
                                    const std::function<bool(const std::string&)>& AIsFolder) {
    TSessionFolders r;
    for (const auto& s : ASessions) {
        // An empty folder goes to Missing without asking AIsFolder; Missing keeps the folder only,
        // not its title.
        if (!s.first.empty() && AIsFolder(s.first))
            r.Open.push_back(s);
        else
            r.Missing.push_back(s.first);
    }
    return r;
}

namespace {
// Enough names to see what is meant; the rest is counted.
constexpr size_t kListedFolders = 8;

std::string FolderLines(const std::vector<std::string>& AFolders) {
    std::string text;
    // With 10 folders: eight lines, then "and 2 more".
    for (size_t i = 0; i < AFolders.size() && i < kListedFolders; ++i)
        text += "\n  " + (AFolders[i].empty() ? std::string("(an empty name)") : AFolders[i]);
    if (AFolders.size() > kListedFolders)
        text += "\n  and " + std::to_string(AFolders.size() - kListedFolders) + " more";
    return text;
}
} // namespace

std::string MissingFoldersText(const std::vector<std::string>& AMissing) {
    // Singular only for exactly one folder; zero gets the plural wording.
    return std::string(AMissing.size() == 1 ? "This folder does not exist" : "These folders do not exist") +
           ", so no session was opened for " + (AMissing.size() == 1 ? "it" : "them") + ":" + FolderLines(AMissing);
}

std::string ManySessionsQuestion(const std::vector<std::pair<std::string, std::string>>& AOpen) {
    std::vector<std::string> folders;
    for (const auto& s : AOpen)
        folders.push_back(s.first);
    return "Another start of " + std::string(TProgram::Name) + " asks to open " + std::to_string(AOpen.size()) +
           " sessions, each running Claude:" + FolderLines(folders) + "\n\nOpen them all?";
}

std::string InstanceSocketName(const std::string& ADisplay) {
    std::string name = TProgram::AppName;
    // No display: the bare name, with no dash.
    if (ADisplay.empty())
        return name;
    name += '-';
    for (const char c : ADisplay) {
        // ":0" becomes "-_0" after the name: the colon is not kept.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += keep ? c : '_';
    }
    return name;
}

} // namespace tsr
