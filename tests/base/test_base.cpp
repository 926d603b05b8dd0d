/*
 * Unit tests for the shared base helpers: encoding and text formatting, random identifiers,
 * crash-safe file replacement, a hand-pumped UI queue, liveness tokens, INI editing and run-time
 * library binding. Each test builds its own objects, and the file tests work inside a temporary
 * directory from u_testenv, so nothing outlives the test. Thread tests join their worker before
 * asserting. The queue tests pump from the test thread, which therefore plays the UI thread.
 */
#include "u_lazylib.h"
#include "u_base64.h"
#include "u_filewrite.h"
#include "u_ini.h"
#include "u_text.h"
#include "u_json.h"
#include "u_random.h"
#include "u_testenv.h"
#include "u_uiqueue.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

using namespace tsr;
namespace fs = std::filesystem;

// The vectors cover each padding case: one byte gives two equals signs, two bytes give one, and
// three give none. The zero byte followed by two high bytes reaches the '/' and '+' end of the
// alphabet.
TEST(Base64, RoundTripsAndMatchesKnownVectors) {
    const struct {
        std::string Plain, Encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foobar", "Zm9vYmFy"},
                 {std::string("\0\xff\xfe", 3), "AP/+"},
                 {std::string(100, 'x'), std::string()}};
    for (const auto& c : cases) {
        const std::string enc = Base64Encode(c.Plain);
        // The 100-byte case has no expected text, so it is only round-tripped and checked for line
        // breaks. The empty case is still compared, since empty input must give empty output.
        if (!c.Encoded.empty() || c.Plain.empty()) {
            EXPECT_EQ(enc, c.Encoded);
        }
        EXPECT_EQ(enc.find('\n'), std::string::npos) << "no line breaks, even for long input";
        EXPECT_EQ(Base64Decode(enc), c.Plain);
    }
}

TEST(Base64, DecodeRejectsMalformedText) {
    // Each string breaks one rule: short padding, data after padding, too much padding, a trailing
    // newline, an inner space, leading padding, or a second block after a padded one. Decoding
    // must return an empty optional for each of them.
    for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v\n", "Zm 9", "=Zm9", "Zm9v====", "Zg==Zg=="})
        EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
}

TEST(JsonText, KeepsOrderAndEscapesEverythingOutsidePrintableAscii) {
    TJson j;
    // Keys come out in insertion order, so zeta precedes alpha rather than being sorted.
    j["zeta"] = 1;
    j["alpha"] = "tab\there \x01 \xC3\xA4 \xE2\x9D\xAF \xF0\x9F\x98\x80 /";
    j["mid"] = TJson::array({true, nullptr});
    EXPECT_EQ(JsonText(j), "{\"zeta\":1,\"alpha\":\"tab\\there \\u0001 \\u00e4 \\u276f "
                           "\\ud83d\\ude00 /\",\"mid\":[true,null]}");
    // An indent argument of 2 switches to multi-line output with a space after the colon.
    EXPECT_EQ(JsonText(TJson{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

TEST(JsonText, InvalidUtf8DoesNotThrow) {
    // A lone lead byte with no continuation byte; the text must still come out, with every byte
    // below 0x80.
    TJson j = std::string("bad \xC3 end");
    std::string text;
    EXPECT_NO_THROW(text = JsonText(j));
    for (unsigned char c : text)
        EXPECT_LT(c, 0x80);
}

TEST(Random, GuidFormsAndUniqueness) {
    const TGuid g = NewGuid();
    // The token form is 32 lowercase hex digits. The dashed forms carry the version nibble 4 and a
    // variant digit of 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(GuidTokenHex(g), std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(GuidLower(g),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(std::regex_match(GuidUpper(g),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    // The three forms are one GUID written three ways.
    std::string lower = GuidLower(g);
    lower.erase(std::remove(lower.begin(), lower.end(), '-'), lower.end());
    EXPECT_EQ(lower, GuidTokenHex(g));
    std::set<std::string> seen;
    // GuidTokenHex without an argument makes a fresh GUID on each call; 1000 calls must give 1000
    // distinct strings.
    for (int i = 0; i < 1000; ++i)
        seen.insert(GuidTokenHex());
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(WriteFileAtomic, ReplacesWholeFileAndLeavesNoTemporaries) {
    test::TTempDir dir;
    const fs::path f = dir / "settings.ini";
    // The first text is longer than the second, so a write that did not replace the whole file
    // would leave its tail behind.
    WriteFileAtomic(f, "first version, rather long\n");
    WriteFileAtomic(f, "second");
    EXPECT_EQ(test::ReadAll(f), "second");
    // Only the target may remain; a leftover temporary would raise the count above 1.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomic, ModeIsExactAndKeptOnRewrite) {
    test::TTempDir dir;
    const fs::path f = dir / "secret.json";
    WriteFileAtomic(f, "token", 0600);
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // Only the permission bits are compared, so 0600 must be set exactly and not widened.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No mode is given this time, and the rewrite must keep the existing 0600.
    WriteFileAtomic(f, "token2");
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomic, FailureRaisesAndKeepsTheOldFile) {
    test::TTempDir dir;
    const fs::path f = dir / "data.csv";
    WriteFileAtomic(f, "precious");
    EXPECT_THROW(WriteFileAtomic(dir / "missing-folder" / "x", "y"), fs::filesystem_error);
    // A directory in the way of the rename: the write fails, the data stays.
    fs::create_directories(dir / "blocked" / "inner");
    // The target is a non-empty directory, so the final rename fails. The other file and the
    // directory's contents must stay untouched.
    EXPECT_THROW(WriteFileAtomic(dir / "blocked", "y"), fs::filesystem_error);
    EXPECT_EQ(test::ReadAll(f), "precious");
    EXPECT_TRUE(fs::is_directory(dir / "blocked" / "inner"));
}

TEST(ManualUiQueue, PostRunsInOrderOnlyWhenPumped) {
    TManualUiQueue q;
    std::vector<int> order;
    std::thread t([&] {
        // Posting from another thread must run nothing; only Pump on this thread runs callbacks,
        // in posting order.
        for (int i = 0; i < 100; ++i)
            q.Post([&order, i] { order.push_back(i); });
    });
    t.join();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(q.Pump(), 100);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(ManualUiQueue, InvokeRunsOnUiThreadAndCarriesExceptionsBack) {
    TManualUiQueue q;
    std::thread::id ranOn;
    bool threw = false;
    std::thread t([&] {
        // Invoke blocks the worker until this thread pumps, and it runs the callable on this
        // thread.
        q.Invoke([&] { ranOn = std::this_thread::get_id(); });
        try {
            q.Invoke([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()) == "boom";
        }
    });
    // Only this pumping lets the worker's Invoke calls finish; it stops when the predicate holds
    // or the 5000 limit is reached.
    EXPECT_TRUE(q.PumpUntil([&] { return threw; }, 5000));
    t.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(threw);
    // On the UI thread itself Invoke runs at once instead of deadlocking.
    bool direct = false;
    q.Invoke([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TEST(Liveness, TokenOutlivesOwnerAndReportsDeath) {
    std::shared_ptr<std::atomic<bool>> token;
    {
        TLiveness life;
        // The token is a shared pointer, so it stays valid after the owner is gone, and the
        // owner's destruction sets it to false.
        token = life.Token();
        EXPECT_TRUE(token->load());
    }
    EXPECT_FALSE(token->load());
}

TEST(IniDocument, ByteOrderMarkAndQuotedValues) {
    TIniDocument ini("\xEF\xBB\xBF[Usage]\r\nPlan=\"pro\"\r\n");
    EXPECT_EQ(ini.Get("Usage", "Plan"), "pro");
    ini.Set("UI", "VideoVolume", "5");
    // Text keeps the byte order mark, the quotes and CRLF, and appends the new section after a
    // blank CRLF line.
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[Usage]\r\nPlan=\"pro\"\r\n\r\n[UI]\r\nVideoVolume=5\r\n");
}

TEST(Text, TrimAndCompare) {
    // Control bytes such as \x01 are trimmed as well as spaces, tabs and line ends.
    EXPECT_EQ(TrimBlanks(" \t\x01 a b \r\n"), "a b");
    EXPECT_EQ(TrimBlanks("   "), "");
    EXPECT_TRUE(SameIgnoringCase("Usage", "uSAGE"));
    EXPECT_FALSE(SameIgnoringCase("Usage", "Usages"));
    // Only ASCII letters are lowered; the UTF-8 bytes of Ä are left as they are.
    EXPECT_EQ(AsciiLower("Max20 ÄB"), "max20 Äb");
}

// A library opened on first use binds its functions, and says why when it or a function is
// missing instead of failing later.
TEST(LazyLibrary, BindsWhatIsThereAndTellsWhatIsNot) {
    // libc.so.6 is the glibc runtime name, so this test expects a glibc system.
    TLazyLibrary libc("libc.so.6");
    ASSERT_TRUE(libc.Loaded()) << libc.Error();
    size_t (*length)(const char*) = nullptr;
    ASSERT_TRUE(libc.Bind(length, "strlen"));
    EXPECT_EQ(length("tessarine"), 9u);
    EXPECT_EQ(libc.Error(), "");
    int (*missing)() = nullptr;
    EXPECT_FALSE(libc.Bind(missing, "no_such_function_in_libc"));
    // A failed Bind writes null into the pointer and names the missing symbol in Error.
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(libc.Error().find("no_such_function_in_libc"), std::string::npos) << libc.Error();

    TLazyLibrary gone("libtessarine-no-such-library.so.1");
    EXPECT_FALSE(gone.Loaded());
    EXPECT_NE(gone.Error().find("libtessarine-no-such-library.so.1"), std::string::npos) << gone.Error();
    // Binding on a library that did not load fails and resets length to null, although it still
    // held strlen from the earlier Bind.
    EXPECT_FALSE(gone.Bind(length, "strlen"));
    EXPECT_EQ(length, nullptr);
}
