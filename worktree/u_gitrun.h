// Runs the user's own git: the program found on PATH, with the user's configuration, hooks and
// credentials, started as a process with an argument vector (never through a shell) and waited
// for. It interprets nothing git prints; the worktree rules do (u_worktree.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tsr {

struct TGitResult {
    // git could not be started at all (not installed, not on PATH).
    bool Missing = false;
    int ExitCode = -1;
    std::string Out;
    std::string Err;
    bool Ok() const { return !Missing && ExitCode == 0; }
};

// The seam the rules call git through, so a test can count or record the calls.
class IGit {
public:
    virtual ~IGit() = default;
    // "git -C ADir AArgs...", its output and exit code.
    virtual TGitResult Run(const std::filesystem::path& ADir, const std::vector<std::string>& AArgs) = 0;
};

// The real git of the running system. Its input is empty; it never waits for a person.
class TSystemGit : public IGit {
public:
    TGitResult Run(const std::filesystem::path& ADir, const std::vector<std::string>& AArgs) override;
};

} // namespace tsr
