/*
 * Tests the application-data folder lookup and the logs written into it. They cover the exception
 * log's header and entry layout, the stacks recorded for the program's own exception types, the
 * three device logs, and silent loss when the folder cannot be made. Through the crash probe, run
 * as a child process, they check that fatal signals and uncaught exceptions each leave exactly one
 * entry. Every test that writes points APPDATA at a fresh temporary folder, so runs never share a
 * log.
 */
#include "u_error.h"
#include "u_errorlog.h"
#include "u_testenv.h"

#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>
#include <thread>
#include <sys/wait.h>

using namespace tsr;
namespace fs = std::filesystem;

namespace {
struct TMyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
} // namespace

// Checks the order APPDATA, then XDG_CONFIG_HOME, then HOME/.config, with each later step
// unsetting the earlier variable.
TEST(AppDataFolder, FollowsTheEnvironmentInItsOrder) {
    test::TTempDir d;
    {
        test::TScopedEnv a("APPDATA", (d.Path() / "roam").c_str());
        EXPECT_EQ(AppDataFolder(), d.Path() / "roam" / "tessarine");
        EXPECT_TRUE(fs::is_directory(d.Path() / "roam" / "tessarine")) << "created with parents";
    }
    // Unset for the rest of the test, otherwise it would shadow the XDG and HOME cases.
    test::TScopedEnv a("APPDATA", nullptr);
    {
        test::TScopedEnv x("XDG_CONFIG_HOME", (d.Path() / "xdg").c_str());
        EXPECT_EQ(AppDataFolder(), d.Path() / "xdg" / "tessarine");
    }
    test::TScopedEnv x("XDG_CONFIG_HOME", nullptr);
    test::TScopedEnv h("HOME", (d.Path() / "home").c_str());
    EXPECT_EQ(AppDataFolder(), d.Path() / "home" / ".config" / "tessarine");
}

// An empty context drops the whole " | Kontext: …" part instead of leaving it empty.
TEST(ExceptionLog, HeaderLineFormat) {
    EXPECT_EQ(ExceptionHeaderLine("2026-01-02 03:04:05.006", "EFoo", "bad thing", ""),
              "=== 2026-01-02 03:04:05.006 | EFoo: bad thing");
    EXPECT_EQ(ExceptionHeaderLine("2026-01-02 03:04:05.006", "EFoo", "bad", "TerminalBridge"),
              "=== 2026-01-02 03:04:05.006 | EFoo: bad | Kontext: TerminalBridge");
}

TEST(ExceptionLog, FreshFolderGetsEntriesSeparatedByBlankLines) {
    test::TTempDir d;
    // Two folder levels below the temporary folder do not exist yet, so logging must create every
    // parent.
    test::TScopedEnv a("APPDATA", (d.Path() / "fresh" / "roaming").c_str());
    LogException(TMyError("first failure"), "Usage-Refresh");
    LogException(std::runtime_error("second"), "");
    const std::string log = test::ReadAll(d.Path() / "fresh" / "roaming" / "tessarine" / "exceptions.log");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
    // The class is the demangled name, anonymous namespace included, and lines end in CRLF.
    const std::regex first(R"(^=== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| \(anonymous namespace\)::TMyError: first failure \| Kontext: Usage-Refresh\r\n)");
    EXPECT_TRUE(std::regex_search(log, first)) << log;
    // The report names class and message and carries a stack with this test in it.
    EXPECT_NE(log.find("Exception class: (anonymous namespace)::TMyError\r\nMessage: first failure\r\nStack trace:\r\n"), std::string::npos);
    // The stack of a standard exception is taken where it is logged, so this test's own function
    // appears in it.
    EXPECT_NE(log.find("FreshFolderGetsEntriesSeparatedByBlankLines"), std::string::npos) << log;
    // Entries are separated by one empty line; the second has no context part.
    const size_t second = log.find("\r\n\r\n=== ");
    ASSERT_NE(second, std::string::npos);
    // second + 4 skips the separator's two CRLFs to land on "===". The length runs up to that
    // header's own CRLF.
    const std::string header2 = log.substr(second + 4, log.find("\r\n", second + 4) - second - 4);
    EXPECT_TRUE(std::regex_match(header2, std::regex(R"(=== .* \| std::runtime_error: second)"))) << header2;
    // The file also ends in a blank line, so every entry, the last included, is followed by one.
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
}

namespace {
// Named places that fail, each kept out of line so it has a frame of its own.
[[gnu::noinline]] void ParseTheWidgetFile() { throw TError("widget file broken"); }
[[gnu::noinline]] void OpenTheGadgetDevice() {
    throw TSystemError(ENOENT, std::generic_category(), "Cannot open the gadget");
}
[[gnu::noinline]] void SaveTheDoohickeyList() {
    throw TFileError("Cannot save", fs::path("/nowhere/list.csv"), std::error_code(EACCES, std::generic_category()));
}
} // namespace

// For the program's own types, the stack is the one captured at the throw. The worker case shows
// that it survives being carried across threads in an exception_ptr.
TEST(ExceptionLog, OwnExceptionsShowTheStackOfTheirThrow) {
    const struct {
        void (*Fail)();
        const char* Function;
        const char* Header;
        bool OnWorker; // thrown on a worker thread and logged on this one, as refreshes do
    } cases[] = {
        {ParseTheWidgetFile, "ParseTheWidgetFile", "| tsr::TError: widget file broken | Kontext: TerminalBridge\r\n", false},
        {OpenTheGadgetDevice, "OpenTheGadgetDevice",
         "| tsr::TSystemError: Cannot open the gadget: No such file or directory | Kontext: Usage-Refresh\r\n", true},
        {SaveTheDoohickeyList, "SaveTheDoohickeyList", "| tsr::TFileError: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Function);
        test::TTempDir d;
        test::TScopedEnv a("APPDATA", d.Path().c_str());
        std::exception_ptr failure;
        const auto run = [&] {
            try {
                c.Fail();
            } catch (...) {
                // current_exception keeps the exception alive after the catch block and, on the
                // worker, after its thread has ended.
                failure = std::current_exception();
            }
        };
        if (c.OnWorker)
            std::thread(run).join();
        else
            run();
        LogException(failure, c.OnWorker ? "Usage-Refresh" : "TerminalBridge");
        const std::string log = test::ReadAll(d.Path() / "tessarine" / "exceptions.log");
        EXPECT_NE(log.find(c.Header), std::string::npos) << log;
        // This heading differs from the plain "Stack trace:" that the standard exceptions get.
        const size_t stack = log.find("\r\nStack trace (where it was thrown):\r\n");
        ASSERT_NE(stack, std::string::npos) << log;
        // The function that threw is on the stack, inside (above) the code that called it.
        const size_t thrower = log.find(c.Function, stack);
        ASSERT_NE(thrower, std::string::npos) << log;
        // The test's own frame is not on a worker's stack, so the order is checked only when the
        // throw happened on this thread.
        if (!c.OnWorker) {
            const size_t caller = log.find("OwnExceptionsShowTheStackOfTheirThrow", stack);
            EXPECT_LT(thrower, caller) << log;
        }
        // Only one stack per entry, and no frame of the logging itself.
        EXPECT_EQ(log.find("Stack trace", stack + 10), std::string::npos) << log;
        // No LogException frame after the heading proves that the stack is the throw's and not the
        // logging call's.
        EXPECT_EQ(log.find("LogException", stack), std::string::npos) << log;
    }
}

// Each of the program's own types must be catchable as its standard base and give the same what()
// as a standard object built from the same arguments. A mismatch in type escapes the try and fails
// the test.
TEST(ExceptionLog, OwnExceptionsAreCaughtAndWordedAsTheStandardOnes) {
    try {
        ParseTheWidgetFile();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "widget file broken");
    }
    try {
        OpenTheGadgetDevice();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(ENOENT, std::generic_category()));
        EXPECT_STREQ(e.what(), std::system_error(ENOENT, std::generic_category(), "Cannot open the gadget").what());
    }
    try {
        SaveTheDoohickeyList();
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), fs::path("/nowhere/list.csv"));
        EXPECT_STREQ(e.what(), fs::filesystem_error("Cannot save", fs::path("/nowhere/list.csv"),
                                                    std::error_code(EACCES, std::generic_category()))
                                   .what());
    }
}

// A thrown int has no what(), so the entry names the type and puts a fixed text where the message
// would be.
TEST(ExceptionLog, NonStandardExceptionsAreLoggedToo) {
    test::TTempDir d;
    test::TScopedEnv a("APPDATA", d.Path().c_str());
    try {
        throw 42;
    } catch (...) {
        LogException(std::current_exception(), "Application.OnException");
    }
    const std::string log = test::ReadAll(d.Path() / "tessarine" / "exceptions.log");
    EXPECT_NE(log.find("| int: (not a std::exception) | Kontext: Application.OnException\r\n"), std::string::npos) << log;
}

// A line is a timestamp, two spaces, the text and CRLF. regex_match over the whole file proves
// that two calls append exactly two lines. Each device log has its own file.
TEST(DeviceLog, LineFormatAndFiles) {
    EXPECT_EQ(DeviceLogLine("09:05:03.007", "Found 2 sticks"), "09:05:03.007  Found 2 sticks\r\n");
    test::TTempDir d;
    test::TScopedEnv a("APPDATA", d.Path().c_str());
    BlinkStickLog("b1");
    BlinkStickLog("b2");
    StreamDeckLog("s");
    GenkiWaveLog("g");
    const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3}  b1\r\n\d\d:\d\d:\d\d\.\d{3}  b2\r\n)");
    EXPECT_TRUE(std::regex_match(test::ReadAll(d.Path() / "tessarine" / "blinkstick.log"), line));
    EXPECT_NE(test::ReadAll(d.Path() / "tessarine" / "streamdeck.log").find("  s\r\n"), std::string::npos);
    EXPECT_NE(test::ReadAll(d.Path() / "tessarine" / "genkiwave.log").find("  g\r\n"), std::string::npos);
}

TEST(Logs, UnwritableFolderDropsTheEntrySilently) {
    test::TTempDir d;
    // A plain file where the roaming folder should be: nothing below it can be created,
    // even for root.
    test::WriteAll(d.Path() / "notafolder", "x");
    // APPDATA names a regular file, so no folder can be created below it and every log write must
    // fail quietly.
    test::TScopedEnv a("APPDATA", (d.Path() / "notafolder").c_str());
    EXPECT_NO_THROW(LogException(std::runtime_error("lost"), "ctx"));
    EXPECT_NO_THROW(StreamDeckLog("lost too"));
    // The file is unchanged, so nothing was appended to it either.
    EXPECT_EQ(test::ReadAll(d.Path() / "notafolder"), "x");
}

namespace {
// std::system blocks until the probe has died, so the log is complete when it is read. The probe's
// stderr is dropped to keep the test output quiet.
std::string RunProbe(const char* AHow, int& AStatus) {
    test::TTempDir d;
    test::TScopedEnv a("APPDATA", d.Path().c_str());
    const std::string cmd = std::string(TSR_CRASHPROBE) + " " + AHow + " 2>/dev/null";
    AStatus = std::system(cmd.c_str());
    return test::ReadAll(d.Path() / "tessarine" / "exceptions.log");
}
} // namespace

// An uncaught throw goes through std::terminate and so ends in SIGABRT. Overflows, on the main
// thread and on a started thread, must still reach the log as SIGSEGV.
TEST(CrashGuard, UncaughtExceptionsAndFatalSignalsReachTheLog) {
    const struct {
        const char* How;
        const char* Expected;
        int Signal;
    } cases[] = {
        {"throw", "| (anonymous namespace)::TProbeError: nobody caught me | Kontext: std::terminate\r\n", SIGABRT},
        {"segv", "| SIGSEGV: Segmentation fault | Kontext: Fatal signal\r\n", SIGSEGV},
        {"abort", "| SIGABRT: Aborted | Kontext: Fatal signal\r\n", SIGABRT},
        // A stack overflow, on the main thread and on a thread the program started.
        {"overflow", "| SIGSEGV: Segmentation fault | Kontext: Fatal signal\r\n", SIGSEGV},
        {"thread-overflow", "| SIGSEGV: Segmentation fault | Kontext: Fatal signal\r\n", SIGSEGV},
    };
    for (const auto& c : cases) {
        int status = 0;
        const std::string log = RunProbe(c.How, status);
        EXPECT_NE(log.find(c.Expected), std::string::npos) << c.How << ":\n" << log;
        EXPECT_NE(log.find("Stack trace:\r\n"), std::string::npos) << c.How;
        // The process still dies of what killed it (a shell in between reports 128 + signal).
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status) - 128;
        EXPECT_EQ(sig, c.Signal) << c.How;
        // Searching from offset 4 skips the first entry's own "=== ", so any match is a second
        // entry.
        EXPECT_EQ(log.find("=== ", 4), std::string::npos) << "exactly one entry for " << c.How;
    }
}
