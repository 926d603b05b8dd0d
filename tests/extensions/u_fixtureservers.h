// Local stand-ins for the outside servers the extensions talk to, on 127.0.0.1: a catalog
// server in the Git-hosting path layout serving real ZIP archives, and an MCP Registry paging
// /v0/servers with entries shaped like the registry's published examples. Also the archive
// maker the tests build their skill archives with.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsr::test {

// An HTTP server on a free port of 127.0.0.1, running until the object goes.
class TFixtureServer {
public:
    TFixtureServer() {
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running())
            std::this_thread::yield();
    }
    ~TFixtureServer() {
        FServer.stop();
        FThread.join();
    }
    TFixtureServer(const TFixtureServer&) = delete;
    TFixtureServer& operator=(const TFixtureServer&) = delete;
    httplib::Server& Http() { return FServer; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    int Port() const { return FPort; }

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

struct TZipItem {
    std::string Name;
    std::string Content;
    bool Symlink = false; // Content is then the link's target
};

// Writes a ZIP archive with the items as given (names unchecked, so hostile ones too).
void MakeZip(const std::filesystem::path& AFile, const std::vector<TZipItem>& AItems);
std::string MakeZipBytes(const std::vector<TZipItem>& AItems);

// The catalog server: the catalog at its path, one archive per slug, counters of the requests.
class TCatalogServer {
public:
    TCatalogServer();
    std::string Url() const { return FServer.Url(); }
    void SetCatalog(std::string ABody, int AStatus = 200);
    void SetArchive(const std::string& ASlug, std::string AZipBytes);
    int CatalogRequests() const { return FCatalogRequests; }
    std::string LastUserAgent() const;

private:
    mutable std::mutex FLock;
    std::string FCatalog;
    int FCatalogStatus = 200;
    std::map<std::string, std::string> FArchives;
    std::atomic<int> FCatalogRequests{0};
    std::string FUserAgent;
    TFixtureServer FServer; // last: stops before the members its handlers read go
};

// The registry: pages of the given entries (each a JSON text of {"server":..., "_meta":...}),
// APageSize per page, with cursors; a page number may be set to fail with 500.
class TRegistryServer {
public:
    TRegistryServer(std::vector<std::string> AEntries, size_t APageSize);
    std::string Url() const { return FServer.Url(); }
    void FailPage(int APage) { FFailPage = APage; }
    int PageRequests() const { return FPageRequests; }
    std::vector<std::string> Cursors() const;

private:
    std::vector<std::string> FEntries;
    size_t FPageSize;
    std::atomic<int> FFailPage{-1};
    std::atomic<int> FPageRequests{0};
    mutable std::mutex FLock;
    std::vector<std::string> FCursors;
    TFixtureServer FServer;
};

// Registry entries in the shape of the registry's published examples.
std::string RegistryRemoteWithSecretHeader(); // io.github.example/weather-remote, X-API-Key
std::string RegistryNpmPackage();             // @modelcontextprotocol/server-filesystem
std::string RegistryPypiPackage();            // weather-mcp-server, secret WEATHER_API_KEY
std::string RegistryNugetPackage();           // Knapcode.SampleMcpServer
std::string RegistryOldVersion();             // an older, not latest version
// A plain numbered entry: io.example/server-<n>.
std::string RegistryNumbered(int AIndex, bool ALatest = true);

} // namespace tsr::test
