/*
 * Gives every test binary a private home and some per-test helpers. SetUpRunRoot makes one mkdtemp
 * folder, points the home, config, runtime and temp variables at subfolders of it, and settles the
 * session and locale variables. TTempDir then makes its folders in that root's tmp, or in the
 * system temp folder when no root was set up. TearDownRunRoot removes the whole tree unless
 * TSR_KEEP_TEST_FILES is set.
 */
#include "u_testenv.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace tsr::test {

namespace fs = std::filesystem;

namespace {
// Empty until SetUpRunRoot runs; TTempDir and TearDownRunRoot both check for that.
fs::path GRunRoot;

// mkdtemp writes the random name over the six X characters in the buffer itself, so the edited
// string is the new folder's path. A failure throws instead of returning a path.
fs::path MakeTemp(const fs::path& AParent, const char* APrefix) {
    std::string templ = (AParent / (std::string(APrefix) + "XXXXXX")).string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed under " + AParent.string());
    return templ;
}
} // namespace

void SetUpRunRoot() {
    GRunRoot = MakeTemp(fs::temp_directory_path(), "tsr-test-");
    const struct {
        const char* Name;
        const char* Sub;
    } vars[] = {{"HOME", "home"},           {"USERPROFILE", "home"},
                {"APPDATA", "appdata"},     {"XDG_CONFIG_HOME", "home/.config"},
                {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "tmp"}};
    // USERPROFILE and HOME share one folder, and XDG_CONFIG_HOME lies inside it, so a profile
    // found through any of these variables ends up in the same place.
    for (const auto& v : vars) {
        const fs::path p = GRunRoot / v.Sub;
        fs::create_directories(p);
        ::setenv(v.Name, p.c_str(), 1);
    }
    // The runtime folder is narrowed to owner-only access, replacing whatever create_directories
    // gave it, as the XDG runtime directory rules ask.
    fs::permissions(GRunRoot / "run", fs::perms::owner_all, fs::perm_options::replace);
    // A test run inside a Claude session must not look like a nested session.
    for (const char* n : {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT",
                          "CLAUDE_CODE_CHILD_SESSION", "CLAUDE_CONFIG_DIR", "TSR_COMMAND"})
        ::unsetenv(n);
    // Expected texts write figures with a decimal point; a test that wants the user's comma
    // sets the locale itself. The other categories stay as the user has them.
    if (const char* all = std::getenv("LC_ALL"); all && *all) {
        ::setenv("LANG", all, 1);
        ::unsetenv("LC_ALL");
    }
    ::setenv("LC_NUMERIC", "C", 1);
}

void TearDownRunRoot() {
    std::error_code ec;
    // Errors go into ec, so teardown never throws. Any TSR_KEEP_TEST_FILES that is set, even to an
    // empty value, keeps the files.
    if (!GRunRoot.empty() && !std::getenv("TSR_KEEP_TEST_FILES"))
        fs::remove_all(GRunRoot, ec);
}

fs::path RunRoot() { return GRunRoot; }

TTempDir::TTempDir() {
    // The parent is GRunRoot/tmp after SetUpRunRoot, else the system temp folder, so TTempDir also
    // works in a binary that never set up the root.
    const fs::path parent = GRunRoot.empty() ? fs::temp_directory_path() : GRunRoot / "tmp";
    FPath = MakeTemp(parent, "t-");
}

TTempDir::~TTempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
}

TScopedEnv::TScopedEnv(const char* AName, const char* AValue) : FName(AName) {
    // FHad tells an old empty value apart from no value, so the destructor restores an empty
    // variable rather than removing it.
    if (const char* old = std::getenv(AName)) {
        FHad = true;
        FOld = old;
    }
    if (AValue)
        ::setenv(AName, AValue, 1);
    else
        ::unsetenv(AName);
}

TScopedEnv::~TScopedEnv() {
    if (FHad)
        ::setenv(FName.c_str(), FOld.c_str(), 1);
    else
        ::unsetenv(FName.c_str());
}

std::string ReadAll(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& APath, const std::string& ABytes) {
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out << ABytes;
}

fs::path FakeClaudePath() { return TSR_FAKECLAUDE_PATH; }

bool ProcessAlive(int APid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(APid) + "/stat");
    // The state letter stands two characters after the last closing parenthesis, because the
    // command name in parentheses may itself hold one. A missing stat file reads as empty, so a
    // process that has ended and been reaped gives false.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TCpuLoad::TCpuLoad(int AProcesses) {
    for (int i = 0; i < AProcesses; ++i) {
        const pid_t pid = ::fork();
        // The child spins on a volatile counter, so the loop is kept, and it never returns into
        // the test code. A failed fork adds no pid.
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0)
            FPids.push_back(pid);
    }
}

TCpuLoad::~TCpuLoad() {
    // SIGKILL followed by waitpid reaps each child, so no spinning process or zombie outlives the
    // object.
    for (const int pid : FPids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace tsr::test
