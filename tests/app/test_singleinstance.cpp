// The single-instance exchange between two users of one machine: a window takes folders only
// from a start of its own user, a start hands its folders only to a window of its own user,
// and the socket only ever lives in a folder nobody else may enter. Another user is a real
// process that changed its user (the tests run as root where they can; they skip otherwise).
#include "u_singleinstance.h"
#include "u_tempfolder.h"
#include "u_testenv.h"

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tsr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;

// A folder in the system's temp folder that another user can reach, removed afterwards (the
// test's own temp folders are private to the test's user).
class TSharedDir {
public:
    explicit TSharedDir(mode_t AMode) {
        char name[] = "/tmp/tsr-shared-XXXXXX";
        if (::mkdtemp(name))
            FPath = name;
        ::chmod(FPath.c_str(), AMode);
    }
    ~TSharedDir() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

void BecomeNobody() {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(99);
}

int UnixSocket(const fs::path& APath, sockaddr_un& AAddr) {
    AAddr = {};
    AAddr.sun_family = AF_UNIX;
    std::snprintf(AAddr.sun_path, sizeof AAddr.sun_path, "%s", APath.c_str());
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Runs the event loop until APid ends; its exit code (-1 when it did not end in time).
int WaitWithEvents(pid_t APid) {
    const auto stop = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < stop) {
        int status = 0;
        if (::waitpid(APid, &status, WNOHANG) == APid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ::kill(APid, SIGKILL);
    ::waitpid(APid, nullptr, 0);
    return -1;
}

bool Root() { return ::geteuid() == 0; }

} // namespace

TEST(SingleInstance, AWindowTakesFoldersOnlyFromItsOwnUser) {
    if (!Root())
        GTEST_SKIP() << "acting as another user needs root";
    // The socket's rights are opened up, as in a folder shared with everybody: what keeps
    // another user out must be the check of who connected.
    TSharedDir dir(0755);
    const fs::path path = dir.Path() / "instance";
    TInstanceServer server(nullptr);
    std::vector<TInstanceRequest> taken;
    server.OnRequest = [&](const TInstanceRequest& r) { taken.push_back(r); };
    ASSERT_TRUE(server.Listen(QString::fromStdString(path.string())));
    ::chmod(path.c_str(), 0777);

    const struct {
        bool OtherUser;
        int Exit; // 0: answered "ok", 1: connected but not answered
        size_t Taken;
    } cases[] = {{false, 0, 1}, {true, 1, 0}};
    for (const auto& c : cases) {
        taken.clear();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (c.OtherUser)
                BecomeNobody();
            sockaddr_un addr;
            const int fd = UnixSocket(path, addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                ::_exit(2);
            const std::string line = R"({"args":["/tmp"],"cwd":"/tmp"})" "\n";
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                ::_exit(3);
            std::string answer;
            char buf[64];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                answer.append(buf, static_cast<size_t>(n));
            ::_exit(answer == "ok\n" ? 0 : 1);
        }
        EXPECT_EQ(WaitWithEvents(pid), c.Exit) << (c.OtherUser ? "another user" : "the same user");
        // A request that was taken reaches the window from the event loop, right after.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(taken.size(), c.Taken) << (c.OtherUser ? "another user" : "the same user");
    }
}

TEST(SingleInstance, AStartHandsItsFoldersOnlyToItsOwnUsersWindow) {
    if (!Root())
        GTEST_SKIP() << "acting as another user needs root";
    TSharedDir dir(01777);
    const fs::path path = dir.Path() / "instance";
    const TInstanceRequest request{{"/home/me/secret project"}, "/home/me"};
    for (const bool otherUser : {false, true}) {
        fs::remove(path);
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        // Whoever got there first listens where the start looks, and says "ok" to anything.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            if (otherUser)
                BecomeNobody();
            sockaddr_un addr;
            const int fd = UnixSocket(path, addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
                ::_exit(2);
            if (::write(pipeFds[1], "L", 1) != 1)
                ::_exit(3);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                ::_exit(4);
            const int c = ::accept(fd, nullptr, nullptr);
            std::string got;
            char buf[4096];
            ssize_t n;
            pollfd q{c, POLLIN, 0};
            while (got.find('\n') == std::string::npos && ::poll(&q, 1, 5000) == 1 && (n = ::read(c, buf, sizeof buf)) > 0)
                got.append(buf, static_cast<size_t>(n));
            if (!got.empty() && ::write(c, "ok\n", 3) != 3)
                ::_exit(5);
            if (::write(pipeFds[1], got.data(), got.size()) < 0)
                ::_exit(6);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        char ready = 0;
        ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1);
        const bool handed = ForwardToRunningInstance(QString::fromStdString(path.string()), request);
        std::string received;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
            received.append(buf, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        EXPECT_EQ(WaitWithEvents(pid), 0);
        if (otherUser) {
            EXPECT_FALSE(handed) << "a window of another user opens nothing of ours";
            EXPECT_EQ(received, "") << "and learns neither the folders nor where we are";
        } else {
            EXPECT_TRUE(handed);
            EXPECT_NE(received.find("secret project"), std::string::npos) << received;
        }
    }
}

TEST(SingleInstance, TheSocketLivesOnlyInAFolderNobodyElseMayEnter) {
    test::TTempDir d;
    const struct {
        const char* Name;
        mode_t Mode;
        bool OtherOwner;
        bool Used;
    } cases[] = {
        {"private", 0700, false, true},
        {"shared with everybody", 01777, false, false},
        {"readable by others", 0755, false, false},
        {"writable by the group", 0770, false, false},
        {"another user's", 0700, true, false},
    };
    for (const auto& c : cases) {
        if (c.OtherOwner && !Root())
            continue;
        const fs::path run = d / c.Name;
        fs::create_directories(run);
        ASSERT_EQ(::chmod(run.c_str(), c.Mode), 0);
        if (c.OtherOwner) {
            ASSERT_EQ(::chown(run.c_str(), kNobody, kNobody), 0);
        }
        test::TScopedEnv env("XDG_RUNTIME_DIR", run.c_str());
        const fs::path used = SessionTempFolder();
        EXPECT_EQ(used == run, c.Used) << c.Name << ": " << used;
        struct stat st {};
        ASSERT_EQ(::stat(used.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::getuid()) << c.Name;
        EXPECT_EQ(st.st_mode & 077, 0u) << c.Name;
        EXPECT_TRUE(InstanceSocketPath().startsWith(QString::fromStdString(used.string()) + '/')) << c.Name;
    }
}
