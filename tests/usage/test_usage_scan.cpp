// The fast paths of a refresh give the same figures as the plain ones: the walk that passes
// over tool results agrees with the complete parse of a line, files read on several threads
// give the same tracker as files read one after the other, and the walk that passes over
// unchanged files gives the same tracker as a plain listing and plain reads.
#include "usage_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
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
    // Long texts are passed over several bytes at a time: each byte that needs a look, at
    // every place within such a stretch, in a text that goes into the id.
    for (const std::string& special : std::vector<std::string>{"\\\"", "\\\\", "\\u0041", "\x01", "\x1f", "\x7f", "\xC3\xA9",
                                      "\xFF", "\"", std::string(1, '\0')})
        for (std::size_t at = 0; at <= 17; ++at) {
            std::string text(24, 'a');
            text.insert(at, special);
            ExpectSameAsFullParse(head + "\"" + text + R"(","usage":{"output_tokens":5}},"requestId":"r"})");
        }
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

// The plain way to the same files: std::filesystem lists them (no file identity, write
// times to the millisecond) and a stream reads them, through the interface's default walk
// and default buffer reads. Counts what it opens.
class TPlainFileSystem : public IUsageFileSystem {
public:
    std::vector<TUsageLogFile> ListLogFiles(const fs::path& AFolder) override {
        std::vector<TUsageLogFile> result;
        std::vector<fs::path> folders;
        for (const auto& d : fs::directory_iterator(AFolder))
            if (d.is_directory())
                folders.push_back(d.path());
        std::sort(folders.begin(), folders.end());
        for (const auto& folder : folders) {
            std::vector<fs::path> files;
            for (const auto& f : fs::directory_iterator(folder))
                if (f.is_regular_file() && f.path().extension() == ".jsonl")
                    files.push_back(f.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files)
                result.push_back({f, static_cast<std::int64_t>(fs::file_size(f)),
                                  std::chrono::time_point_cast<std::chrono::milliseconds>(
                                      std::chrono::file_clock::to_sys(fs::last_write_time(f)))});
        }
        return result;
    }
    std::unique_ptr<IUsageOpenFile> Open(const fs::path& APath) override {
        struct TStreamFile : IUsageOpenFile {
            std::ifstream In;
            std::int64_t Size() override {
                In.clear();
                In.seekg(0, std::ios::end);
                return static_cast<std::int64_t>(In.tellg());
            }
            std::string Read(std::int64_t AOffset, std::int64_t ACount) override {
                std::string buf(static_cast<std::size_t>(ACount), '\0');
                In.clear();
                In.seekg(AOffset);
                In.read(buf.data(), ACount);
                buf.resize(static_cast<std::size_t>(In.gcount()));
                return buf;
            }
        };
        ++Opened;
        auto f = std::make_unique<TStreamFile>();
        f->In.open(APath, std::ios::binary);
        if (!f->In)
            throw std::runtime_error("cannot open");
        return f;
    }
    int Opened = 0;
};

// A tree that changes between refreshes in every way a log can: replies copied across files
// and folders, lines of the wrong shape, an unfinished last line, growth, a file cut short
// and written anew, one replaced by another of the same size, a new folder.
TEST(UsageScanWalk, PassingOverUnchangedFilesGivesTheFiguresOfAPlainListing) {
    test::TTempDir dir;
    const fs::path root = dir / "projects";
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now());
    const auto ts = [&](int AMinutesAgo) {
        return FormatIso8601Local(now - std::chrono::minutes(AMinutesAgo));
    };
    const auto reply = [&](int AAgo, int AId, long AOut) {
        const std::string id = "msg_" + std::to_string(AId);
        return AssistantLine(ts(AAgo), id, "req_" + id, 10, AOut, 100, 1000) + "\n";
    };
    const fs::path a = root / "-w-a" / "one.jsonl", b = root / "-w-a" / "two.jsonl",
                   c = root / "-w-b" / "three.jsonl", d = root / "-w-c" / "four.jsonl";
    test::AppendText(a, PromptLine(ts(200)) + "\n" + reply(200, 1, 5) + reply(199, 1, 50) +
                            "{\"type\":\"assistant\",\"message\":\n" + ToolResultLine(ts(198)) +
                            "\n" + reply(190, 2, 7));
    test::AppendText(b, reply(180, 1, 20) + R"({"type":"assistant","timestamp":")" + ts(170) +
                            R"(","message":{"usage":{"input_tokens":"lots"}}})" + "\n" +
                            PromptLine(ts(160)) + "\n" + reply(150, 3, 1).substr(0, 40));
    test::AppendText(c, reply(140, 3, 9) + PromptLine(ts(130)) + "\n");

    TUsageTrackerOptions fast;
    fast.ProjectsFolders = [&] { return std::vector<fs::path>{root}; };
    fast.ReadThreads = 1;
    TUsageTrackerOptions plain = fast;
    auto plainFs = std::make_shared<TPlainFileSystem>();
    plain.FileSystem = plainFs;
    TUsageTracker fastTracker(fast), plainTracker(plain);

    int entries = 0;
    const auto expectSame = [&](const char* AStep) {
        SCOPED_TRACE(AStep);
        fastTracker.Refresh();
        plainTracker.Refresh();
        for (const auto& file : {a, b, c, d}) {
            const auto x = fastTracker.EntriesOf(file), y = plainTracker.EntriesOf(file);
            ASSERT_EQ(x.size(), y.size()) << file;
            for (std::size_t i = 0; i < x.size(); ++i) {
                EXPECT_EQ(x[i].Time, y[i].Time);
                EXPECT_EQ(x[i].Tokens, y[i].Tokens);
                EXPECT_EQ(x[i].IsPrompt, y[i].IsPrompt);
                EXPECT_EQ(x[i].Counted, y[i].Counted);
            }
            entries += static_cast<int>(x.size());
        }
        EXPECT_EQ(fastTracker.BlockStats(now), plainTracker.BlockStats(now));
        for (const char* w : {"/w/a", "/w/b", "/w/c"})
            EXPECT_EQ(fastTracker.SessionStats(w, TUsageTime{}),
                      plainTracker.SessionStats(w, TUsageTime{}));
        const auto &x = fastTracker.LastRefreshStats(), &y = plainTracker.LastRefreshStats();
        EXPECT_EQ(x.FilesListed, y.FilesListed);
        EXPECT_EQ(x.EntriesAdded, y.EntriesAdded);
        EXPECT_EQ(x.LinesParsed, y.LinesParsed);
        EXPECT_EQ(x.LinesBroken, y.LinesBroken);
    };
    expectSame("first refresh");
    EXPECT_EQ(fastTracker.LastRefreshStats().LinesBroken, 1); // the line not JSON is ignored
    expectSame("nothing changed");

    // Growth: the unfinished line ends, a larger copy of a reply arrives in another folder.
    test::AppendText(b, reply(150, 3, 1).substr(40) + reply(120, 4, 3));
    test::AppendText(c, reply(110, 1, 900));
    expectSame("files grew");

    // Cut short and written anew (smaller): read from the start again. Replaced by a file of
    // the same size: nothing new to either.
    const std::string aText = test::ReadAll(a);
    fs::remove(a);
    test::AppendText(a, reply(100, 5, 2));
    std::string cText = test::ReadAll(c);
    std::reverse(cText.begin(), cText.end());
    fs::remove(c);
    test::WriteAll(c, cText);
    expectSame("rewritten");

    test::AppendText(d, reply(90, 2, 70) + PromptLine(ts(80)) + "\n");
    expectSame("a new folder");
    expectSame("nothing changed again");
    EXPECT_GT(entries, 40);
    EXPECT_GT(aText.size(), 0u);
}

// A refresh that finds nothing new opens nothing, not even a log whose last line is still
// being written (Claude Code appends a reply in pieces); the line is read once it ends.
TEST(UsageScanWalk, AnUnchangedLogWithAnUnfinishedLineIsNotOpenedAgain) {
    test::TTempDir dir;
    const std::string now = FormatIso8601Local(
        std::chrono::time_point_cast<std::chrono::milliseconds>(TUsageClock::now()));
    const std::string line = AssistantLine(now, "msg_1", "req_1", 3, 4);
    const fs::path log = dir / "projects" / "-w" / "s.jsonl";
    test::AppendText(log, PromptLine(now) + "\n" + line.substr(0, 30));
    for (auto fileSystem : {RealUsageFileSystem(), std::shared_ptr<IUsageFileSystem>(
                                                       std::make_shared<TPlainFileSystem>())}) {
        TUsageTrackerOptions o;
        o.ProjectsFolders = [&] { return std::vector<fs::path>{dir / "projects"}; };
        o.FileSystem = fileSystem;
        TUsageTracker tracker(o);
        tracker.Refresh();
        EXPECT_EQ(tracker.LastRefreshStats().FilesOpened, 1);
        tracker.Refresh();
        EXPECT_EQ(tracker.LastRefreshStats().FilesOpened, 0);
        EXPECT_EQ(tracker.LastRefreshStats().BytesRead, 0);
    }
    test::AppendText(log, line.substr(30) + "\n");
    TUsageTrackerOptions o;
    o.ProjectsFolders = [&] { return std::vector<fs::path>{dir / "projects"}; };
    TUsageTracker tracker(o);
    tracker.Refresh();
    EXPECT_EQ(tracker.BlockStats().Tokens, 7);
}

} // namespace
} // namespace tsr
