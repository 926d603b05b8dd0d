// The fast paths of a refresh give the same figures as the plain ones: the walk that passes
// over tool results agrees with the complete parse of a line, and files read on several
// threads give the same tracker as files read one after the other.
#include "usage_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace tsr {
namespace {

namespace fs = std::filesystem;
using test::AssistantLine;
using test::PromptLine;
using test::ToolResultLine;
using TKind = TParsedUsageLine::TKind;

constexpr const char* kTs = "2025-03-10T08:10:00.250Z";

void ExpectSameAsFullParse(const std::string& ALine) {
    SCOPED_TRACE(ALine);
    const TParsedUsageLine fast = ParseUsageLine(ALine);
    const TParsedUsageLine full = ParseUsageLineFully(ALine);
    EXPECT_EQ(fast.Kind, full.Kind);
    EXPECT_EQ(fast.Entry.Time, full.Entry.Time);
    EXPECT_EQ(fast.Entry.Tokens, full.Entry.Tokens);
    EXPECT_EQ(fast.Entry.IsPrompt, full.Entry.IsPrompt);
    EXPECT_EQ(fast.ReplyKey, full.ReplyKey);
}

// Each of these lines looks like a tool result to a careless reader, or is one in a form a
// careless reader misses. Beside each the kind the complete parse gives, so the table also
// shows that every tricky case is still there.
TEST(UsageScan, PassingOverToolResultsNeverChangesWhatALineMeans) {
    const std::string tr = R"({"type":"tool_result","content":"x"})";
    const struct {
        std::string Line;
        TKind Kind;
    } cases[] = {
        {ToolResultLine(kTs), TKind::Ignored},
        {ToolResultLine(kTs, std::string(100000, 'y')), TKind::Ignored},
        // Claude Code's order: type before message, the result's members after its type.
        {R"({"parentUuid":"p","type":"user","message":{"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":"a \"quoted\" \\ path"}]},"timestamp":"2025-03-10T08:10:00Z","toolUseResult":{"stdout":"}]{[\"","x":[1,{"y":null}]}})",
         TKind::Ignored},
        // "tool_result" only inside a text, never as a part's type: a prompt.
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[{"type":"text","text":"{\"type\":\"tool_result\"}"}]}})",
         TKind::Entry},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":"\"type\":\"tool_result\""}})",
         TKind::Entry},
        // A tool result nested deeper than a part is not a part.
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[{"type":"text","more":)" + tr + "}]}}",
         TKind::Entry},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[[)" + tr + "]]}}",
         TKind::Entry},
        // The last of members of one name counts.
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[)" + tr + R"(],"content":"hi"}})",
         TKind::Entry},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":"hi","content":[)" + tr + "]}}",
         TKind::Ignored},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[)" + tr + R"(]},"message":{"content":"hi"}})",
         TKind::Entry},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[)" + tr + R"(]},"type":"assistant"})",
         TKind::Ignored},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"content":[)" + tr + R"(]},"type":"user"})",
         TKind::Ignored},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[{"type":"tool_result","type":"text"}]}})",
         TKind::Entry},
        // Names and values spelled with escapes mean the same.
        {R"({"typ\u0065":"user","type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"content":[)" + tr + "]}}",
         TKind::Ignored},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"id":"m","usage":{"output_tokens":5},"content":[)" + tr + R"(]},"typ\u0065":"user"})",
         TKind::Ignored},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[{"type":"tool\u005fresult"}]}})",
         TKind::Ignored},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[{"\u0074ype":"text","type":"tool_result"}]},"message":{"c\u006fntent":"hi"}})",
         TKind::Entry},
        {R"({"type":"us\u0065r","timestamp":"2025-03-10T08:10:00Z","message":{"role":"user","content":"hi"}})",
         TKind::Entry},
        // A key that ends in an escaped backslash, then the real end of the text.
        {R"({"a\\":"\\","type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[)" + tr + "]}}",
         TKind::Ignored},
        // A message that is not an object is broken, tool result or not.
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":[)" + tr + "]}",
         TKind::Broken},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":null})", TKind::Ignored},
        // Not JSON, or JSON that is not an object.
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[)" + tr + "]}",
         TKind::Ignored},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[)" + tr + "]}} x",
         TKind::Ignored},
        {R"([{"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":"hi"}}])",
         TKind::Ignored},
        // Type that is not text.
        {R"({"type":["user"],"timestamp":"2025-03-10T08:10:00Z","message":{"content":[)" + tr + "]}}",
         TKind::Ignored},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[{"type":1},)" + tr + "]}}",
         TKind::Ignored},
        // A tool result without a usable timestamp is still passed over; a prompt is broken.
        {R"({"type":"user","timestamp":"yesterday","message":{"content":[)" + tr + "]}}",
         TKind::Ignored},
        {R"({"type":"user","timestamp":"yesterday","message":{"content":[{"type":"text"}]}})",
         TKind::Broken},
        // Replies: members read as the parser goes, without a document.
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"id":"m","usage":{"output_tokens":5},"usage":{"input_tokens":7}},"requestId":"r"})",
         TKind::Entry},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"id":"m","usage":{"output_tokens":5}},"message":"x"})",
         TKind::Broken},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":"x","message":{"usage":{"output_tokens":5}}})",
         TKind::Entry},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":{"n":5}}}})",
         TKind::Broken},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":5,"output_tokens":null}}})",
         TKind::Entry},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":-0,"input_tokens":-9223372036854775809}}})",
         TKind::Broken},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":18446744073709551616}}})",
         TKind::Broken},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":1e400}}})",
         TKind::Ignored},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{"output_tokens":true}}})",
         TKind::Broken},
        // Members of the same names deeper down are not the reply's.
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"id":"m","content":[{"type":"x","usage":{"output_tokens":5},"id":"n"}],"usage":{"output_tokens":{"a":[{"output_tokens":1}]}}}})",
         TKind::Broken},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"content":{"usage":{"output_tokens":5}},"type":"user"}})",
         TKind::Ignored},
        {R"({"x":{"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"usage":{}}},"type":"assistant","timestamp":"","message":{"usage":{}}})",
         TKind::Ignored},
        {R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"id":1,"usage":{"output_tokens":5}},"requestId":["r"]})",
         TKind::Entry},
        {R"({"type":"user","timestamp":"2025-03-10T08:10:00Z","message":{"content":[{"type":"text","x":{"type":"tool_result"}}]}})",
         TKind::Entry},
        {PromptLine(kTs), TKind::Entry},
        {AssistantLine(kTs, "msg_1", "req_1", 10, 20, 300, 4000), TKind::Entry},
    };
    for (const auto& c : cases) {
        ExpectSameAsFullParse(c.Line);
        EXPECT_EQ(ParseUsageLineFully(c.Line).Kind, c.Kind) << c.Line;
    }
}

// Replies and prompts are read by our own reader, which must take exactly the lines the
// complete parse takes: each text below goes into a reply's id and, where it is a number,
// into a token count.
TEST(UsageScan, TheReplyReaderAcceptsWhatTheFullParseAccepts) {
    const std::string head = R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"id":)";
    const std::string strings[] = {
        R"("plain")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0041\u00e9\u20AC")",
        R"("\ud83d\ude00")", R"("\uD83D")", R"("\uDE00")", R"("\ud83d\u0041")", R"("\u12")",
        R"("\x")", "\"tab\there\"", "\"nul\\u0000\"", "\"del\x7f\"", "\"\xC3\xA9\"",
        "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
        "\"\xF0\x9F\x98\x80\"", "\"\xFF\"", "\"\xC3\"", "\"unterminated",
    };
    for (const auto& text : strings)
        ExpectSameAsFullParse(head + text + R"(,"usage":{"output_tokens":5}},"requestId":"r"})");
    const std::string numbers[] = {
        "0", "-0", "7", "01", "-01", "1.", ".5", "1.5", "1e3", "1E+3", "1e-400", "1e400",
        "-1e400", "+1", "-", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "9223372036854775807",
        "9223372036854775808", "1x", "tru", "true", "null", "nul", "[]", "{}", "[1,]",
        "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{\"a\":1 \"b\":2}", "\"5\"", " 5 ", "\t5\r\n",
    };
    for (const auto& n : numbers)
        ExpectSameAsFullParse(
            R"({"type":"assistant","timestamp":"2025-03-10T08:10:00Z","message":{"id":"m","usage":{"output_tokens":)" +
            n + R"(}}})");
    // Around the whole line: a byte order mark, trailing text, a second value.
    const std::string reply = AssistantLine(kTs, "msg_1", "req_1", 10, 20, 300, 4000);
    for (const std::string& line :
         {"\xEF\xBB\xBF" + reply, "\xEF\xBB" + reply, reply + " ", reply + " {}", reply + "x",
          reply + "\x01", reply.substr(0, reply.size() - 1), "[" + reply + "]", " " + reply,
          reply + std::string(3, '\0') + "junk", reply.substr(0, 20) + '\0' + reply.substr(20),
          std::string(1, '\0') + reply})
        ExpectSameAsFullParse(line);
}

// Every prefix of a tool result line: cut anywhere, it is never taken for something it is not.
TEST(UsageScan, ATruncatedToolResultMeansWhatTheFullParseSays) {
    const std::string line =
        R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":"a \"b\" \\"}]},"uuid":"u","timestamp":"2025-03-10T08:10:00Z"})";
    for (std::size_t n = 0; n <= line.size(); ++n)
        ExpectSameAsFullParse(line.substr(0, n));
}

// A log tree with replies copied across files (ties and larger copies), so which copy counts
// depends on the order the files are taken in.
class UsageScanTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(7);
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now());
        for (int f = 0; f < 24; ++f) {
            const fs::path file =
                FDir.Path() / "projects" / ("-w-p" + std::to_string(f % 5)) /
                ("s" + std::to_string(f) + ".jsonl");
            std::string text;
            // Files of very different sizes, so reading the largest first is another order.
            const int lines = 5 + static_cast<int>(rng() % 200);
            for (int l = 0; l < lines; ++l) {
                const auto t = now - std::chrono::minutes(rng() % 300);
                const std::string ts = FormatIso8601Local(t);
                switch (rng() % 4) {
                case 0:
                    text += PromptLine(ts);
                    break;
                case 1:
                    text += ToolResultLine(ts, std::string(rng() % 3000, 'r'));
                    break;
                default: {
                    // Few ids, so the same reply turns up in many files with equal and
                    // different totals.
                    const std::string id = "msg_" + std::to_string(rng() % 40);
                    text += AssistantLine(ts, id, "req_" + id, 10, rng() % 3, 100, 1000);
                }
                }
                text += "\n";
            }
            test::AppendText(file, text);
            FFiles.push_back(file);
        }
    }
    std::unique_ptr<TUsageTracker> Refreshed(int AThreads) {
        TUsageTrackerOptions o;
        o.ProjectsFolders = [this] { return std::vector<fs::path>{FDir.Path() / "projects"}; };
        o.ReadThreads = AThreads;
        auto t = std::make_unique<TUsageTracker>(o);
        t->Refresh();
        return t;
    }
    test::TTempDir FDir;
    std::vector<fs::path> FFiles;
};

void ExpectSameTracker(TUsageTracker& A, TUsageTracker& B, const std::vector<fs::path>& AFiles) {
    int entries = 0, notCounted = 0;
    for (const auto& file : AFiles) {
        SCOPED_TRACE(file.string());
        const auto a = A.EntriesOf(file);
        const auto b = B.EntriesOf(file);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].Time, b[i].Time);
            EXPECT_EQ(a[i].Tokens, b[i].Tokens);
            EXPECT_EQ(a[i].IsPrompt, b[i].IsPrompt);
            EXPECT_EQ(a[i].Counted, b[i].Counted);
            notCounted += a[i].Counted ? 0 : 1;
        }
        entries += static_cast<int>(a.size());
    }
    // The tree must exercise what it is meant to: many entries, many copies that lose.
    EXPECT_GT(entries, 1000);
    EXPECT_GT(notCounted, 100);
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now());
    EXPECT_EQ(A.BlockStats(now), B.BlockStats(now));
    for (int p = 0; p < 5; ++p)
        EXPECT_EQ(A.SessionStats("/w/p" + std::to_string(p), TUsageTime{}),
                  B.SessionStats("/w/p" + std::to_string(p), TUsageTime{}));
    EXPECT_EQ(A.LastRefreshStats().EntriesAdded, B.LastRefreshStats().EntriesAdded);
    EXPECT_EQ(A.LastRefreshStats().BytesRead, B.LastRefreshStats().BytesRead);
    EXPECT_EQ(A.LastRefreshStats().LinesParsed, B.LastRefreshStats().LinesParsed);
}

TEST_F(UsageScanTree, ReadingOnSeveralThreadsGivesTheSameTracker) {
    const auto one = Refreshed(1);
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        const auto many = Refreshed(threads);
        ExpectSameTracker(*one, *many, FFiles);
    }
}

TEST_F(UsageScanTree, GrowingFilesReadOnSeveralThreadsGiveTheSameTracker) {
    const auto one = Refreshed(1);
    const auto many = Refreshed(4);
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now());
    // Larger copies of known replies arrive in some files, in an order of their own.
    for (std::size_t f = 0; f < FFiles.size(); f += 3) {
        const std::string id = "msg_" + std::to_string(f % 40);
        test::AppendText(FFiles[f], AssistantLine(FormatIso8601Local(now),
                                                  id, "req_" + id, 10, 5 + f % 4, 100, 1000) +
                                        "\n");
    }
    one->Refresh();
    many->Refresh();
    ExpectSameTracker(*one, *many, FFiles);
}

} // namespace
} // namespace tsr
