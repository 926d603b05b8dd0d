// The extensions' rules without network or window: listing and texts, the prompt, server keys,
// .mcp.json configurations and the project file's add and remove.
#include "u_casefold.h"
#include "u_download.h"
#include "u_mcpregistry.h"
#include "u_skills.h"
#include "u_testenv.h"

#include <gtest/gtest.h>

using namespace tsr;
namespace fs = std::filesystem;
using J = TOrderedJson;

namespace {

// Builds ACount entries with slugs prefix-0, prefix-1, ... and titles "Title 0", ...; with the
// default prefix every slug contains "skill".
std::vector<TSkillEntry> Entries(int ACount, const std::string& APrefix = "skill") {
    std::vector<TSkillEntry> out;
    for (int i = 0; i < ACount; ++i) {
        TSkillEntry e;
        e.Slug = APrefix + "-" + std::to_string(i);
        e.Title = "Title " + std::to_string(i);
        out.push_back(e);
    }
    return out;
}

// Byte form of the installed mark, the same prefix the dialog test compares against.
const char* kCheck = "\xE2\x9C\x94 ";

} // namespace

TEST(ExtensionDownload, WaitLimitIsTheTransferLimitPlusFifteenSeconds) {
    // The wait limit in milliseconds is the transfer limit in seconds times 1000 plus 15000: 30
    // gives 45000, 90 gives 105000.
    EXPECT_EQ(DownloadWaitLimitMs(30), 45000);
    EXPECT_EQ(DownloadWaitLimitMs(90), 105000);
    EXPECT_EQ(DownloadFailedText(22), "Download failed (curl code 22).");
}

TEST(ExtensionDownload, UrlsJoinWithOneSlashAndCursorsAreEncoded) {
    // Trailing slashes on the base are dropped before joining, even two of them; the slug is
    // percent-encoded (space to %20) and in the cursor the /, :, & and = are encoded.
    EXPECT_EQ(CatalogUrl("https://h.example/"),
              "https://h.example/skills-core/marketplace/raw/branch/main/marketplace.json");
    EXPECT_EQ(SkillArchiveUrl("https://h.example", "web dev"),
              "https://h.example/api/v1/repos/skills-core/web%20dev/archive/main.zip");
    EXPECT_EQ(CatalogBrowseUrl("https://h.example//"), "https://h.example/explore/repos");
    EXPECT_EQ(RegistryPageUrl("https://r.example", ""), "https://r.example/v0/servers?limit=100");
    EXPECT_EQ(RegistryPageUrl("https://r.example/", "io.x/a:1.0&b=c"),
              "https://r.example/v0/servers?limit=100&cursor=io.x%2Fa%3A1.0%26b%3Dc");
}

TEST(SkillCatalogParse, MembersSlugsAndKinds) {
    std::vector<TSkillEntry> e;
    // Kept are only objects with a non-empty string slug without a slash; the number 7 and the
    // missing, empty, null and slashed slugs are dropped, and null members read as empty or false.
    ASSERT_TRUE(ParseCatalog(R"([{"name":"n","title":"T","slug":"s","collar":"white","version":"1",
        "computer_work":true,"repo":"r"}, 7, {"title":"no slug"}, {"slug":""}, {"slug":null},
        {"slug":"b","computer_work":null,"title":null}, {"slug":"../evil"}, {"slug":"a/b"}])",
                             e));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].Name, "n");
    EXPECT_EQ(e[0].Title, "T");
    EXPECT_EQ(e[0].Collar, "white");
    EXPECT_EQ(e[0].Version, "1");
    EXPECT_TRUE(e[0].ComputerWork);
    EXPECT_EQ(e[0].Repo, "r");
    EXPECT_EQ(e[1].Slug, "b");
    EXPECT_FALSE(e[1].ComputerWork);
    EXPECT_EQ(e[1].Title, "");

    // Not JSON, no usable entry or an empty array all return false, while a top-level object
    // instead of an array throws std::runtime_error.
    EXPECT_FALSE(ParseCatalog("<html>not json</html>", e));
    EXPECT_FALSE(ParseCatalog(R"([{"title":"a"},{"title":"b"}])", e));
    EXPECT_FALSE(ParseCatalog("[]", e));
    EXPECT_THROW(ParseCatalog(R"({"slug":"a"})", e), std::runtime_error);
}

TEST(SkillListing, FilterMatchesTitleOrSlugWithoutRegardToCase) {
    std::vector<TSkillEntry> all(4);
    all[0].Title = "Web Developer";
    all[0].Slug = "web";
    all[1].Title = "Writer";
    all[1].Slug = "tech-devops";
    all[2].Title = "Cook";
    all[2].Slug = "cook";
    all[3].Slug = "devnull"; // no title: the slug is shown
    // The filter is trimmed and matched without regard to case against title or slug: DEV hits
    // "Web Developer" by title, "Writer" by its slug tech-devops and devnull by slug, but not
    // Cook.
    const TSkillListing l = FilterSkills(all, "  DEV ", {});
    ASSERT_EQ(l.Texts, (std::vector<std::string>{"Web Developer", "Writer", "devnull"}));
    EXPECT_EQ(l.Kept[1].Slug, "tech-devops");
    EXPECT_EQ(l.Status, "3 entries");

    // Beyond ASCII as well.
    all[2].Title = "Z\u00fcrich Stra\u00dfenbau";
    // The title's U+00DF folds to "ss", so STRASSE in the filter matches it.
    const TSkillListing u = FilterSkills(all, "Z\u00dcRICH STRASSE", {});
    ASSERT_EQ(u.Kept.size(), 1u);
    EXPECT_EQ(u.Kept[0].Slug, "cook");
}

TEST(SkillListing, AtMostFiveHundredAndTheStatusSaysWhy) {
    struct TCase {
        int Count;
        const char* Filter;
        size_t Listed;
        const char* Status;
    } cases[] = {
        {700, "", 500, "500 entries"},
        {600, "skill", 500, "Many matches - refine the filter."},
        {499, "skill", 499, "499 entries"},
        {0, "", 0, "0 entries"},
    };
    // The list is capped at 500: without a filter the status is just the count, while a filter
    // with more than 500 matches asks to be refined; 499 stays under the cap.
    for (const TCase& c : cases) {
        const TSkillListing l = FilterSkills(Entries(c.Count), c.Filter, {});
        EXPECT_EQ(l.Kept.size(), c.Listed) << c.Count << " " << c.Filter;
        EXPECT_EQ(l.Texts.size(), c.Listed);
        EXPECT_EQ(l.Status, c.Status) << c.Count << " " << c.Filter;
    }
}

TEST(SkillListing, InstalledMarkIgnoresLetterCase) {
    std::vector<TSkillEntry> all = Entries(2);
    // Installed names are compared ignoring case, so SKILL-1 marks skill-1.
    const TSkillListing l = FilterSkills(all, "", {"SKILL-1"});
    EXPECT_EQ(l.Texts[0], "Title 0");
    EXPECT_EQ(l.Texts[1], std::string(kCheck) + "Title 1  (installed)");
    EXPECT_EQ(InstalledLabelText({}),
              "Installed: none (active after the next start/resume of the session)");
    EXPECT_EQ(InstalledLabelText({"a", "b"}), "Installed (2): a, b");
}

TEST(SkillPrompt, EscapedIntoOneLine) {
    struct TCase {
        const char* In;
        const char* Out;
    } cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"one\r\ntwo\nthree\rfour", "one\\ntwo\\nthree\\nfour"},
        {"\n\r", "\\n\\n"},
        {"tab\there", "tab here"},
        {"\\\"", "\\\\\\\""},
    };
    // Backslash and quote get a backslash; CRLF, LF and CR each become one backslash-n, so LF
    // followed by CR gives two; a tab becomes a space.
    for (const TCase& c : cases)
        EXPECT_EQ(EscapePromptText(c.In), c.Out) << c.In;
    // The project path is escaped the same way as the task, and the prompt ends up without any
    // line break.
    const std::string p = SkillPrompt("Write \"PDF\" reports\nweekly", "/home/u/My \"proj\"");
    EXPECT_EQ(
        p,
        "Please set up the capability I need for this project for the following task: "
        "\"Write \\\"PDF\\\" reports\\nweekly\". Project folder: \"/home/u/My \\\"proj\\\"\". "
        "First check .claude/skills/ for a suitable skill; if none exists, create or obtain one.");
    EXPECT_EQ(p.find('\n'), std::string::npos);
}

TEST(SkillFolders, ListRemoveAndCase) {
    test::TTempDir dir;
    const std::string project = dir.Path().string();
    EXPECT_TRUE(ListInstalledSkills(project).empty());
    // Both a project without .claude/skills and an empty project path list nothing.
    EXPECT_TRUE(ListInstalledSkills("").empty());
    fs::create_directories(dir / ".claude/skills/Beta");
    fs::create_directories(dir / ".claude/skills/alpha");
    // Only folders count: readme.txt is neither listed nor removed.
    test::WriteAll(dir / ".claude/skills/readme.txt", "x");
    EXPECT_EQ(ListInstalledSkills(project), (std::vector<std::string>{"Beta", "alpha"}));
    EXPECT_TRUE(IsInstalled(ListInstalledSkills(project), "beta"));
    std::string err;
    EXPECT_TRUE(RemoveSkill(project, "beta", err)) << err; // the folder carries another case
    // A name with no folder still succeeds, as there is nothing to remove.
    EXPECT_TRUE(RemoveSkill(project, "gone", err)) << err;
    // ".." is refused, so a removal cannot leave the skills folder.
    EXPECT_FALSE(RemoveSkill(project, "..", err));
    EXPECT_TRUE(fs::exists(dir / ".claude/skills/readme.txt"));
    EXPECT_EQ(ListInstalledSkills(project), (std::vector<std::string>{"alpha"}));
}

TEST(RegistryServerKey, Names) {
    struct TCase {
        const char* Name;
        const char* Key;
    } cases[] = {
        {"io.github.example/weather-mcp", "weather-mcp"},
        {"com.example/weather.api", "weather-api"},
        {"a.b.c", "a-b-c"},
        {"x/y/Under_score-9", "Under_score-9"},
        {"io.x/...", "---"},
        {"io.x/@ /", "server"},
        {"io.x/", "server"},
        {"", "server"},
        {"io.x/gr\xC3\xBC\xC3\x9F"
         "e",
         "gr--e"},
        // outside the BMP: two UTF-16 units, so two replaced characters
        {"io.github.x/\xF0\x9F\x8C\xA6"
         "a",
         "--a"},
        {"io.x/\xF0\x9F\x98\x80\xE2\x82\xAC\xF0\x9F\x98\x80", "-----"}, // U+1F600, euro sign, U+1F600
    };
    // The key is the part after the last slash, each character other than letters, digits, _ and -
    // replaced by "-", one per UTF-16 unit; when that part is empty the key is "server".
    for (const TCase& c : cases)
        EXPECT_EQ(ServerKey(c.Name), c.Key) << c.Name;
}

TEST(RegistryConfig, RemoteServers) {
    struct TCase {
        const char* Server;
        const char* Config;
    } cases[] = {
        {R"({"remotes":[{"type":"SSE","url":"https://a/sse"}]})",
         R"({"type":"sse","url":"https://a/sse"})"},
        {R"({"remotes":[{"type":"streamable-http","url":"https://a/mcp"}]})",
         R"({"type":"http","url":"https://a/mcp"})"},
        {R"({"remotes":[{"url":"https://a/mcp"}],"packages":[{"registryType":"npm","identifier":"p"}]})",
         R"({"type":"http","url":"https://a/mcp"})"},
        {R"({"remotes":[{"url":"u","headers":[{"name":"A","value":"1"},{"name":"","value":"2"},{"name":"B"},7]}]})",
         R"({"type":"http","url":"u","headers":{"A":"1"}})"},
        // a remote that is not an object counts as none: the package is used
        {R"({"remotes":["x"],"packages":[{"registryType":"npm","identifier":"p"}]})",
         R"({"command":"npx","args":["-y","p"]})"},
    };
    // The remote type is lowercased, streamable-http and a missing type become http, and a remote
    // object wins over packages; headers with no name or no value, and non-objects, are dropped.
    for (const TCase& c : cases) {
        std::string err;
        const auto config = BuildServerConfig(J::parse(c.Server), {}, {}, err);
        ASSERT_TRUE(config) << c.Server << ": " << err;
        EXPECT_EQ(config->dump(), J::parse(c.Config).dump()) << c.Server;
    }
}

TEST(RegistryConfig, PackagesAndRefusals) {
    struct TCase {
        const char* Server;
        const char* Config; // nullptr: refused with Error
        const char* Error;
    } cases[] = {
        {R"({"packages":[{"registryType":"npm","identifier":"pkg","version":"1.2.3"}]})",
         R"({"command":"npx","args":["-y","pkg@1.2.3"]})", ""},
        {R"({"packages":[{"registryType":"PyPI","identifier":"tool"}]})",
         R"({"command":"uvx","args":["tool"]})", ""},
        {R"({"packages":[{"registryType":"npm","identifier":"p","version":"2",
             "packageArguments":[{"name":"--port","value":"80"},{"value":"/dir"},{"name":"--flag"},{"name":"","value":""},"x"],
             "environmentVariables":[{"name":"A","value":"a"},{"name":"B"}]}]})",
         R"({"command":"npx","args":["-y","p@2","--port","80","/dir","--flag"],"env":{"A":"a"}})",
         ""},
        {R"({"packages":[{"registryType":"nuget","identifier":"Knapcode.SampleMcpServer"}]})",
         nullptr, "Package type \"nuget\" not supported yet (only npm / pypi)."},
        {R"({"remotes":[{"type":"sse"}]})", nullptr, "Remote server without URL."},
        {R"({"name":"x"})", nullptr,
         "Server has neither a remote endpoint nor an installable package."},
        {R"({"remotes":[],"packages":[]})", nullptr,
         "Server has neither a remote endpoint nor an installable package."},
    };
    // npm runs through npx -y with name@version, pypi through uvx, the registry type matched
    // ignoring case; arguments add name then value, skipping entries that have neither, and
    // variables without a value are left out.
    for (const TCase& c : cases) {
        std::string err;
        const auto config = BuildServerConfig(J::parse(c.Server), {}, {}, err);
        if (c.Config) {
            ASSERT_TRUE(config) << c.Server << ": " << err;
            EXPECT_EQ(config->dump(), J::parse(c.Config).dump()) << c.Server;
        } else {
            EXPECT_FALSE(config) << c.Server;
            EXPECT_EQ(err, c.Error);
        }
    }
}

TEST(RegistryConfig, CredentialsAreAskedForAndFilledIn) {
    const J remote = J::parse(R"({"remotes":[{"url":"https://a","headers":[
        {"name":"X-Key","description":"the key","isRequired":true,"isSecret":true},
        {"name":"X-Opt","value":"dflt","isRequired":true},
        {"name":"X-Plain","value":"p"},
        {"description":"nameless","isSecret":true}]}],
        "packages":[{"registryType":"npm","identifier":"p","environmentVariables":[{"name":"E","isSecret":true}]}]})");
    // Collected are the remote's named headers marked required or secret: X-Key and X-Opt; X-Plain
    // has neither flag, the nameless one is skipped, and the package variable is ignored because
    // the remote is used.
    const std::vector<TCredField> fields = CollectCredFields(remote);
    ASSERT_EQ(fields.size(), 2u); // the remote's headers, not the package's variables
    EXPECT_EQ(fields[0].Key, "X-Key");
    EXPECT_EQ(fields[0].Desc, "the key");
    EXPECT_TRUE(fields[0].Secret);
    EXPECT_EQ(fields[1].Key, "X-Opt");
    EXPECT_FALSE(fields[1].Secret);

    struct TCase {
        std::vector<std::string> Values;
        const char* Headers;
    } cases[] = {
        {{"s3cret", "mine"}, R"({"X-Key":"s3cret","X-Opt":"mine","X-Plain":"p"})"},
        {{"s3cret", ""},
         R"({"X-Key":"s3cret","X-Opt":"dflt","X-Plain":"p"})"}, // empty: registry default
        {{"", ""}, R"({"X-Opt":"dflt","X-Plain":"p"})"},        // required but empty: left out
        {{" padded ", ""}, R"({"X-Key":" padded ","X-Opt":"dflt","X-Plain":"p"})"}, // as typed
    };
    // Values pair with fields by index: an empty value keeps the registry default, or drops the
    // header when there is none; text is used as typed, without trimming.
    for (const TCase& c : cases) {
        std::string err;
        const auto config = BuildServerConfig(remote, fields, c.Values, err);
        ASSERT_TRUE(config) << err;
        EXPECT_EQ((*config)["headers"].dump(), J::parse(c.Headers).dump());
    }
    // Field names match the registry's without regard to case.
    std::string err;
    // The field is given as key, description and secret flag.
    const auto config = BuildServerConfig(remote, {{"x-key", "", true}}, {"v"}, err);
    EXPECT_EQ((*config)["headers"]["X-Key"], "v");

    const J pkg =
        J::parse(R"({"packages":[{"registryType":"pypi","identifier":"w","environmentVariables":[
        {"name":"API_KEY","isRequired":true,"isSecret":true},{"name":"UNITS","value":"celsius"}]}]})");
    // Without a remote the package's variables are collected: API_KEY only, as UNITS is neither
    // required nor secret.
    const auto f2 = CollectCredFields(pkg);
    ASSERT_EQ(f2.size(), 1u);
    const auto c2 = BuildServerConfig(pkg, f2, {"k"}, err);
    EXPECT_EQ((*c2)["env"].dump(), R"({"API_KEY":"k","UNITS":"celsius"})");
    // A variable with a value and neither flag asks nothing.
    EXPECT_TRUE(
        CollectCredFields(
            J::parse(R"({"packages":[{"environmentVariables":[{"name":"A","value":"1"}]}]})"))
            .empty());
}

TEST(RegistryListing, ParseFilterAndMarks) {
    std::vector<TMcpServer> s;
    ASSERT_TRUE(
        ParseServerList(R"([{"name":"io.a/alpha","title":"Alpha","description":"Does DB things"},
        {"title":"nameless"}, 5, {"name":"io.b/beta.x","description":"Gr\u00fc\u00dfe"}])",
                        s));
    // Entries without a name and non-objects are dropped; RawJson keeps each entry's own text,
    // escapes as written.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].RawJson, R"({"name":"io.b/beta.x","description":"Gr\u00fc\u00dfe"})");
    // An object instead of an array, or an array without any named entry, returns false.
    EXPECT_FALSE(ParseServerList("{}", s));
    EXPECT_FALSE(ParseServerList("[{\"title\":\"x\"}]", s));
    // Valid input; it refills s for the filter checks below.
    ParseServerList(R"([{"name":"io.a/alpha","title":"Alpha","description":"Does DB things"},
        {"name":"io.b/beta.x","description":"other"}])",
                    s);

    // Rows read "title   (name)", or the bare name without a title; the mark compares the name's
    // ServerKey, here beta-x, with the installed names ignoring case.
    const TMcpListing all = FilterServers(s, "", {"BETA-X"});
    EXPECT_EQ(all.Texts,
              (std::vector<std::string>{"Alpha   (io.a/alpha)",
                                        std::string(kCheck) + "io.b/beta.x  (installed)"}));
    EXPECT_EQ(all.Status, "2 entries");
    // The filter is trimmed and searched in description, name and title.
    EXPECT_EQ(FilterServers(s, " db ", {}).Texts.size(), 1u);  // description
    EXPECT_EQ(FilterServers(s, "IO.B", {}).Texts.size(), 1u);  // name
    EXPECT_EQ(FilterServers(s, "alpha", {}).Texts.size(), 1u); // title and name
    std::vector<TMcpServer> many(650, TMcpServer{"io.x/s", "", "", "{}"});
    // The 500-row cap holds for servers too: 650 entries list 500.
    EXPECT_EQ(FilterServers(many, "", {}).Status, "500 entries");
    EXPECT_EQ(McpInstalledLabelText({"a", "b"}), "Installed (2): a, b");
}

TEST(CaseFold, FullUnicodeFolding) {
    struct TCase {
        const char* In;
        const char* Out;
    } cases[] = {
        {"ABC xyz 09", "abc xyz 09"},
        {"Z\xC3\x9C"
         "RICH",
         "z\xC3\xBC"
         "rich"},                                          // U+00DC
        {"Stra\xC3\x9F"
         "e",
         "strasse"},                                       // U+00DF folds to two letters
        {"\xC4\x80\xC4\x81", "\xC4\x81\xC4\x81"},           // U+0100 folds, U+0101 stays
        {"\xCE\x9F\xCE\xA3\xCF\x82", "\xCE\xBF\xCF\x83\xCF\x83"}, // final sigma as sigma
        {"\xE2\x84\xAA", "k"},                            // Kelvin sign
        {"\xEF\xAC\x97", "\xD5\xB4\xD5\xAD"},               // U+FB17, the last multiple fold
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},           // U+10400, outside the BMP
        {"\xF0\x9E\xA4\xA1", "\xF0\x9E\xA5\x83"},           // U+1E921, the last fold of all
        {"\xF0\x9F\x8C\xA6", "\xF0\x9F\x8C\xA6"},           // no case: unchanged
        // not UTF-8: kept byte for byte, the letters around still folded
        {"A\xFF" "B\xC3" "C\xC0\x80" "D\xED\xA0\x80", "a\xFF" "b\xC3" "c\xC0\x80" "d\xED\xA0\x80"},
        {"\xF0\x90\x90", "\xF0\x90\x90"}, // cut short at the end
    };
    // Full folding may turn one code point into several; invalid, overlong, surrogate-encoded and
    // cut-off UTF-8 is copied byte for byte.
    for (const TCase& c : cases)
        EXPECT_EQ(FoldCase(c.In), c.Out) << c.In;
}

TEST(RegistryListing, FilterIgnoresCaseBeyondAscii) {
    const std::vector<TMcpServer> s = {
        {"io.ch/transit", "Z\xC3\xBC" "rich Transit", "", "{}"},
        {"io.de/roads", "", "Stra\xC3\x9F" "en und Wege", "{}"},
        {"io.gr/weather", "\xCE\x9A\xCE\xB1\xCE\xB9\xCF\x81\xCF\x8C\xCF\x82", "", "{}"}, // Καιρός
        {"io.x/\xF0\x90\x90\x80", "", "", "{}"}, // U+10400
    };
    struct TCase {
        const char* Filter;
        std::vector<std::string> Names;
    } cases[] = {
        {"Z\xC3\x9C" "RICH", {"io.ch/transit"}},
        {"z\xC3\xBC" "rich", {"io.ch/transit"}},
        {" STRASSEN ", {"io.de/roads"}},
        {"\xCE\x9A\xCE\x91\xCE\x99\xCE\xA1\xCE\x8C\xCE\xA3", {"io.gr/weather"}}, // ΚΑΙΡΌΣ
        {"\xF0\x90\x90\xA8", {"io.x/\xF0\x90\x90\x80"}},
        {"zurich", {}}, // folding is not accent stripping
    };
    for (const TCase& c : cases) {
        std::vector<std::string> names;
        for (const TMcpServer& kept : FilterServers(s, c.Filter, {}).Kept)
            names.push_back(kept.Name);
        EXPECT_EQ(names, c.Names) << c.Filter;
    }
}

TEST(RegistryProjectFile, AddKeepsTheRestAndReAddMovesToTheEnd) {
    test::TTempDir dir;
    const std::string project = dir.Path().string();
    test::WriteAll(
        dir / ".mcp.json",
        R"({"zeta":1,"mcpServers":{"one":{"command":"a"},"two":{"url":"u"}},"alpha":[true]})");
    std::string err;
    // Adding an existing key takes it out and appends it, so "one" ends after "two" with its new
    // configuration.
    ASSERT_TRUE(AddProjectServer(project, "one", J::parse(R"({"type":"http","url":"x"})"), err))
        << err;
    EXPECT_EQ(ListProjectServers(project), (std::vector<std::string>{"two", "one"}));
    const std::string text = test::ReadAll(dir / ".mcp.json");
    // Written with a byte-order mark and two-space indent, the top-level keys in their original
    // order with zeta first.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF{\n  \"zeta\": 1,\n  \"mcpServers\": {\n    \"two\"", 0), 0u)
        << text;
    const J doc = J::parse(text.substr(3));
    EXPECT_EQ(doc["alpha"].dump(), "[true]");
    EXPECT_EQ(doc["mcpServers"]["one"].dump(), R"({"type":"http","url":"x"})");
    // IsConfigured matches without regard to case.
    EXPECT_TRUE(IsConfigured(ListProjectServers(project), "ONE"));

    // Removing leaves the other top-level keys alone.
    ASSERT_TRUE(RemoveProjectServer(project, "two", err)) << err;
    EXPECT_EQ(ListProjectServers(project), (std::vector<std::string>{"one"}));
    EXPECT_EQ(J::parse(test::ReadAll(dir / ".mcp.json").substr(3))["zeta"], 1);
}

TEST(RegistryProjectFile, MissingAndBrokenFiles) {
    test::TTempDir dir;
    const std::string project = dir.Path().string();
    std::string err;
    EXPECT_TRUE(ListProjectServers(project).empty());
    // Removing from a missing file succeeds and creates no file; the add after it creates one.
    EXPECT_TRUE(RemoveProjectServer(project, "x", err)); // no file: nothing to remove
    EXPECT_FALSE(fs::exists(dir / ".mcp.json"));
    ASSERT_TRUE(AddProjectServer(project, "x", J::parse(R"({"command":"npx"})"), err)) << err;
    EXPECT_EQ(ListProjectServers(project), (std::vector<std::string>{"x"}));

    // Files that are not a JSON object (or whose servers are no object) stay as they are.
    for (const char* broken : {"{ not json", "[1,2]", "\"text\"", R"({"mcpServers":[1]})"}) {
        // Each broken file is left byte for byte by list, add and remove; remove is not checked
        // for the array-valued mcpServers case.
        test::WriteAll(dir / ".mcp.json", broken);
        EXPECT_TRUE(ListProjectServers(project).empty()) << broken;
        EXPECT_FALSE(AddProjectServer(project, "x", J::parse(R"({"command":"npx"})"), err))
            << broken;
        EXPECT_EQ(err, ".mcp.json invalid.") << broken;
        if (std::string(broken) != R"({"mcpServers":[1]})") {
            EXPECT_FALSE(RemoveProjectServer(project, "x", err)) << broken;
            EXPECT_EQ(err, ".mcp.json invalid.");
        }
        EXPECT_EQ(test::ReadAll(dir / ".mcp.json"), broken);
    }
    // A byte-order mark in front is read like any other file.
    test::WriteAll(dir / ".mcp.json", "\xEF\xBB\xBF{\"mcpServers\":{\"k\":{}}}");
    // The byte-order mark is skipped before parsing.
    EXPECT_EQ(ListProjectServers(project), (std::vector<std::string>{"k"}));
}

TEST(RegistryProjectFile, AnEntryDifferingOnlyInCaseIsTheSameServer) {
    test::TTempDir dir;
    const std::string project = dir.Path().string();
    const fs::path file = dir / ".mcp.json";
    std::string err;
    test::WriteAll(file, R"({"mcpServers":{"Weather-Remote":{"url":"old"},"mine":{}}})");
    const auto keys = ListProjectServers(project);
    ASSERT_TRUE(IsConfigured(keys, "weather-remote"));
    // StoredServerKey gives the spelling used in the file for a match that ignores case.
    EXPECT_EQ(StoredServerKey(keys, "weather-remote"), "Weather-Remote");

    // Adding replaces it (moved to the end, the user's spelling kept) instead of adding a twin.
    ASSERT_TRUE(AddProjectServer(project, "weather-remote", J::parse(R"({"url":"new"})"), err))
        << err;
    EXPECT_EQ(ListProjectServers(project), (std::vector<std::string>{"mine", "Weather-Remote"}));
    EXPECT_EQ(J::parse(test::ReadAll(file).substr(3))["mcpServers"]["Weather-Remote"]["url"],
              "new");
    // Removing takes the entry the mark found.
    ASSERT_TRUE(RemoveProjectServer(project, "weather-remote", err)) << err;
    EXPECT_EQ(ListProjectServers(project), (std::vector<std::string>{"mine"}));

    // With twins already there, the exact spelling is the one meant.
    test::WriteAll(file, R"({"mcpServers":{"a":{},"A":{}}})");
    // With both a and A present the exact spelling is taken first: removing A leaves a, and adding
    // a replaces a without making a twin.
    ASSERT_TRUE(RemoveProjectServer(project, "A", err)) << err;
    EXPECT_EQ(ListProjectServers(project), (std::vector<std::string>{"a"}));
    ASSERT_TRUE(AddProjectServer(project, "a", J::parse(R"({"url":"x"})"), err)) << err;
    EXPECT_EQ(ListProjectServers(project), (std::vector<std::string>{"a"}));
}

TEST(RegistryProjectFile, ALinkedFileIsWrittenThroughToItsTarget) {
    test::TTempDir dir;
    const fs::path project = dir / "project";
    const fs::path dotfiles = dir / "dotfiles";
    fs::create_directories(project);
    fs::create_directories(dotfiles / "mcp");
    const fs::path target = dotfiles / "mcp" / "shared.json";
    test::WriteAll(target, R"({"mcpServers":{"mine":{}}})");
    // The mode 0600 must survive the rewrite, so the writer keeps the target's permissions.
    fs::permissions(target, fs::perms(0600));
    // A relative link to a link: both are followed, each from its own folder.
    fs::create_symlink("mcp/shared.json", dotfiles / "current.json");
    fs::create_symlink("../dotfiles/current.json", project / ".mcp.json");
    std::string err;
    // Add writes through both links into shared.json; the links stay links with their targets
    // unchanged.
    ASSERT_TRUE(AddProjectServer(project.string(), "x", J::parse(R"({"command":"npx"})"), err))
        << err;
    EXPECT_TRUE(fs::is_symlink(project / ".mcp.json"));
    EXPECT_EQ(fs::read_symlink(project / ".mcp.json"), "../dotfiles/current.json");
    EXPECT_TRUE(fs::is_symlink(dotfiles / "current.json"));
    EXPECT_EQ(ListProjectServers(project.string()), (std::vector<std::string>{"mine", "x"}));
    EXPECT_EQ(J::parse(test::ReadAll(target).substr(3))["mcpServers"]["x"]["command"], "npx");
    // The rewritten target keeps its 0600 mode.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
    ASSERT_TRUE(RemoveProjectServer(project.string(), "mine", err)) << err;
    EXPECT_TRUE(fs::is_symlink(project / ".mcp.json"));
    EXPECT_EQ(ListProjectServers(project.string()), (std::vector<std::string>{"x"}));
    // No temporaries left behind in either folder.
    for (const fs::path& folder : {project, dotfiles / "mcp"})
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_TRUE(e.path().filename() == ".mcp.json" || e.path() == target) << e.path();

    // A link to nothing: refused with the reason, the link left pointing where it did.
    fs::remove(project / ".mcp.json");
    fs::create_symlink(dotfiles / "gone.json", project / ".mcp.json");
    // The dangling link is refused with the full path of its target, and no target file is
    // created.
    EXPECT_FALSE(AddProjectServer(project.string(), "x", J::parse(R"({"command":"npx"})"), err));
    EXPECT_EQ(err, ".mcp.json is a link to " + (dotfiles / "gone.json").string() +
                       ", which does not exist.");
    EXPECT_TRUE(fs::is_symlink(project / ".mcp.json"));
    EXPECT_EQ(fs::read_symlink(project / ".mcp.json"), dotfiles / "gone.json");
    EXPECT_FALSE(fs::exists(dotfiles / "gone.json"));
    // A loop of links is refused the same way rather than followed for ever.
    fs::remove(project / ".mcp.json");
    fs::create_symlink(".mcp.json", project / ".mcp.json");
    // A link that points at itself is refused with this message rather than followed.
    EXPECT_FALSE(AddProjectServer(project.string(), "x", J::parse(R"({"command":"npx"})"), err));
    EXPECT_EQ(err, ".mcp.json: too many levels of symbolic links.");
    EXPECT_TRUE(fs::is_symlink(project / ".mcp.json"));
}
