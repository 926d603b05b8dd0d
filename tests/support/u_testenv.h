// What every test binary shares: a private home for the whole run (APPDATA, USERPROFILE,
// HOME, XDG_* and TMPDIR point into a fresh temporary folder, so no test touches the real
// profile), fresh temporary folders per test, and small file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tsr::test {

// The private home of this test run: made and entered by the test mains before any test
// runs, removed after the last one.
void SetUpRunRoot();
void TearDownRunRoot();
std::filesystem::path RunRoot();

// A fresh folder removed again when the object goes away.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& AName) const { return FPath / AName; }

private:
    std::filesystem::path FPath;
};

// Sets (or, with nullptr, removes) an environment variable and restores it on destruction.
class TScopedEnv {
public:
    TScopedEnv(const char* AName, const char* AValue);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string FName;
    bool FHad = false;
    std::string FOld;
};

std::string ReadAll(const std::filesystem::path& APath);
void WriteAll(const std::filesystem::path& APath, const std::string& ABytes);

// The path of the scripted Claude stand-in, built next to the tests.
std::filesystem::path FakeClaudePath();

// The process exists and has not ended (a zombie waiting to be collected counts as ended).
bool ProcessAlive(int APid);

// Other programs keep the processors busy while it lives, as on a loaded machine: processes
// spinning without end, ended with it.
class TCpuLoad {
public:
    explicit TCpuLoad(int AProcesses);
    ~TCpuLoad();
    TCpuLoad(const TCpuLoad&) = delete;
    TCpuLoad& operator=(const TCpuLoad&) = delete;

private:
    std::vector<int> FPids;
};

} // namespace tsr::test
