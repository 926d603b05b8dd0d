// A small log tree with hand-counted figures for the usage history: two projects, a reply
// written twice, replies on both sides of local midnight in Central Europe, a session that
// runs into a second 5-hour block, and a model that has no price.
#pragma once

#include "usage_fixture.h"

#include <filesystem>
#include <string>

namespace tsr::test {

inline std::string ModelReply(const std::string& ATimestamp, const std::string& AId,
                              const std::string& AModel, long AInput, long AOutput,
                              long ACacheCreate, long ACacheRead) {
    nlohmann::json j = nlohmann::json::parse(
        AssistantLine(ATimestamp, AId, "req_" + AId, AInput, AOutput, ACacheCreate, ACacheRead));
    j["message"]["model"] = AModel;
    j["sessionId"] = "s";
    return j.dump();
}

inline constexpr const char* kSonnet = "claude-sonnet-4-20250514";
inline constexpr const char* kOpus = "claude-opus-4-20250514";
inline constexpr const char* kUnpriced = "claude-unknown-9";

// Writes the tree under AProjects ("<profile>/.claude/projects"). In Central Europe (UTC+1 in
// December), hand-counted:
//   2026-12-01: sonnet 10 in, 20 out, 30 cache write, 40 cache read (the reply written twice)
//   2026-12-02: opus 1/2/3/4 at 00:30 local, unpriced 100/200/0/0, sonnet 1000/500/0/2000
//               (in the session's second block) and 5/5/5/5 in project beta
//   session alpha/a1: 1111/722/33/2044 = 3910; session beta/b1: 5/5/5/5 = 20
// The first block starts at 23:00 local (the prompt's full hour) and ends at 04:00; the reply
// at 05:10 local opens the second, which holds 3500 + 20 tokens (the second from beta).
inline void WriteHistoryTree(const std::filesystem::path& AProjects) {
    const std::string reply1 = ModelReply("2026-12-01T22:30:00.000Z", "m1", kSonnet, 10, 20, 30, 40);
    AppendText(AProjects / "-home-u-alpha" / "a1.jsonl",
               PromptLine("2026-12-01T22:00:00.000Z") + "\n" + reply1 + "\n" + reply1 + "\n" +
                   ToolResultLine("2026-12-01T22:31:00.000Z") + "\n" +
                   ModelReply("2026-12-01T23:30:00.000Z", "m2", kOpus, 1, 2, 3, 4) + "\n" +
                   ModelReply("2026-12-02T01:00:00.000Z", "m3", kUnpriced, 100, 200, 0, 0) + "\n" +
                   ModelReply("2026-12-02T04:10:00.000Z", "m5", kSonnet, 1000, 500, 0, 2000) + "\n");
    AppendText(AProjects / "-home-u-beta" / "b1.jsonl",
               ModelReply("2026-12-02T04:20:00.000Z", "m4", kSonnet, 5, 5, 5, 5) + "\n");
}

} // namespace tsr::test
