// Log lines in the shapes Claude Code writes, a fixed time zone, and a log tree in a folder.
#pragma once

#include "u_testenv.h"
#include "u_usage.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace tsr::test {

// Builds one assistant log line as compact JSON: a single text reply and a usage block with the
// four token counts. The two cache counts default to zero, so most callers pass only input and
// output.
inline std::string AssistantLine(const std::string& ATimestamp, const std::string& AId,
                                 const std::string& ARequestId, long AInput, long AOutput,
                                 long ACacheCreate = 0, long ACacheRead = 0) {
    nlohmann::json j = {
        {"parentUuid", "p"},
        {"isSidechain", false},
        {"type", "assistant"},
        {"message",
         {{"id", AId},
          {"type", "message"},
          {"role", "assistant"},
          {"model", "claude-sonnet-4-20250514"},
          {"content", nlohmann::json::array({{{"type", "text"}, {"text", "Done."}}})},
          {"usage",
           {{"input_tokens", AInput},
            {"cache_creation_input_tokens", ACacheCreate},
            {"cache_read_input_tokens", ACacheRead},
            {"output_tokens", AOutput},
            {"service_tier", "standard"}}}}},
        {"timestamp", ATimestamp},
        {"uuid", "u"}};
    // An empty request id leaves the key out rather than writing an empty value, so tests can
    // build lines with and without a requestId.
    if (!ARequestId.empty())
        j["requestId"] = ARequestId;
    return j.dump();
}

// In a prompt line the content is a plain string and a cwd is set. In ToolResultLine below, the
// content is an array holding one tool_result entry instead.
inline std::string PromptLine(const std::string& ATimestamp, const std::string& AText = "hello") {
    return nlohmann::json{{"type", "user"},
                          {"message", {{"role", "user"}, {"content", AText}}},
                          {"timestamp", ATimestamp},
                          {"cwd", "/home/u/proj"}}
        .dump();
}

inline std::string ToolResultLine(const std::string& ATimestamp,
                                  const std::string& AOutput = "ok") {
    return nlohmann::json{{"type", "user"},
                          {"message",
                           {{"role", "user"},
                            {"content", nlohmann::json::array({{{"tool_use_id", "toolu_1"},
                                                                {"type", "tool_result"},
                                                                {"content", AOutput}}})}}},
                          {"timestamp", ATimestamp}}
        .dump();
}

// Throws on text that ParseIso8601 rejects, so a mistyped time fails the test at once instead of
// leaving an empty optional to compare.
inline TUsageTime At(const std::string& AIso) {
    const auto t = ParseIso8601(AIso);
    if (!t)
        throw std::runtime_error("bad time in test: " + AIso);
    return *t;
}

inline void AppendText(const std::filesystem::path& APath, const std::string& AText) {
    // Makes the missing parent folders first. Append mode then lets repeated calls on one path add
    // lines after each other, and binary mode writes "\n" unchanged.
    std::filesystem::create_directories(APath.parent_path());
    std::ofstream f(APath, std::ios::binary | std::ios::app);
    f << AText;
}

// Runs the test in one time zone, given as a rule so no zone database is needed.
class TFixedZone {
public:
    // tzset makes the C library reread TZ after TScopedEnv sets it; without it, local-time
    // conversions would keep the previous zone.
    explicit TFixedZone(const char* ARule) : FEnv("TZ", ARule) { tzset(); }

private:
    // Declared before FEnv so it runs after FEnv has put the old zone back.
    struct TReset {
        // The second tzset reloads the restored TZ, so later tests do not keep converting in the
        // fixed zone.
        ~TReset() { tzset(); }
    } FReset;
    TScopedEnv FEnv;
};

// A POSIX TZ rule. CET is one hour east of UTC (POSIX writes that as -1), and CEST applies from
// the last Sunday of March to the last Sunday of October at 03:00.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace tsr::test
