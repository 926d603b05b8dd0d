/*
 * Builds ZIP archives with libzip and runs two HTTP fixture servers on top of TFixtureServer. The
 * catalog server answers a fixed catalog path and a per-slug archive path from state that tests
 * set through SetCatalog and SetArchive. The registry server serves its entries in pages chosen by
 * a cursor, recording each cursor it receives. Handlers run on the server thread while tests call
 * the setters and readers, so the shared strings, maps and vectors are read and written under
 * FLock, and the counters are atomics. The Registry* functions return single entries as JSON text,
 * each closed by the official _meta block.
 */
#include "u_fixtureservers.h"

#include "u_testenv.h"

#include <stdexcept>
#include <zip.h>

namespace tsr::test {

namespace fs = std::filesystem;

// Directory entries carry no data. A symlink entry stores its target as the content and gets a
// Unix file mode in the high 16 bits of its external attributes that marks it as a symbolic link.
void MakeZip(const fs::path& AFile, const std::vector<TZipItem>& AItems) {
    int err = 0;
    // ZIP_TRUNCATE replaces an existing file at that path; err receives libzip's code but is not
    // reported.
    zip_t* z = zip_open(AFile.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        throw std::runtime_error("zip_open failed");
    for (const TZipItem& item : AItems) {
        // A name ending in '/' becomes a directory entry, unless the item is a symlink, whose name
        // is kept as given.
        if (!item.Symlink && !item.Name.empty() && item.Name.back() == '/') {
            zip_dir_add(z, item.Name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // zip_source_buffer keeps the pointer: the items outlive zip_close below.
        zip_source_t* src = zip_source_buffer(z, item.Content.data(), item.Content.size(), 0);
        const zip_int64_t idx =
            zip_file_add(z, item.Name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            // When the add fails the archive does not own the source, so it is freed here;
            // zip_discard drops the archive without writing anything.
            zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed for " + item.Name);
        }
        if (item.Symlink)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(0120777) << 16);
    }
    // The data is written only now, so every item buffer must still be alive at this point.
    if (zip_close(z) != 0)
        throw std::runtime_error("zip_close failed");
}

// MakeZip only writes to a file, so the archive is built in a temporary directory and then read
// back as bytes.
std::string MakeZipBytes(const std::vector<TZipItem>& AItems) {
    TTempDir dir;
    MakeZip(dir / "a.zip", AItems);
    return ReadAll(dir / "a.zip");
}

TCatalogServer::TCatalogServer() {
    FServer.Http().Get("/skills-core/marketplace/raw/branch/main/marketplace.json",
                       [this](const httplib::Request& req, httplib::Response& res) {
                           // Counted before the lock because the counter is atomic; every catalog
                           // request counts, whatever status it gets.
                           ++FCatalogRequests;
                           std::lock_guard<std::mutex> g(FLock);
                           // Overwritten on each request, so LastUserAgent reports the most recent
                           // one.
                           FUserAgent = req.get_header_value("User-Agent");
                           // The body is sent with whatever status SetCatalog chose, so an error
                           // status still carries the stored catalog text.
                           res.status = FCatalogStatus;
                           res.set_content(FCatalog, "application/json");
                       });
    // The capture group takes one path segment, without slashes, as the slug.
    FServer.Http().Get(R"(/api/v1/repos/skills-core/([^/]+)/archive/main\.zip)",
                       [this](const httplib::Request& req, httplib::Response& res) {
                           std::lock_guard<std::mutex> g(FLock);
                           // An unknown slug gets 404 with an empty body.
                           const auto it = FArchives.find(req.matches[1].str());
                           if (it == FArchives.end()) {
                               res.status = 404;
                               return;
                           }
                           res.set_content(it->second, "application/zip");
                       });
}

void TCatalogServer::SetCatalog(std::string ABody, int AStatus) {
    std::lock_guard<std::mutex> g(FLock);
    FCatalog = std::move(ABody);
    FCatalogStatus = AStatus;
}

void TCatalogServer::SetArchive(const std::string& ASlug, std::string AZipBytes) {
    std::lock_guard<std::mutex> g(FLock);
    FArchives[ASlug] = std::move(AZipBytes);
}

std::string TCatalogServer::LastUserAgent() const {
    std::lock_guard<std::mutex> g(FLock);
    return FUserAgent;
}

TRegistryServer::TRegistryServer(std::vector<std::string> AEntries, size_t APageSize)
    : FEntries(std::move(AEntries)), FPageSize(APageSize) {
    FServer.Http().Get("/v0/servers", [this](const httplib::Request& req, httplib::Response& res) {
        // Every request is counted, including ones rejected with 400 or 500 below.
        ++FPageRequests;
        const std::string cursor =
            req.has_param("cursor") ? req.get_param_value("cursor") : std::string();
        {
            std::lock_guard<std::mutex> g(FLock);
            // Recorded before any validation; the first page arrives without a cursor and is
            // stored as an empty string.
            FCursors.push_back(cursor);
        }
        // A missing limit reads as an empty string, so only an exact "100" gets a page.
        if (req.get_param_value("limit") != "100") {
            res.status = 400;
            return;
        }
        // The cursor names the first entry of the page, as "page:<n>".
        size_t page = 0;
        if (!cursor.empty())
            page = std::stoul(cursor.substr(5));
        // FFailPage defaults to -1, which no page number matches, so no page fails until FailPage
        // is called.
        if (static_cast<int>(page) == FFailPage) {
            res.status = 500;
            return;
        }
        std::string body = "{\"servers\":[";
        // Example with 5 entries and a page size of 2: page 0 serves entries 0 and 1 with
        // nextCursor "page:1"; page 2 starts at entry 4, serves one entry and has no nextCursor,
        // because 6 is not below 5.
        const size_t first = page * FPageSize;
        for (size_t i = first; i < FEntries.size() && i < first + FPageSize; ++i)
            body += (i == first ? "" : ",") + FEntries[i];
        body += "],\"metadata\":{";
        // A page starting past the end gives count 0 instead of an unsigned underflow.
        const size_t count =
            std::min(FPageSize, FEntries.size() > first ? FEntries.size() - first : 0);
        if (first + FPageSize < FEntries.size())
            body += "\"nextCursor\":\"page:" + std::to_string(page + 1) + "\",";
        body += "\"count\":" + std::to_string(count) + "}}";
        res.set_content(body, "application/json");
    });
}

std::vector<std::string> TRegistryServer::Cursors() const {
    // Returns a copy taken under the lock, since handlers may still be appending.
    std::lock_guard<std::mutex> g(FLock);
    return FCursors;
}

namespace {

// Returns only the "_meta" member. Callers put it after the server object's closing brace and
// comma, then add the outer closing brace themselves.
std::string Official(bool ALatest) {
    return std::string(
               R"("_meta":{"io.modelcontextprotocol.registry/official":{"status":"active",)"
               R"("publishedAt":"2025-09-16T16:43:44.243434Z","updatedAt":"2025-09-16T16:43:44.243434Z",)"
               R"("isLatest":)") +
           (ALatest ? "true" : "false") + "}}";
}

} // namespace

// Declares a secret header with no value and a second header with a fixed value.
std::string RegistryRemoteWithSecretHeader() {
    return R"({"server":{"$schema":"https://static.modelcontextprotocol.io/schemas/2025-09-29/server.schema.json",)"
           R"("name":"io.github.example/weather-remote","title":"Weather remote",)"
           R"("description":"Weather forecasts \u00fcber HTTP","version":"1.0.2",)"
           R"("repository":{"url":"https://github.com/example/weather-remote","source":"github"},)"
           R"("remotes":[{"type":"streamable-http","url":"https://mcp.example.com/mcp",)"
           R"("headers":[{"name":"X-API-Key","description":"API key for the weather service",)"
           R"("isRequired":true,"isSecret":true},{"name":"X-Region","value":"eu"}]}]},)" +
           Official(true) + "}";
}

std::string RegistryNpmPackage() {
    return R"({"server":{"$schema":"https://static.modelcontextprotocol.io/schemas/2025-09-29/server.schema.json",)"
           R"("name":"io.modelcontextprotocol/filesystem","title":"Filesystem",)"
           R"("description":"Node.js server implementing Model Context Protocol (MCP) for filesystem operations.",)"
           R"("version":"1.0.2","packages":[{"registryType":"npm","registryBaseUrl":"https://registry.npmjs.org",)"
           R"("identifier":"@modelcontextprotocol/server-filesystem","version":"1.0.2","transport":{"type":"stdio"},)"
           R"("packageArguments":[{"type":"positional","value":"/project","valueHint":"target_dir"}],)"
           R"("environmentVariables":[{"name":"LOG_LEVEL","description":"Logging level","value":"info"}]}]},)" +
           Official(true) + "}";
}

std::string RegistryPypiPackage() {
    return R"({"server":{"name":"io.github.example/weather-mcp","title":"Weather MCP",)"
           R"("description":"Python MCP server for weather data","version":"0.5.0",)"
           R"("packages":[{"registryType":"pypi","registryBaseUrl":"https://pypi.org","identifier":"weather-mcp-server",)"
           R"("version":"0.5.0","runtimeHint":"uvx","transport":{"type":"stdio"},)"
           R"("packageArguments":[{"type":"named","name":"--port","value":"8080"}],)"
           R"("environmentVariables":[{"name":"WEATHER_API_KEY","description":"API key for weather service",)"
           R"("isRequired":true,"isSecret":true},{"name":"WEATHER_UNITS","description":"Temperature units","value":"celsius"}]}]},)" +
           Official(true) + "}";
}

std::string RegistryNugetPackage() {
    return R"({"server":{"name":"io.github.joelverhagen/Knapcode.SampleMcpServer","title":"Sample for .NET",)"
           R"("description":"A sample MCP server using the MCP C# SDK.","version":"0.5.0",)"
           R"("packages":[{"registryType":"nuget","registryBaseUrl":"https://api.nuget.org",)"
           R"("identifier":"Knapcode.SampleMcpServer","version":"0.5.0","transport":{"type":"stdio"}}]},)" +
           Official(true) + "}";
}

// Shares its name with RegistryPypiPackage but carries an older version and isLatest false.
std::string RegistryOldVersion() {
    return R"({"server":{"name":"io.github.example/weather-mcp","title":"Weather MCP old",)"
           R"("description":"Python MCP server for weather data","version":"0.4.0",)"
           R"("packages":[{"registryType":"pypi","identifier":"weather-mcp-server","version":"0.4.0"}]},)" +
           Official(false) + "}";
}

// The index appears in both the name and the remote URL, so each numbered entry is distinct.
std::string RegistryNumbered(int AIndex, bool ALatest) {
    return R"({"server":{"name":"io.example/server-)" + std::to_string(AIndex) +
           R"(","description":"Numbered server","version":"1.0.0","remotes":[{"type":"sse","url":"https://example.com/)" +
           std::to_string(AIndex) + R"("}]},)" + Official(ALatest) + "}";
}

} // namespace tsr::test
