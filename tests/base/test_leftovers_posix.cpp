// What a killed run leaves behind and the start-up clean-up that removes it: real files,
// real sockets and real processes that hold a lock or listen, and are then killed.
#include "u_filewrite.h"
#include "u_leftovers.h"
#include "u_termscripts.h"
#include "u_testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tsr {
namespace {

namespace fs = std::filesystem;

TEST(Leftovers, ListeningPortsFromTheKernelTable) {
    // Columns as the kernel writes them; ports 8760 = 0x2238, 8761 = 0x2239 and so on.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2238 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4711 1 0 100 0 0 10 0\n"
        "   1: 00000000:2239 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4712 1\n"
        "   2: 0100007F:223A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 4713 1\n"
        "   3: 0100007F:223B 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 4714 1\n"
        "   4: 0100007F:ffff 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4715 1\n"
        "   5: 0100007F:0000 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4716 1\n"
        "garbage 0A 1000\n"
        "   6: 0100007F:XYZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000\n";
    EXPECT_EQ(ListeningPortsOfUser(tcp, 1000), (std::set<int>{8760, 8761, 65535}));
    EXPECT_EQ(ListeningPortsOfUser(tcp, 1001), (std::set<int>{8762}));
    EXPECT_EQ(ListeningPortsOfUser(tcp, 0), std::set<int>{});
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:223C 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 99 1\n";
    EXPECT_EQ(ListeningPortsOfUser(tcp6, 0), std::set<int>{8764});
    EXPECT_EQ(ListeningPortsOfUser("", 0), std::set<int>{});
}

TEST(Leftovers, FileNamesOfPortsAndTheirTemporaries) {
    const struct {
        const char* Name;
        int Port;
        bool Temp;
    } cases[] = {
        {"tsr-mcp-8760.json", 8760, false},
        {"tsr-mcp-1.json", 1, false},
        {"tsr-mcp-65535.json", 65535, false},
        {".tsr-mcp-8760.json.tmp-0123abcd", 8760, true},
        {".tsr-mcp-8760.json.tmp-0123ABCD", 0, false}, // the writer uses lower case only
        {".tsr-mcp-8760.json.tmp-0123abc", 0, false},
        {".tsr-mcp-8760.json.tmp-0123abcde", 0, false},
        {"tsr-mcp-08760.json", 0, false},
        {"tsr-mcp-65536.json", 0, false},
        {"tsr-mcp-0.json", 0, false},
        {"tsr-mcp-8760.json.bak", 0, false},
        {"tsr-mcp-.json", 0, false},
        {"other-8760.json", 0, false},
        {"tsr-mcp-87600000000000000000.json", 0, false},
        {"settings.ini", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        bool temp = true;
        EXPECT_EQ(PortOfFileName(c.Name, McpConfigFileName, temp), c.Port);
        EXPECT_EQ(temp, c.Temp);
    }
}

TEST(Leftovers, TemporaryNamesOfTheAtomicWriter) {
    EXPECT_EQ(AtomicWriteTempName("settings.ini", "0123abcd"), ".settings.ini.tmp-0123abcd");
    const struct {
        const char* Name;
        bool Is;
    } cases[] = {
        {".settings.ini.tmp-0123abcd", true},
        {".settings.ini.tmp-ffffffff", true},
        {"settings.ini.tmp-0123abcd", false},
        {".settings.ini.tmp-0123abcg", false},
        {".settings.ini.tmp-0123abcd.x", false},
        {".settings.ini.tmp-", false},
        {".settings.ini", false},
        {".other.ini.tmp-0123abcd", false},
        {".settings.ini.bak.tmp-0123abcd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IsAtomicWriteTempName(c.Name, "settings.ini"), c.Is);
    }
    EXPECT_FALSE(IsAtomicWriteTempName("..tmp-0123abcd", ""));
}

// A child process that runs until killed; it does what AWork says first and reports an int.
class TChild {
public:
    template <class F>
    explicit TChild(F AWork) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        FPid = ::fork();
        if (FPid == 0) {
            ::close(fds[0]);
            const int value = AWork();
            [[maybe_unused]] ssize_t w = ::write(fds[1], &value, sizeof value);
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        if (::read(fds[0], &FValue, sizeof FValue) != static_cast<ssize_t>(sizeof FValue))
            FValue = -1;
        ::close(fds[0]);
    }
    ~TChild() { Kill(); }
    void Kill() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            FPid = -1;
        }
    }
    int Value() const { return FValue; }

private:
    pid_t FPid = -1;
    int FValue = -1;
};

void MakeOld(const fs::path& APath) {
    fs::last_write_time(APath, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(Leftovers, TemporariesWhoseWriterIsGoneAreRemoved) {
    test::TTempDir dir;
    const fs::path target = dir / "settings.ini";
    WriteFileAtomic(target, "[UI]\nBackColor=1\n");
    const fs::path oldTemp = dir / ".settings.ini.tmp-00000001";
    const fs::path freshTemp = dir / ".settings.ini.tmp-00000002";
    const fs::path lockedTemp = dir / ".settings.ini.tmp-00000003";
    const fs::path otherTarget = dir / ".other.ini.tmp-00000004";
    const fs::path link = dir / ".settings.ini.tmp-00000005";
    for (const auto& p : {oldTemp, freshTemp, lockedTemp, otherTarget})
        test::WriteAll(p, "[UI]\nBack");
    fs::create_symlink(oldTemp, link);
    for (const auto& p : {oldTemp, lockedTemp, otherTarget})
        MakeOld(p);
    // Written "just now": dated a little ahead, so a slow machine cannot age it past the grace.
    fs::last_write_time(freshTemp, fs::file_time_type::clock::now() + std::chrono::minutes(1));

    // A second instance in the middle of a save: it holds the lock of its temporary.
    TChild writer([&] {
        const int fd = ::open(lockedTemp.c_str(), O_WRONLY | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
    });
    ASSERT_EQ(writer.Value(), 1);

    EXPECT_EQ(RemoveStaleWriteTemps(target), 1);
    EXPECT_FALSE(fs::exists(oldTemp));
    EXPECT_TRUE(fs::exists(freshTemp)) << "may be a writer that has not locked it yet";
    EXPECT_TRUE(fs::exists(lockedTemp)) << "its writer is alive";
    EXPECT_TRUE(fs::exists(otherTarget)) << "a temporary of another file";
    EXPECT_TRUE(fs::is_symlink(link)) << "never a link";
    EXPECT_EQ(test::ReadAll(target), "[UI]\nBackColor=1\n");

    // Killed in the middle of the save: its lock goes with it, and so does the temporary.
    writer.Kill();
    EXPECT_EQ(RemoveStaleWriteTemps(target), 1);
    EXPECT_FALSE(fs::exists(lockedTemp));
    EXPECT_TRUE(fs::exists(freshTemp));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(RemoveStaleWriteTemps(dir / "missing" / "settings.ini"), 0);
}

// A port on 127.0.0.1 that this process listened on a moment ago and nobody holds now.
int ClosedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("bind");
    ::close(s);
    return ntohs(a.sin_port);
}

int ListenOnLoopback() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s, 4) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

TEST(Leftovers, ConfigurationFilesOfDeadServersAreRemoved) {
    test::TTempDir dir;
    auto config = [&](int APort) { return dir / McpConfigFileName(APort); };
    // A live instance: its server listens, then its file is written, as the panel does it.
    TChild live([] { return ListenOnLoopback(); });
    ASSERT_GT(live.Value(), 0);
    WriteFileAtomic(config(live.Value()), McpConfigFileText(live.Value(), "live-token"), 0600);
    // An instance killed earlier: its file stayed, its port is free.
    const int dead = ClosedPort();
    WriteFileAtomic(config(dead), McpConfigFileText(dead, "dead-token"), 0600);
    const fs::path deadTemp = dir / AtomicWriteTempName(McpConfigFileName(dead), "0000beef");
    test::WriteAll(deadTemp, "{\"mcpServers\"");
    MakeOld(deadTemp);
    test::WriteAll(dir / "notes.json", "{}");

    EXPECT_EQ(RemoveStalePortFiles(dir.Path(), McpConfigFileName), 2);
    EXPECT_FALSE(fs::exists(config(dead)));
    EXPECT_FALSE(fs::exists(deadTemp));
    EXPECT_EQ(test::ReadAll(config(live.Value())), McpConfigFileText(live.Value(), "live-token"));
    EXPECT_TRUE(fs::exists(dir / "notes.json"));

    // kill -9 of the live one: at the next start its token file goes too, and nothing else.
    live.Kill();
    EXPECT_EQ(RemoveStalePortFiles(dir.Path(), McpConfigFileName), 1);
    EXPECT_FALSE(fs::exists(config(live.Value())));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(RemoveStalePortFiles(dir / "missing", McpConfigFileName), 0);
}

} // namespace
} // namespace tsr
