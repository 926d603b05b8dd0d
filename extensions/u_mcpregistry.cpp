/*
 * Reads the MCP Registry and edits a project's .mcp.json. LoadServerList pages through /v0/servers
 * and keeps each latest entry's "server" object as compact JSON. It joins them into one array and
 * caches that for a day only when every page arrived; when a fetch fails it falls back to the
 * cache. CollectCredFields and BuildServerConfig turn a server's first remote or first package
 * into the fields to ask for and the config to store, and ServerKey derives the key it is stored
 * under. Add and Remove match keys ignoring case through StoredServerKey and write the file back
 * atomically, through any symbolic link, with a BOM.
 */
#include "u_mcpregistry.h"

#include "u_casefold.h"
#include "u_download.h"
#include "u_extcache.h"
#include "u_filewrite.h"
#include "u_text.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tsr {

namespace fs = std::filesystem;
using extcache::Exists;
using extcache::ParseCached;
using extcache::StripBom;
using extcache::YoungerThanADay;
using J = TOrderedJson;

namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kInvalidMcpJson = ".mcp.json invalid.";
constexpr const char* kEmptyList = "Registry list empty or invalid.";
// This caps the rows FilterServers returns.
constexpr size_t kMaxListed = 500;
// The kernel's own limit for links followed in one path lookup.
constexpr int kMaxLinkHops = 40;

// Text returns empty for a non-object, a missing member or a non-string value, and callers treat
// empty as absent.
std::string Text(const J& AObj, const char* AName) {
    if (!AObj.is_object())
        return {};
    const auto it = AObj.find(AName);
    return it != AObj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; a string "true" or a number does not.
bool True(const J& AObj, const char* AName) {
    const auto it = AObj.find(AName);
    return it != AObj.end() && it->is_boolean() && it->get<bool>();
}

// The pointer points into AObj and is valid only as long as AObj is.
const J* Member(const J& AObj, const char* AName) {
    if (!AObj.is_object())
        return nullptr;
    const auto it = AObj.find(AName);
    return it == AObj.end() ? nullptr : &*it;
}

// An entry is kept unless the registry marks it as not the latest version of its server.
bool IsLatest(const J& AEntry) {
    const J* meta = Member(AEntry, "_meta");
    const J* official = meta ? Member(*meta, "io.modelcontextprotocol.registry/official") : nullptr;
    // With no "_meta", no official block, or an official block that is not an object, the entry is
    // kept.
    if (!official || !official->is_object())
        return true;
    const auto it = official->find("isLatest");
    // Only an explicit boolean false for isLatest drops the entry.
    return it == official->end() || !it->is_boolean() || it->get<bool>();
}

// The typed value for a name (any letter case), else the registry's default.
std::string ValueFor(const J& AItem, const std::vector<TCredField>& AFields,
                     const std::vector<std::string>& AValues) {
    const std::string name = Text(AItem, "name");
    // Fields and values pair by index and the loop stops at the shorter list; an empty typed value
    // falls through to the registry's "value".
    for (size_t i = 0; i < AFields.size() && i < AValues.size(); ++i)
        if (SameIgnoringCase(AFields[i].Key, name) && !AValues[i].empty())
            return AValues[i];
    return Text(AItem, "value");
}

// name -> value for every element with a name and a value; nothing when none has both.
std::optional<J> NameValues(const J* AArray, const std::vector<TCredField>& AFields,
                            const std::vector<std::string>& AValues) {
    // Example: headers [{"name":"Authorization"}] with a typed "Bearer x" give
    // {"Authorization":"Bearer x"}. An element with neither a typed value nor a default is
    // dropped.
    J out = J::object();
    if (AArray && AArray->is_array())
        for (const J& item : *AArray) {
            if (!item.is_object())
                continue;
            const std::string name = Text(item, "name");
            const std::string value = ValueFor(item, AFields, AValues);
            if (!name.empty() && !value.empty())
                out[name] = value;
        }
    // Returning nothing lets the caller leave "headers" or "env" out of the config entirely.
    if (out.empty())
        return std::nullopt;
    return out;
}

enum class TRead { Missing, Object, Invalid };

TRead ReadMcpJson(const std::string& AProjectDir, J& ADoc) {
    const fs::path file = McpJsonPath(AProjectDir);
    // Missing is kept apart from Invalid: adding creates a missing file but refuses an invalid
    // one.
    if (!Exists(file))
        return TRead::Missing;
    try {
        // Parsing with exceptions off yields a discarded value; the catch is for ReadFileBytes.
        ADoc = J::parse(StripBom(ReadFileBytes(file)), nullptr, false);
    } catch (...) {
        return TRead::Invalid;
    }
    return !ADoc.is_discarded() && ADoc.is_object() ? TRead::Object : TRead::Invalid;
}

// Where .mcp.json's bytes really live. Users keep the file as a link into a dotfiles folder
// or a shared checkout; renaming a new file over the link would cut it off and leave the
// target stale, so the file is written (atomically) where the link points.
fs::path WriteTarget(const fs::path& AFile) {
    // Relative link targets resolve against the link's folder. Example: a link in /p pointing at
    // ../dots/mcp.json gives /p/../dots/mcp.json.
    fs::path path = AFile;
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        // symlink_status reports errors through ec, and a path it cannot read is not a link, so
        // the loop stops there.
        if (!fs::is_symlink(fs::symlink_status(path, ec)))
            break;
        // Up to 40 links are followed; the 41st in a chain, or any cycle, raises.
        if (hops == kMaxLinkHops)
            throw std::runtime_error(".mcp.json: too many levels of symbolic links.");
        const fs::path next = fs::read_symlink(path);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    // A link to nothing may point at a drive or share that is not there right now: writing a
    // new file beside it or in place of the link would lose where it points.
    if (path != AFile && !Exists(path))
        throw std::runtime_error(".mcp.json is a link to " + path.string() +
                                 ", which does not exist.");
    // When AFile is not a link it is returned unchanged even if missing, so a new file can be
    // created.
    return path;
}

void WriteMcpJson(const std::string& AProjectDir, const J& ADoc) {
    // The file is written with a leading BOM, two-space indents and a final newline; StripBom
    // takes the BOM off again when reading.
    WriteFileAtomic(WriteTarget(McpJsonPath(AProjectDir)),
                    std::string(kBom) + ADoc.dump(2) + "\n");
}

std::vector<std::string> MemberNames(const J& AObject) {
    std::vector<std::string> names;
    for (const auto& [key, value] : AObject.items())
        names.push_back(key);
    return names;
}

} // namespace

std::string RegistryPageUrl(const std::string& ARegistry, const std::string& ACursor) {
    // Each page asks for up to 100 servers. A cursor such as "a/b" is appended as "&cursor=a%2Fb".
    std::string url = JoinUrl(ARegistry, "/v0/servers?limit=100");
    if (!ACursor.empty())
        url += "&cursor=" + UrlEncode(ACursor);
    return url;
}

bool ParseServerList(const std::string& AText, std::vector<TMcpServer>& AServers) {
    // AServers is cleared even when parsing fails.
    AServers.clear();
    const J doc = J::parse(AText, nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        return false;
    for (const J& e : doc) {
        if (!e.is_object())
            continue;
        TMcpServer s{Text(e, "name"), Text(e, "title"), Text(e, "description"),
                     e.dump(-1, ' ', true)};
        if (!s.Name.empty())
            AServers.push_back(std::move(s));
    }
    // An array with no named entries counts as a failure, just like text that does not parse.
    return !AServers.empty();
}

bool LoadServerList(const std::string& ARegistry, const fs::path& ACacheDir,
                    std::vector<TMcpServer>& AServers, std::string& AError, bool AForce,
                    std::string* ANote) {
    AError.clear();
    std::string note;
    bool ok = false;
    try {
        // If the cache folder cannot be created, the exception lands in the catch below as the
        // error text.
        fs::create_directories(ACacheDir);
        const fs::path cache = ACacheDir / kServerListFileName;
        // One ".page" file is reused for every page and removed as soon as it has been read.
        const fs::path page = ACacheDir / (std::string(kServerListFileName) + ".page");
        // ParseCached assigns AServers only on a full parse, so a damaged cache falls through to a
        // download.
        if (!AForce && Exists(cache) && YoungerThanADay(cache) &&
            ParseCached(cache, ParseServerList, AServers)) {
            if (ANote)
                ANote->clear();
            return true;
        }
        std::vector<std::string> collected;
        std::string cursor;
        int failedPage = 0; // a later page that did not come: what came is only part of the list
        // At most kRegistryMaxPages pages are fetched, each bounded by kRegistryPageMaxTimeSec.
        for (int n = 0; n < kRegistryMaxPages; ++n) {
            const int rc =
                CurlDownload(RegistryPageUrl(ARegistry, cursor), page, kRegistryPageMaxTimeSec);
            // If the first page fails, the error text is set; a later failure only marks the list
            // partial. Example: page 3 fails after pages 1 and 2, so failedPage is 3.
            if (rc != 0 || !Exists(page)) {
                if (n == 0)
                    AError = DownloadFailedText(rc);
                else
                    failedPage = n + 1;
                break;
            }
            const std::string text = ReadFileBytes(page);
            std::error_code ec;
            fs::remove(page, ec);
            const J doc = J::parse(StripBom(text), nullptr, false);
            // An unparsable first page sets no error here; with nothing collected it becomes
            // kEmptyList below.
            if (doc.is_discarded()) {
                if (n > 0)
                    failedPage = n + 1;
                break;
            }
            // A page without a "servers" array adds nothing, but its cursor is still followed.
            if (const J* servers = Member(doc, "servers"); servers && servers->is_array())
                for (const J& entry : *servers) {
                    const J* server = Member(entry, "server");
                    if (server && server->is_object() && IsLatest(entry))
                        collected.push_back(server->dump(-1, ' ', true));
                }
            const J* meta = Member(doc, "metadata");
            // A missing or empty nextCursor ends the paging.
            cursor = meta ? Text(*meta, "nextCursor") : std::string();
            if (cursor.empty())
                break;
        }
        if (!collected.empty()) {
            // The compact strings are joined into JSON array text and reparsed, so the result and
            // the cache come from the same text.
            std::string text = "[";
            for (size_t i = 0; i < collected.size(); ++i)
                text += (i ? "," : "") + collected[i];
            text += "]";
            ok = ParseServerList(text, AServers);
            if (!ok && AError.empty())
                AError = kEmptyList;
            // Only a whole list may stand in for the registry for a day; a partial one would
            // hide the missing servers until tomorrow and push out the whole one kept before.
            if (ok && failedPage == 0) {
                try {
                    // A failed cache write is ignored; the list just fetched is still returned.
                    WriteFileAtomic(cache, kBom + text);
                } catch (...) {
                }
            }
            if (ok && failedPage != 0)
                note = "incomplete: the registry failed on page " + std::to_string(failedPage) +
                       " (Refresh to try again)";
        } else if (AError.empty()) {
            AError = kEmptyList;
        }
        // The fallback takes the cache whatever its age, since an old list beats none.
        if (!ok && Exists(cache) && ParseCached(cache, ParseServerList, AServers)) {
            ok = true;
            // Silent when the list was merely due; after an explicit refresh the user is told
            // the list shown is the one saved before.
            if (AForce)
                note = "saved list, registry unavailable: " + AError;
            AError.clear();
        }
    } catch (const std::exception& e) {
        AError = e.what();
        ok = false;
    }
    if (ANote)
        *ANote = ok ? note : std::string();
    return ok;
}

std::string ServerKey(const std::string& AName) {
    // Only the part after the last "/" is used. Example: "io.github.x/my.server" gives
    // "my-server", "café" gives "caf-", and a name ending in "/" gives "server".
    const size_t slash = AName.rfind('/');
    const std::string part = slash == std::string::npos ? AName : AName.substr(slash + 1);
    std::string key;
    for (const char c : part) {
        const auto u = static_cast<unsigned char>(c);
        // UTF-8 continuation bytes are skipped, so only lead bytes and ASCII produce key
        // characters.
        if ((u & 0xC0) == 0x80)
            continue; // one "-" per character, not per byte of it
        if (u >= 0xF0) {
            key += "--"; // outside the BMP: two UTF-16 units, two characters by the key rule
            continue;
        }
        // Only ASCII letters, digits, "-" and "_" stay; every other character becomes "-".
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        key += keep ? c : '-';
    }
    return key.empty() ? "server" : key;
}

const J* FirstObject(const J* AArray) {
    // Only the first element is looked at; if it is not an object, the result is null even when
    // later ones are.
    if (!AArray || !AArray->is_array() || AArray->empty() || !(*AArray)[0].is_object())
        return nullptr;
    return &(*AArray)[0];
}

std::vector<TCredField> CollectCredFields(const J& AServer) {
    std::vector<TCredField> fields;
    const J* list = nullptr;
    // A remote takes precedence: when one exists, the package's variables are never asked for,
    // even if the remote has no headers.
    if (const J* remote = FirstObject(Member(AServer, "remotes")))
        list = Member(*remote, "headers");
    else if (const J* package = FirstObject(Member(AServer, "packages")))
        list = Member(*package, "environmentVariables");
    if (!list || !list->is_array())
        return fields;
    for (const J& item : *list) {
        // Only items marked required or secret are asked for; the others keep their registry
        // defaults in BuildServerConfig.
        if (!item.is_object() || !(True(item, "isRequired") || True(item, "isSecret")))
            continue;
        const std::string name = Text(item, "name");
        if (!name.empty())
            fields.push_back({name, Text(item, "description"), True(item, "isSecret")});
    }
    return fields;
}

std::optional<J> BuildServerConfig(const J& AServer, const std::vector<TCredField>& AFields,
                                   const std::vector<std::string>& AValues, std::string& AError) {
    AError.clear();
    if (const J* remote = FirstObject(Member(AServer, "remotes"))) {
        const std::string url = Text(*remote, "url");
        if (url.empty()) {
            AError = "Remote server without URL.";
            return std::nullopt;
        }
        J config = J::object();
        // Any letter case of "sse" gives "sse"; every other type, empty included, becomes "http".
        config["type"] = SameIgnoringCase(Text(*remote, "type"), "sse") ? "sse" : "http";
        config["url"] = url;
        if (auto headers = NameValues(Member(*remote, "headers"), AFields, AValues))
            config["headers"] = std::move(*headers);
        return config;
    }
    if (const J* package = FirstObject(Member(AServer, "packages"))) {
        const std::string type = Text(*package, "registryType");
        std::string command;
        // npm packages run through npx and pypi packages through uvx; every other type is refused.
        if (SameIgnoringCase(type, "npm"))
            command = "npx";
        else if (SameIgnoringCase(type, "pypi"))
            command = "uvx";
        else {
            AError = "Package type \"" + type + "\" not supported yet (only npm / pypi).";
            return std::nullopt;
        }
        J args = J::array();
        // "-y" comes first for npx, ahead of the package.
        if (command == "npx")
            args.push_back("-y");
        const std::string id = Text(*package, "identifier");
        const std::string version = Text(*package, "version");
        args.push_back(version.empty() ? id : id + "@" + version);
        if (const J* pargs = Member(*package, "packageArguments"); pargs && pargs->is_array())
            for (const J& a : *pargs) {
                if (!a.is_object())
                    continue;
                // The name and the value are pushed separately when present, so
                // {"name":"--port","value":"80"} adds two arguments.
                if (const std::string n = Text(a, "name"); !n.empty())
                    args.push_back(n);
                if (const std::string v = Text(a, "value"); !v.empty())
                    args.push_back(v);
            }
        J config = J::object();
        config["command"] = command;
        config["args"] = std::move(args);
        if (auto env = NameValues(Member(*package, "environmentVariables"), AFields, AValues))
            config["env"] = std::move(*env);
        return config;
    }
    AError = "Server has neither a remote endpoint nor an installable package.";
    return std::nullopt;
}

fs::path McpJsonPath(const std::string& AProjectDir) {
    return fs::path(AProjectDir) / ".mcp.json";
}

std::vector<std::string> ListProjectServers(const std::string& AProjectDir) {
    std::vector<std::string> keys;
    J doc;
    // An empty project folder, a missing file or an invalid one all give no keys.
    if (AProjectDir.empty() || ReadMcpJson(AProjectDir, doc) != TRead::Object)
        return keys;
    const J* servers = Member(doc, "mcpServers");
    if (servers && servers->is_object())
        keys = MemberNames(*servers);
    return keys;
}

std::optional<std::string> StoredServerKey(const std::vector<std::string>& AKeys,
                                           const std::string& AKey) {
    // An exact match comes first, then the first match ignoring case. Example: with keys
    // ["Foo","foo"], "foo" gives "foo" and "FOO" gives "Foo".
    if (std::find(AKeys.begin(), AKeys.end(), AKey) != AKeys.end())
        return AKey;
    const auto it = std::find_if(AKeys.begin(), AKeys.end(),
                                 [&](const std::string& k) { return SameIgnoringCase(k, AKey); });
    if (it == AKeys.end())
        return std::nullopt;
    return *it;
}

bool IsConfigured(const std::vector<std::string>& AKeys, const std::string& AKey) {
    return StoredServerKey(AKeys, AKey).has_value();
}

bool AddProjectServer(const std::string& AProjectDir, const std::string& AKey, const J& AConfig,
                      std::string& AError) {
    AError.clear();
    try {
        // A missing file starts from an empty object, so the first Add creates .mcp.json.
        J doc = J::object();
        // A file we cannot read as an object is the user's: refuse rather than replace it.
        if (ReadMcpJson(AProjectDir, doc) == TRead::Invalid) {
            AError = kInvalidMcpJson;
            return false;
        }
        if (!doc.contains("mcpServers"))
            doc["mcpServers"] = J::object();
        J& servers = doc["mcpServers"];
        // An "mcpServers" that exists but is not an object is refused, not overwritten.
        if (!servers.is_object()) {
            AError = kInvalidMcpJson;
            return false;
        }
        // The entry the installed mark found is the one replaced, under the spelling the user
        // has (rules and permissions may name it); a case-twin beside it would run twice.
        const std::string key = StoredServerKey(MemberNames(servers), AKey).value_or(AKey);
        servers.erase(key);
        servers[key] = AConfig;
        // Both WriteTarget and the write may raise; the catch turns that into AError.
        WriteMcpJson(AProjectDir, doc);
        return true;
    } catch (const std::exception& e) {
        AError = e.what();
        return false;
    }
}

bool RemoveProjectServer(const std::string& AProjectDir, const std::string& AKey,
                         std::string& AError) {
    AError.clear();
    try {
        J doc;
        switch (ReadMcpJson(AProjectDir, doc)) {
        // A missing file, section or key all count as success, and nothing is written.
        case TRead::Missing:
            return true;
        case TRead::Invalid:
            AError = kInvalidMcpJson;
            return false;
        case TRead::Object:
            break;
        }
        const auto it = doc.find("mcpServers");
        if (it == doc.end() || !it->is_object())
            return true;
        const auto key = StoredServerKey(MemberNames(*it), AKey);
        if (!key)
            return true;
        // The stored spelling is erased, so a case-variant key in the file is removed too.
        it->erase(*key);
        WriteMcpJson(AProjectDir, doc);
        return true;
    } catch (const std::exception& e) {
        AError = e.what();
        return false;
    }
}

TMcpListing FilterServers(const std::vector<TMcpServer>& AAll, const std::string& AFilter,
                          const std::vector<std::string>& AConfigured, const std::string& ANote) {
    TMcpListing out;
    const std::string filter = FoldCase(TrimBlanks(AFilter));
    for (const TMcpServer& s : AAll) {
        // Matching stops after 500 kept entries, so the count in the status never exceeds 500,
        // even when more match.
        if (out.Kept.size() >= kMaxListed)
            break;
        if (!ContainsFolded(s.Name, filter) && !ContainsFolded(s.Title, filter) &&
            !ContainsFolded(s.Description, filter))
            continue;
        std::string text = s.Title.empty() ? s.Name : s.Title + "   (" + s.Name + ")";
        // The installed mark uses the same ServerKey and case-insensitive match that Add and
        // Remove use.
        if (IsConfigured(AConfigured, ServerKey(s.Name)))
            text = "\xE2\x9C\x94 " + text + "  (installed)";
        out.Kept.push_back(s);
        out.Texts.push_back(std::move(text));
    }
    out.Status = std::to_string(out.Kept.size()) + " entries";
    if (!ANote.empty())
        out.Status += " - " + ANote;
    return out;
}

std::string McpInstalledLabelText(const std::vector<std::string>& AKeys) {
    if (AKeys.empty())
        return "Installed: none (active after the next start/resume of the session)";
    std::string joined;
    // The keys are joined in the order given. Example: ["a","b"] gives "Installed (2): a, b".
    for (const std::string& k : AKeys)
        joined += (joined.empty() ? "" : ", ") + k;
    return "Installed (" + std::to_string(AKeys.size()) + "): " + joined;
}

} // namespace tsr
