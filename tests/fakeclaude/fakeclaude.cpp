// fakeclaude: a scripted stand-in for Claude Code in a terminal, for tests only.
//
// It draws a banner and a prompt, echoes what is typed, and acts on a line when Enter (CR)
// arrives:
//   /work [ms]   shows the working status line ("✻ Working… (… · esc to interrupt)")
//   /choice      shows "Do you want to proceed?" with "❯ 1. Yes" and waits for a digit
//   /win32 /nowin32   switches Windows key records on or off (ESC [?9001h / l)
//   /daemon      starts a double-forked grandchild in its own session (pid reported)
//   /exit [code] ends with that code
//   /size        prints the terminal size
//   /paste /nopaste  switches bracketed paste on or off (ESC [?2004h / l)
//   /mcp TOOL [JSON-ARGUMENTS]  calls a tool of the MCP server named in --mcp-config, the way
//                Claude does (HTTP POST with the bearer token), and reports the answer
//   anything else: "You said: <line>" after a short working phase
// Like Claude Code it asks for bracketed paste at start (unless --fc-no-paste): text between
// ESC [200~ and ESC [201~ is one piece of the line, its line breaks included, reported as
// "paste <text>"; without it a line feed (Ctrl+J) adds a line break. Other escape
// sequences typed in are not text. Line breaks show as \n in the "line" report.
// Two size changes in a row repaint the whole screen. Every byte received, every size
// change and the start-up facts (argv, cwd, selected environment, the descriptors it was
// started with) go to the report file
// named by FAKECLAUDE_REPORT, one line each, so tests can see what arrived.
//
// Options (anything else is accepted and reported, like Claude's own flags):
//   --fc-print N         print N numbered lines "line <i>" at start
//   --fc-exit CODE       exit with CODE right after start-up (after --fc-print)
//   --fc-bg-holder       before exiting, leave a background child holding the terminal
//   --fc-close-and-wait MS  close the terminal, then stay alive MS milliseconds and exit 3
//   --fc-daemon FILE     at start, double-fork a grandchild into its own session that sleeps
//                        and writes its pid to FILE
//   --fc-work-ms MS      length of the working phase (default 1200)
//   --fc-no-paste        never asks for bracketed paste
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t GWinch = 0;
FILE* GReport = nullptr;
int GWorkMs = 1200;
int GSizeChanges = 0;
std::string GLine;
bool GInChoice = false;
bool GInPaste = false;
std::string GEsc;    // an escape sequence typed in, until its final byte
std::string GPasted; // the text of the paste under way
std::string GMcpConfig; // path given with --mcp-config

void OnWinch(int) { GWinch = 1; }

void Report(const std::string& AText) {
    if (!GReport)
        return;
    std::fputs(AText.c_str(), GReport);
    std::fputc('\n', GReport);
    std::fflush(GReport);
}

std::string Escape(const char* AData, size_t ALen) {
    std::string s;
    for (size_t i = 0; i < ALen; ++i) {
        const unsigned char c = static_cast<unsigned char>(AData[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s;
}

void Out(const std::string& AText) {
    size_t done = 0;
    while (done < AText.size()) {
        const ssize_t n = ::write(1, AText.data() + done, AText.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void SleepMs(int AMs) {
    timespec ts{AMs / 1000, (AMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void Size(int& ACols, int& ARows) {
    winsize ws{};
    ::ioctl(0, TIOCGWINSZ, &ws);
    ACols = ws.ws_col;
    ARows = ws.ws_row;
}

void Prompt() { Out("\r\n> " + GLine); }

void Repaint() {
    int c, r;
    Size(c, r);
    Out("\033[2J\033[H");
    Out("fakeclaude (repainted " + std::to_string(c) + "x" + std::to_string(r) + ")\r\n");
    Prompt();
}

void StartDaemon(const std::string& APidFile) {
    const pid_t p = ::fork();
    if (p == 0) {
        ::setsid();
        if (::fork() != 0)
            _exit(0);
        // The grandchild: detached from the terminal, in a session of its own.
        const int nul = ::open("/dev/null", O_RDWR);
        ::dup2(nul, 0);
        ::dup2(nul, 1);
        ::dup2(nul, 2);
        FILE* f = std::fopen(APidFile.c_str(), "w");
        if (f) {
            std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
            std::fclose(f);
        }
        for (int i = 0; i < 600; ++i)
            SleepMs(100);
        _exit(0);
    }
    ::waitpid(p, nullptr, 0);
}

void Work(const std::string& AAnswer) {
    const char* spin[] = {"✻", "✽", "✶", "✢"};
    const int steps = GWorkMs / 100;
    for (int i = 0; i < steps; ++i) {
        Out("\r\033[2K" + std::string(spin[i % 4]) + " Working… (" + std::to_string(i / 10) +
            "s · esc to interrupt)");
        SleepMs(100);
    }
    Out("\r\033[2K" + AAnswer);
    Prompt();
}

// The value of "AKey":"..." in a JSON text (enough for the configuration file we are given).
std::string JsonStringValue(const std::string& AText, const std::string& AKey) {
    const size_t k = AText.find("\"" + AKey + "\"");
    if (k == std::string::npos)
        return "";
    const size_t q1 = AText.find('"', AText.find(':', k) + 1);
    const size_t q2 = AText.find('"', q1 + 1);
    return q1 == std::string::npos || q2 == std::string::npos ? "" : AText.substr(q1 + 1, q2 - q1 - 1);
}

// One tools/call over HTTP/1.1 to the server of the configuration file; the body of the answer.
std::string CallTool(const std::string& ATool, const std::string& AArgs) {
    FILE* f = std::fopen(GMcpConfig.c_str(), "rb");
    if (!f)
        return "no configuration";
    std::string config;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        config.append(buf, n);
    std::fclose(f);
    const std::string url = JsonStringValue(config, "url");       // http://127.0.0.1:PORT/mcp
    const std::string auth = JsonStringValue(config, "Authorization");
    const size_t colon = url.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
    const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"" +
                             ATool + "\",\"arguments\":" + (AArgs.empty() ? "{}" : AArgs) + "}}";
    // As every HTTP/1.1 client does, the Host header names the port; the server checks it.
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: " + auth +
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return "cannot connect";
    }
    [[maybe_unused]] ssize_t w = ::write(sock, request.data(), request.size());
    std::string answer;
    for (ssize_t n; (n = ::read(sock, buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    ::close(sock);
    const size_t bodyAt = answer.find("\r\n\r\n");
    return bodyAt == std::string::npos ? answer : answer.substr(bodyAt + 4);
}

void Exit(int ACode) {
    Report("exit " + std::to_string(ACode));
    std::exit(ACode);
}

// A line break of the message as one report line can hold it.
std::string OneLine(const std::string& AText) {
    std::string s;
    for (const char c : AText)
        s += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return s;
}

void RunLine(const std::string& ALine) {
    Report("line " + OneLine(ALine));
    if (ALine.rfind("/exit", 0) == 0) {
        Out("\r\n");
        Exit(ALine.size() > 6 ? std::atoi(ALine.c_str() + 6) : 0);
    } else if (ALine.rfind("/work", 0) == 0) {
        if (ALine.size() > 6)
            GWorkMs = std::atoi(ALine.c_str() + 6);
        Out("\r\n");
        Work("Done.");
    } else if (ALine == "/choice") {
        Out("\r\nDo you want to proceed?\r\n❯ 1. Yes\r\n  2. No\r\n");
        GInChoice = true;
    } else if (ALine == "/win32") {
        Out("\033[?9001h");
        Prompt();
    } else if (ALine == "/nowin32") {
        Out("\033[?9001l");
        Prompt();
    } else if (ALine == "/paste") {
        Out("\033[?2004h");
        Prompt();
    } else if (ALine == "/nopaste") {
        Out("\033[?2004l");
        Prompt();
    } else if (ALine == "/size") {
        int c, r;
        Size(c, r);
        Out("\r\nsize " + std::to_string(c) + "x" + std::to_string(r));
        Prompt();
    } else if (ALine.rfind("/mcp ", 0) == 0) {
        const std::string rest = ALine.substr(5);
        const size_t sp = rest.find(' ');
        const std::string answer =
            CallTool(rest.substr(0, sp), sp == std::string::npos ? "" : rest.substr(sp + 1));
        Report("mcp " + answer);
        Out("\r\nTool answered: " + answer.substr(0, 200));
        Prompt();
    } else if (ALine.rfind("/daemon ", 0) == 0) {
        StartDaemon(ALine.substr(8));
        Prompt();
    } else {
        Out("\r\n");
        Work("You said: " + ALine);
    }
}

void OnInput(const char* AData, size_t ALen) {
    Report("in " + Escape(AData, ALen));
    for (size_t i = 0; i < ALen; ++i) {
        const char c = AData[i];
        // Escape sequences, whole or split across reads: ESC [ ... final byte, or ESC and one.
        if (c == '\033' || !GEsc.empty()) {
            GEsc += c;
            const bool csi = GEsc.size() >= 2 && GEsc[1] == '[';
            const bool done = GEsc.size() >= 2 && (!csi || (GEsc.size() > 2 && c >= 0x40 && c <= 0x7E));
            if (!done)
                continue;
            const std::string seq = GEsc;
            GEsc.clear();
            if (seq == "\033[200~") {
                GInPaste = true;
                GPasted.clear();
            } else if (seq == "\033[201~" && GInPaste) {
                GInPaste = false;
                Report("paste " + OneLine(GPasted));
                GLine += GPasted;
                for (const char p : GPasted)
                    Out(p == '\n' ? std::string("\r\n") : std::string(1, p));
            }
            continue;
        }
        if (GInPaste) {
            // A terminal pastes line breaks as CR; here they are breaks, never Enter.
            GPasted += c == '\r' ? '\n' : c;
            continue;
        }
        if (GInChoice) {
            if (c >= '1' && c <= '9') {
                GInChoice = false;
                Report(std::string("choice ") + c);
                // Like Claude, take the question off the screen once it is answered.
                Out(std::string("\033[3A\r\033[J") + "Chose " + c);
                Prompt();
            }
            continue;
        }
        if (c == '\r') {
            const std::string line = GLine;
            GLine.clear();
            RunLine(line);
        } else if (c == '\n') {
            GLine += c;
            Out("\r\n");
        } else if (c == 0x7F) {
            if (!GLine.empty()) {
                GLine.pop_back();
                Out("\b \b");
            }
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            GLine += c;
            Out(std::string(1, c));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (const char* r = std::getenv("FAKECLAUDE_REPORT"))
        GReport = std::fopen(r, "a");
    int printLines = 0, exitCode = -1, closeAndWait = -1;
    bool bgHolder = false;
    bool askPaste = true;
    std::string daemonFile;
    for (int i = 0; i < argc; ++i) {
        Report(std::string("arg ") + argv[i]);
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--fc-print" && more)
            printLines = std::atoi(argv[++i]);
        else if (a == "--fc-exit" && more)
            exitCode = std::atoi(argv[++i]);
        else if (a == "--fc-bg-holder")
            bgHolder = true;
        else if (a == "--fc-close-and-wait" && more)
            closeAndWait = std::atoi(argv[++i]);
        else if (a == "--fc-daemon" && more)
            daemonFile = argv[++i];
        else if (a == "--fc-work-ms" && more)
            GWorkMs = std::atoi(argv[++i]);
        else if (a == "--fc-no-paste")
            askPaste = false;
        else if (a == "--mcp-config" && more)
            GMcpConfig = argv[i + 1]; // reported as an argument too
    }
    Report("pid " + std::to_string(::getpid()));
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd))
        Report(std::string("cwd ") + cwd);
    for (const char* v : {"TERM", "COLORTERM", "FORCE_COLOR", "WT_SESSION", "CLAUDECODE",
                          "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT",
                          "CLAUDE_CODE_CHILD_SESSION", "QT_XCB_GL_INTEGRATION"}) {
        const char* val = std::getenv(v);
        Report(std::string("env ") + v + (val ? "=" + std::string(val) : std::string(" unset")));
    }
    {
        // Descriptors we were started with; the report file and the listing's own are ours.
        std::vector<int> fds;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (dirent* e = ::readdir(d)) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9')
                    continue;
                const int fd = std::atoi(e->d_name);
                if (fd != ::dirfd(d) && !(GReport && fd == ::fileno(GReport)))
                    fds.push_back(fd);
            }
            ::closedir(d);
        }
        std::sort(fds.begin(), fds.end());
        std::string line = "fds";
        for (int fd : fds)
            line += " " + std::to_string(fd);
        Report(line);
    }
    int cols, rows;
    Size(cols, rows);
    Report("size " + std::to_string(cols) + " " + std::to_string(rows));

    for (int i = 1; i <= printLines; ++i)
        Out("line " + std::to_string(i) + "\n"); // the terminal turns \n into \r\n
    if (!daemonFile.empty())
        StartDaemon(daemonFile);
    if (closeAndWait >= 0) {
        for (int fd = 0; fd < 3; ++fd)
            ::close(fd);
        SleepMs(closeAndWait);
        Exit(3);
    }
    if (exitCode >= 0) {
        if (bgHolder && ::fork() == 0) {
            // Keeps the terminal open long after its parent is gone.
            for (int i = 0; i < 100; ++i)
                SleepMs(100);
            _exit(0);
        }
        Exit(exitCode);
    }

    termios t{};
    if (::tcgetattr(0, &t) == 0) {
        cfmakeraw(&t);
        ::tcsetattr(0, TCSANOW, &t);
    }
    struct sigaction sa {};
    sa.sa_handler = OnWinch;
    ::sigaction(SIGWINCH, &sa, nullptr);
    // SIGWINCH is let through only inside ppoll, so a size change is never noticed after
    // input that was sent after it.
    sigset_t winch, waitMask;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &winch, &waitMask);
    sigdelset(&waitMask, SIGWINCH);

    Report("ready"); // raw mode is on: from here every key arrives as typed
    if (askPaste)
        Out("\033[?2004h");
    Out("fakeclaude ready " + std::to_string(cols) + "x" + std::to_string(rows) + "\r\n");
    Prompt();
    // A size change that arrives while input is also ready stays pending after ppoll; take
    // it here so it is always handled before any input sent after it.
    const auto takePendingWinch = [&winch] {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGWINCH)) {
            const timespec zero{0, 0};
            if (::sigtimedwait(&winch, nullptr, &zero) == SIGWINCH)
                GWinch = 1;
        }
    };
    for (;;) {
        takePendingWinch();
        if (GWinch) {
            GWinch = 0;
            Size(cols, rows);
            Report("size " + std::to_string(cols) + " " + std::to_string(rows));
            // Claude Code redraws everything after the second change in a row.
            if (++GSizeChanges >= 2) {
                GSizeChanges = 0;
                Repaint();
            }
        }
        pollfd p{0, POLLIN, 0};
        const timespec tick{0, 200000000L};
        const int n = ::ppoll(&p, 1, &tick, &waitMask);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        takePendingWinch();
        if (GWinch)
            continue;
        char buf[4096];
        const ssize_t got = ::read(0, buf, sizeof buf);
        if (got <= 0)
            Exit(0);
        GSizeChanges = 0;
        OnInput(buf, static_cast<size_t>(got));
    }
}
