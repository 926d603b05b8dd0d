// The MCP Registry list against a local registry that pages like the official one.
#include "u_fixtureservers.h"
#include "u_mcpregistry.h"
#include "u_testenv.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace tsr;
using namespace tsr::test;
namespace fs = std::filesystem;

namespace {

// Builds ACount registry entries through RegistryNumbered. With AEveryOld 0 every entry gets true;
// otherwise indices divisible by AEveryOld get false. Example: ACount 300 and AEveryOld 3 mark 0,
// 3, ..., 297 false, which is 100 entries, and leave 200 true.
std::vector<std::string> Numbered(int ACount, int AEveryOld = 0) {
    std::vector<std::string> out;
    for (int i = 0; i < ACount; ++i)
        out.push_back(RegistryNumbered(i, AEveryOld == 0 || i % AEveryOld != 0));
    return out;
}

} // namespace

TEST(RegistryList, ThreePagesAndOlderVersionsLeftOut) {
    // 300 entries served 100 per page, so a whole list takes three requests.
    TRegistryServer registry(Numbered(300), 100);
    TTempDir cache;
    std::vector<TMcpServer> s;
    std::string err;
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err)) << err;
    EXPECT_EQ(s.size(), 300u);
    // The first request carries an empty cursor, and each later one carries the cursor the
    // previous page handed back. Paging ends after the third page without a fourth request.
    EXPECT_EQ(registry.Cursors(), (std::vector<std::string>{"", "page:1", "page:2"}));
    EXPECT_EQ(s[299].Name, "io.example/server-299");
    // No intermediate file with the .page suffix stays next to the saved list once the list is
    // whole.
    EXPECT_FALSE(fs::exists(cache / "mcp-servers.json.page"));
    const std::string cached = ReadAll(cache / "mcp-servers.json");
    // rfind at position 0 is a prefix test: the saved file must start with the byte prefix
    // followed at once by a JSON array of objects.
    EXPECT_EQ(cached.rfind("\xEF\xBB\xBF[{", 0), 0u);

    // A second, empty cache folder, so the file saved by the first load cannot answer this one.
    TRegistryServer withOld(Numbered(300, 3), 100); // every third is an older version
    TTempDir cache2;
    ASSERT_TRUE(LoadServerList(withOld.Url(), cache2.Path(), s, err)) << err;
    // The 100 entries that Numbered marks false are dropped, leaving 200 of 300.
    EXPECT_EQ(s.size(), 200u);
}

TEST(RegistryList, FailureOnTheThirdPageKeepsTheFirstTwo) {
    TRegistryServer registry(Numbered(300), 100);
    // FailPage counts from zero: 2 is the third page (cursor page:2), which the note in a later
    // test reports as page 3.
    registry.FailPage(2);
    TTempDir cache;
    std::vector<TMcpServer> s;
    std::string err;
    // A failure after some pages still returns true with err empty and lists what arrived, 2 pages
    // of 100.
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err)) << err;
    EXPECT_EQ(s.size(), 200u);
    EXPECT_EQ(err, "");
}

// A list with a page missing is shown but never saved: neither as the day's list nor over the
// complete list saved before.
TEST(RegistryList, APartialListIsNotSaved) {
    TRegistryServer registry(Numbered(300), 100);
    registry.FailPage(2);
    TTempDir cache;
    const fs::path file = cache / "mcp-servers.json";
    std::vector<TMcpServer> s;
    std::string err;
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err)) << err;
    EXPECT_EQ(s.size(), 200u);
    EXPECT_FALSE(fs::exists(file));

    // The next load asks the registry again instead of settling for the part.
    registry.FailPage(-1);
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err)) << err;
    EXPECT_EQ(s.size(), 300u);
    const std::string whole = ReadAll(file);

    // Forced again while the third page fails: the part is listed with a note, the saved
    // whole list stays as it was (and stays fresh).
    registry.FailPage(2);
    // Recorded so the forced load below can be shown to leave the file alone, its time included.
    const auto written = fs::last_write_time(file);
    std::string note;
    // The fifth argument forces a download despite the fresh cache, and the note receives why the
    // list is partial.
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err, true, &note)) << err;
    EXPECT_EQ(s.size(), 200u);
    EXPECT_EQ(note, "incomplete: the registry failed on page 3 (Refresh to try again)");
    EXPECT_EQ(ReadAll(file), whole);
    EXPECT_EQ(fs::last_write_time(file), written);
    // Counting requests around the unforced load proves the 300 entries come from the saved file,
    // which the forced partial load left fresh.
    const int before = registry.PageRequests();
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err, false, &note)) << err;
    EXPECT_EQ(s.size(), 300u);
    EXPECT_EQ(note, "");
    EXPECT_EQ(registry.PageRequests(), before);
}

// A forced refresh skips the fresh cache; when the registry fails the saved list is still
// shown, with a note saying so.
TEST(RegistryList, ForcedRefreshKeepsTheCacheWhenTheRegistryFails) {
    // Three entries fit one page of 100, so a successful download costs exactly one request.
    TRegistryServer registry(Numbered(3), 100);
    TTempDir cache;
    const fs::path file = cache / "mcp-servers.json";
    // A just-written cache is fresh, so only the force flag makes this load reach the registry.
    WriteAll(file, "\xEF\xBB\xBF[{\"name\":\"io.cached/one\"}]");
    std::vector<TMcpServer> s;
    std::string err;
    // Preset so the check below shows that a successful forced load clears the note rather than
    // leaving it unchanged.
    std::string note = "stale";
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err, true, &note)) << err;
    EXPECT_EQ(registry.PageRequests(), 1);
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(note, "");

    // Rewritten because the previous forced load replaced the file with the three downloaded
    // entries.
    WriteAll(file, "\xEF\xBB\xBF[{\"name\":\"io.cached/one\"}]");
    // Failing page 0 means nothing arrives, so the saved single entry is the result. err stays
    // empty because the load succeeds, and the failure goes to the note.
    registry.FailPage(0);
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err, true, &note)) << err;
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].Name, "io.cached/one");
    EXPECT_EQ(err, "");
    EXPECT_EQ(note, "saved list, registry unavailable: Download failed (curl code 22).");
    EXPECT_TRUE(fs::exists(file));
}

// 1300 entries at 100 per page would need 13 requests. Loading stops after 12, keeping 1200.
TEST(RegistryList, PagingStopsAfterTwelvePages) {
    TRegistryServer registry(Numbered(1300), 100);
    TTempDir cache;
    std::vector<TMcpServer> s;
    std::string err;
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err)) << err;
    EXPECT_EQ(s.size(), 1200u);
    EXPECT_EQ(registry.PageRequests(), 12);
}

TEST(RegistryList, CacheAgeAndUnreachableRegistry) {
    TRegistryServer registry(Numbered(3), 100);
    TTempDir cache;
    const fs::path file = cache / "mcp-servers.json";
    // Each case ages the cached list by Hours and points the load either at the registry or at a
    // port nobody listens on. It states whether a page is fetched and which name comes first.
    struct TCase {
        int Hours;
        bool Reachable;
        bool Downloads;
        const char* FirstName;
    } cases[] = {
        {23, true, false, "io.cached/one"},
        {24, true, true, "io.example/server-0"},
        {24 * 7, false, false, "io.cached/one"},
    };
    for (const TCase& c : cases) {
        WriteAll(file, "\xEF\xBB\xBF[{\"name\":\"io.cached/one\"}]");
        // The extra minute puts the file just past the whole hour, so 24 hours reliably counts as
        // a day old while 23 hours stays under it.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(c.Hours) -
                                      std::chrono::minutes(1));
        const int before = registry.PageRequests();
        std::vector<TMcpServer> s;
        std::string err;
        // Even a week-old cache answers when the registry is unreachable, with err left empty.
        ASSERT_TRUE(LoadServerList(c.Reachable ? registry.Url() : "http://127.0.0.1:1",
                                   cache.Path(), s, err))
            << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(registry.PageRequests() - before, c.Downloads ? 1 : 0) << c.Hours;
        EXPECT_EQ(s.at(0).Name, c.FirstName) << c.Hours;
    }
    // With no saved list to fall back on, an unreachable registry makes the load return false with
    // err set.
    fs::remove(file);
    std::vector<TMcpServer> s;
    std::string err;
    EXPECT_FALSE(LoadServerList("http://127.0.0.1:1", cache.Path(), s, err));
    EXPECT_EQ(err, "Download failed (curl code 7).");
    // A registry that serves no entries counts as invalid, not as an empty list.
    TRegistryServer empty({}, 100);
    EXPECT_FALSE(LoadServerList(empty.Url(), cache.Path(), s, err));
    EXPECT_EQ(err, "Registry list empty or invalid.");
}

TEST(RegistryList, PublishedExampleShapesBecomeConfigurations) {
    // Five entries at two per page take three pages; the old version is dropped after loading.
    TRegistryServer registry({RegistryRemoteWithSecretHeader(), RegistryNpmPackage(),
                              RegistryOldVersion(), RegistryPypiPackage(), RegistryNugetPackage()},
                             2);
    TTempDir cache;
    std::vector<TMcpServer> s;
    std::string err;
    ASSERT_TRUE(LoadServerList(registry.Url(), cache.Path(), s, err)) << err;
    ASSERT_EQ(s.size(), 4u); // the old version is left out
    EXPECT_EQ(s[0].Name, "io.github.example/weather-remote");
    // Description holds the unescaped text, while RawJson keeps the escape sequence as the
    // registry sent it.
    EXPECT_EQ(s[0].Description, "Weather forecasts \xC3\xBC"
                                "ber HTTP");
    EXPECT_NE(s[0].RawJson.find("\\u00fc"), std::string::npos);

    // Index counts positions after the old version was dropped, so the nuget entry sits at 3.
    // Values answer the fields CollectCredFields finds, one per field. A null Config means
    // BuildServerConfig must fail with Error.
    struct TCase {
        size_t Index;
        const char* Key;
        std::vector<std::string> Values;
        const char* Config;
        const char* Error;
    } cases[] = {
        {0,
         "weather-remote",
         {"k-123"},
         R"({"type":"http","url":"https://mcp.example.com/mcp","headers":{"X-API-Key":"k-123","X-Region":"eu"}})",
         ""},
        {1,
         "filesystem",
         {},
         R"({"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem@1.0.2","/project"],"env":{"LOG_LEVEL":"info"}})",
         ""},
        {2,
         "weather-mcp",
         {"wk"},
         R"({"command":"uvx","args":["weather-mcp-server@0.5.0","--port","8080"],"env":{"WEATHER_API_KEY":"wk","WEATHER_UNITS":"celsius"}})",
         ""},
        {3,
         "Knapcode-SampleMcpServer",
         {},
         nullptr,
         "Package type \"nuget\" not supported yet (only npm / pypi)."},
    };
    for (const TCase& c : cases) {
        const TOrderedJson server = TOrderedJson::parse(s[c.Index].RawJson);
        // The key is taken from the registry name, e.g. io.github.example/weather-remote gives
        // weather-remote.
        EXPECT_EQ(ServerKey(s[c.Index].Name), c.Key);
        const auto fields = CollectCredFields(server);
        EXPECT_EQ(fields.size(), c.Values.size()) << c.Key;
        // For the remote entry the one value fills X-API-Key while X-Region keeps its published
        // value. For the pypi entry the value fills WEATHER_API_KEY.
        const auto config = BuildServerConfig(server, fields, c.Values, err);
        if (c.Config) {
            ASSERT_TRUE(config) << c.Key << ": " << err;
            // Both sides are dumped by the same type, so only content has to match, not the
            // literal's formatting.
            EXPECT_EQ(config->dump(), TOrderedJson::parse(c.Config).dump()) << c.Key;
        } else {
            EXPECT_FALSE(config);
            EXPECT_EQ(err, c.Error);
        }
    }
}
