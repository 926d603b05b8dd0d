// The MCP Registry browser and the project's .mcp.json without any window: paging the
// registry's server list into a cache, the listing rules and texts, turning a registry entry
// into a .mcp.json server configuration (with the credentials the user typed), and adding and
// removing entries of the project's .mcp.json.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tsr {

// Members keep the order they were read or added in, as .mcp.json is written back.
using TOrderedJson = nlohmann::ordered_json;

struct TMcpServer {
    std::string Name;
    std::string Title;
    std::string Description;
    std::string RawJson; // the registry's whole "server" object, compact, non-ASCII escaped
};

struct TCredField {
    std::string Key;
    std::string Desc;
    bool Secret = false;
};

inline constexpr const char* kServerListFileName = "mcp-servers.json";
inline constexpr int kRegistryPageMaxTimeSec = 30;
inline constexpr int kRegistryMaxPages = 12;

// "/v0/servers?limit=100", with "&cursor=<encoded>" for later pages.
std::string RegistryPageUrl(const std::string& ARegistry, const std::string& ACursor);

// The registry's list as cached: a JSON array of "server" objects. True with at least one
// named server.
bool ParseServerList(const std::string& AText, std::vector<TMcpServer>& AServers);
// The cached list when younger than a day (unless AForce), else the registry paged afresh (at
// most 12 pages of 100; older versions left out), else the cache however old. The cache is
// only replaced by a complete list: when a later page fails, the pages that came are listed
// but not saved. ANote then says what is listed is not the registry's whole current list (a
// partial list, or the saved one after a forced refresh failed); empty otherwise.
bool LoadServerList(const std::string& ARegistry, const std::filesystem::path& ACacheDir,
                    std::vector<TMcpServer>& AServers, std::string& AError, bool AForce = false,
                    std::string* ANote = nullptr);

// The name under which a registry server goes into .mcp.json: the part after the last "/",
// every character but A-Z a-z 0-9 - _ replaced by "-", "server" when nothing is left. Other
// characters are counted in UTF-16 units, so one outside the BMP becomes "--".
std::string ServerKey(const std::string& AName);

// The array's first element when it is an object, else nullptr.
const TOrderedJson* FirstObject(const TOrderedJson* AArray);
// The headers (remote) or environment variables (package) the user is asked for: those that
// are required or secret.
std::vector<TCredField> CollectCredFields(const TOrderedJson& AServer);
// The .mcp.json configuration for the server with the typed values (index-aligned with
// AFields), or nothing with the reason in AError.
std::optional<TOrderedJson> BuildServerConfig(const TOrderedJson& AServer,
                                              const std::vector<TCredField>& AFields,
                                              const std::vector<std::string>& AValues,
                                              std::string& AError);

std::filesystem::path McpJsonPath(const std::string& AProjectDir);
// The server keys of the project's .mcp.json in file order (none when it is missing or unreadable).
std::vector<std::string> ListProjectServers(const std::string& AProjectDir);
// The stored key that stands for AKey: AKey itself when present, else the first that differs
// only in the case of ASCII letters, else nothing. The installed mark, add and remove all
// go by it, so they agree on which entry a server is.
std::optional<std::string> StoredServerKey(const std::vector<std::string>& AKeys,
                                           const std::string& AKey);
bool IsConfigured(const std::vector<std::string>& AKeys, const std::string& AKey);
// Adds (or replaces, moving it to the end) the server under AKey, or under the stored key that
// stands for it, keeping everything else of the file. A file that exists but is no JSON
// object is refused and left as it is. A .mcp.json that is a symbolic link is written through
// to the link's target (a link to nothing is refused).
bool AddProjectServer(const std::string& AProjectDir, const std::string& AKey,
                      const TOrderedJson& AConfig, std::string& AError);
// Removes the server stored under AKey (see StoredServerKey); a missing file is success.
bool RemoveProjectServer(const std::string& AProjectDir, const std::string& AKey,
                         std::string& AError);

struct TMcpListing {
    std::vector<TMcpServer> Kept;
    std::vector<std::string> Texts;
    std::string Status;
};
// The entries whose name, title or description contain the filter (Unicode case folded), and
// the status "%d entries", followed by " - " and ANote when there is one.
TMcpListing FilterServers(const std::vector<TMcpServer>& AAll, const std::string& AFilter,
                          const std::vector<std::string>& AConfigured,
                          const std::string& ANote = {});
std::string McpInstalledLabelText(const std::vector<std::string>& AKeys);

} // namespace tsr
