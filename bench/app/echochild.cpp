// The session's program in the keystroke benchmark: takes the terminal raw, hides the cursor,
// and answers every byte it reads by drawing or wiping four full blocks at one place, so the
// screen changes once per key. It notes the moment each byte arrives (monotonic clock, one
// line of nanoseconds per byte) in the file named by KEYECHO_LOG. Started in a folder named
// "noisy" it is the tab behind instead: it prints lines of text without pause, for good.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void WriteAll(int AFd, const std::string& AText) {
    size_t done = 0;
    while (done < AText.size()) {
        const ssize_t n = write(AFd, AText.data() + done, AText.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

int main() {
    const std::string here = std::filesystem::current_path().filename().string();
    if (here == "noisy") {
        std::string block;
        for (int i = 0; block.size() < 64 * 1024; ++i)
            block += "line " + std::to_string(i) + " of the tab behind, printing without a pause\r\n";
        for (;;)
            WriteAll(1, block);
    }
    const char* logName = std::getenv("KEYECHO_LOG");
    const int log = logName ? open(logName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    termios t{};
    if (tcgetattr(0, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
    }
    WriteAll(1, "\x1b[?25l\x1b[2J\x1b[Hkeystroke benchmark");
    bool on = false;
    char buf[256];
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            return 0;
        const long long at = NowNs();
        std::string line;
        for (ssize_t i = 0; i < n; ++i)
            line += std::to_string(at) + "\n";
        if (log >= 0)
            WriteAll(log, line);
        on = !on;
        WriteAll(1, on ? "\x1b[3;3H\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88" : "\x1b[3;3H    ");
    }
}
