// The log tree bench_usage measures over: thousands of conversations, a few hundred MB,
// Claude Code's line shapes including long tool results, a third of the files too old to be
// read by the status bar. Written by hand so generating 300 MB takes seconds.
#pragma once

#include "u_usage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tsr::bench {

namespace fs = std::filesystem;

class TTree {
public:
    TTree() {
        std::string templ = (fs::temp_directory_path() / "tsr-bench-usage-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("cannot create a temporary folder");
        FRoot = templ;
    }
    ~TTree() {
        if (Keep) {
            std::printf("kept: %s\n", FRoot.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
    const fs::path& Root() const { return FRoot; }
    bool Keep = false;

private:
    fs::path FRoot;
};

std::string Iso(TUsageTime ATime) {
    const auto ms = ATime.time_since_epoch().count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

// Claude Code's line shapes, written by hand so generating 300 MB takes seconds: the members
// in the order Claude Code writes them, each once. Times are written as a placeholder of the
// timestamp's width and filled in once the file's last time is known (see FillTimes), so every
// conversation ends in the past however long it runs.
constexpr std::string_view kTimeMark = "@@@@@@@@@@@@@@@@@@@@@@@@"; // as wide as Iso()'s text

struct TWriter {
    std::mt19937_64 Rng{20250310};
    std::string Filler;
    int Serial = 0;
    std::string SessionId;
    // The times of the placeholders written so far, relative to the conversation's start.
    std::vector<std::chrono::milliseconds> Times;

    TWriter() {
        const char* words[] = {
            "const",          "return",           "value",  "if (x) {", "}", "\\n", "\\t",
            "\\\"quoted\\\"", "path/to/file.cpp", "error:", "1234",     "=>"};
        for (int i = 0; Filler.size() < (1 << 20); ++i)
            Filler += std::string(words[i * 7 % 12]) + " ";
    }
    std::string Text(std::size_t ALen) {
        const std::size_t start = Rng() % (Filler.size() - ALen - 1);
        // Whole words only, so no escape is cut in half and the line stays valid JSON.
        std::size_t from = Filler.find(' ', start) + 1;
        std::size_t to = Filler.rfind(' ', from + ALen);
        return to > from ? Filler.substr(from, to - from) : std::string("x");
    }
    std::string Uuid() {
        char buf[40];
        const std::uint64_t a = Rng(), b = Rng();
        std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", unsigned(a >> 32),
                      unsigned(a >> 16 & 0xffff), unsigned(a & 0xfff), unsigned(b >> 52 & 0xfff),
                      static_cast<unsigned long long>(b & 0xffffffffffffULL));
        return buf;
    }
    std::string Time(std::chrono::milliseconds AAt) {
        Times.push_back(AAt);
        return std::string(kTimeMark);
    }
    std::string Head(const std::string& ACwd) {
        return "{\"parentUuid\":\"" + Uuid() +
               "\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"" + ACwd +
               "\",\"sessionId\":\"" + SessionId +
               "\",\"version\":\"1.0.51\",\"gitBranch\":\"main\",";
    }
    std::string Prompt(std::chrono::milliseconds AAt, const std::string& ACwd) {
        ++Serial;
        return Head(ACwd) + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" +
               Text(40 + Rng() % 400) + "\"},\"uuid\":\"" + Uuid() + "\",\"timestamp\":\"" +
               Time(AAt) + "\"}\n";
    }
    // A tool's output of about ALen bytes, written twice as Claude Code does: in the message
    // and (shortened here) in toolUseResult.
    std::string ToolResult(std::chrono::milliseconds AAt, const std::string& ACwd,
                           std::size_t ALen) {
        ++Serial;
        return Head(ACwd) +
               "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":"
               "\"toolu_" +
               std::to_string(Serial) + "\",\"type\":\"tool_result\",\"content\":\"" + Text(ALen * 2 / 3) +
               "\",\"is_error\":false}]},\"uuid\":\"" + Uuid() + "\",\"timestamp\":\"" + Time(AAt) +
               "\",\"toolUseResult\":{\"stdout\":\"" + Text(ALen / 3) +
               "\",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}}\n";
    }
    // One line per content block, each repeating the reply's usage; the early ones carry a
    // partial output count, as a streamed reply does.
    std::string Reply(std::chrono::milliseconds AAt, const std::string& ACwd, int ABlocks) {
        const std::string id = "msg_" + std::to_string(++Serial);
        const std::string req = "req_" + std::to_string(Serial);
        const long input = 3 + Rng() % 20, cacheCreate = Rng() % 4000,
                   cacheRead = 10000 + Rng() % 80000, output = 50 + Rng() % 2000;
        std::string out;
        for (int b = 0; b < ABlocks; ++b) {
            const bool last = b == ABlocks - 1;
            const std::string block =
                b == 0 && ABlocks > 2
                    ? "{\"type\":\"thinking\",\"thinking\":\"" + Text(200 + Rng() % 2000) +
                          "\",\"signature\":\"" + std::string(300, 'S') + "\"}"
                : last ? "{\"type\":\"tool_use\",\"id\":\"toolu_" + std::to_string(Serial) +
                             "\",\"name\":\"Bash\",\"input\":{\"command\":\"" +
                             Text(30 + Rng() % 200) + "\"}}"
                       : "{\"type\":\"text\",\"text\":\"" + Text(100 + Rng() % 1500) + "\"}";
            out += Head(ACwd) +
                   "\"message\":{\"model\":\"claude-sonnet-4-20250514\",\"id\":\"" + id +
                   "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[" + block +
                   "],\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":" +
                   std::to_string(input) +
                   ",\"cache_creation_input_tokens\":" + std::to_string(cacheCreate) +
                   ",\"cache_read_input_tokens\":" + std::to_string(cacheRead) +
                   ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":" +
                   std::to_string(cacheCreate) +
                   ",\"ephemeral_1h_input_tokens\":0},\"output_tokens\":" +
                   std::to_string(last ? output : 1 + b) +
                   ",\"service_tier\":\"standard\"}},\"requestId\":\"" + req +
                   "\",\"type\":\"assistant\",\"uuid\":\"" + Uuid() + "\",\"timestamp\":\"" +
                   Time(AAt) + "\"}\n";
        }
        return out;
    }
    // Writes the placeholders' times so that the last one is AEnd; forgets them.
    void FillTimes(std::string& AText, TUsageTime AEnd) {
        const TUsageTime start = Times.empty() ? AEnd : AEnd - Times.back();
        std::size_t pos = 0;
        for (const auto at : Times) {
            pos = AText.find(kTimeMark, pos);
            if (pos == std::string::npos)
                throw std::runtime_error("a time placeholder went missing");
            const std::string iso = Iso(start + at);
            AText.replace(pos, iso.size(), iso);
            pos += iso.size();
        }
        Times.clear();
    }
};


// What GenerateTree wrote.
struct TTreeInfo {
    fs::path Projects;
    int Files = 0;
    int OldFiles = 0;
    std::int64_t Bytes = 0;
    std::int64_t OldBytes = 0;
    std::vector<fs::path> Old; // the files older than six hours, with their write times
    std::vector<fs::file_time_type> OldTimes;
    fs::path LastRecent;       // a recent conversation, to grow by a line
    std::string LastCwd;
};

inline TTreeInfo GenerateTree(const fs::path& ARoot, std::int64_t ATargetBytes, TUsageTime ANow,
                              TWriter& w) {
    TTreeInfo info;
    info.Projects = ARoot / "projects";
    constexpr int kProjects = 60;
    while (info.Bytes < ATargetBytes) {
        const int project = info.Files % kProjects;
        const std::string cwd = "/home/dev/work/project-" + std::to_string(project);
        const fs::path dir = info.Projects / EncodeProjectDir(cwd);
        fs::create_directories(dir);
        const fs::path file = dir / ("conv-" + std::to_string(info.Files) + ".jsonl");
        // Most conversations are short, one in twenty-five runs long: 4 to 80 KB, else
        // up to 4 MB, about 120 KB on average.
        const double r = std::uniform_real_distribution<double>(0, 1)(w.Rng);
        const std::int64_t size = w.Rng() % 25 == 0 ? 80000 + static_cast<std::int64_t>(r * 3.9e6)
                                                    : 4000 + static_cast<std::int64_t>(r * 76000);
        const std::int64_t fileTarget = std::min<std::int64_t>(size, ATargetBytes - info.Bytes + 1);
        // A third of the history is older than six hours; the rest ends within the last
        // hours, each conversation at its own moment, none in the future.
        const bool old = info.Files % 3 == 2;
        const TUsageTime end = old ? ANow - std::chrono::hours(8 + info.Files % 200)
                                   : ANow - std::chrono::minutes(1 + (info.Files * 7) % 280);
        w.SessionId = w.Uuid();
        std::chrono::milliseconds t{0};
        std::string text;
        while (static_cast<std::int64_t>(text.size()) < fileTarget) {
            text += w.Prompt(t, cwd);
            const int steps = 1 + w.Rng() % 4;
            for (int s = 0; s < steps; ++s) {
                t += std::chrono::seconds(2 + w.Rng() % 20);
                text += w.Reply(t, cwd, 1 + w.Rng() % 3);
                const std::size_t resultLen =
                    w.Rng() % 10 == 0 ? 20000 + w.Rng() % 60000 : 200 + w.Rng() % 4000;
                text += w.ToolResult(t, cwd, resultLen);
            }
            t += std::chrono::seconds(1 + w.Rng() % 5);
            text += w.Reply(t, cwd, 1);
            t += std::chrono::seconds(30 + w.Rng() % 120);
        }
        w.FillTimes(text, end);
        {
            std::ofstream f(file, std::ios::binary);
            f.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        if (old) {
            const auto when = fs::file_time_type::clock::now() - (ANow - end) + std::chrono::seconds(1);
            fs::last_write_time(file, when);
            info.Old.push_back(file);
            info.OldTimes.push_back(when);
            ++info.OldFiles;
            info.OldBytes += static_cast<std::int64_t>(text.size());
        } else {
            info.LastRecent = file;
            info.LastCwd = cwd;
        }
        info.Bytes += static_cast<std::int64_t>(text.size());
        ++info.Files;
    }
    return info;
}

} // namespace tsr::bench
