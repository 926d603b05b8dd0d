#include "u_leftovers.h"

#include "u_filewrite.h"

#include <cstdint>

namespace tsr {

namespace {

// /proc/net/tcp writes a listening socket's state as this hex value.
constexpr std::string_view kStateListen = "0A";
constexpr int kMaxPort = 65535;

std::string_view NextField(std::string_view& ALine) {
    std::size_t start = 0;
    while (start < ALine.size() && (ALine[start] == ' ' || ALine[start] == '\t'))
        ++start;
    std::size_t end = start;
    while (end < ALine.size() && ALine[end] != ' ' && ALine[end] != '\t')
        ++end;
    const std::string_view field = ALine.substr(start, end - start);
    ALine.remove_prefix(end);
    return field;
}

bool ParseUnsigned(std::string_view AText, int ABase, std::uint64_t& AValue) {
    if (AText.empty() || AText.size() > 16)
        return false;
    std::uint64_t v = 0;
    for (const char c : AText) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (ABase == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (ABase == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * static_cast<std::uint64_t>(ABase) + static_cast<std::uint64_t>(d);
    }
    AValue = v;
    return true;
}

} // namespace

std::set<int> ListeningPortsOfUser(std::string_view AProcNetTcp, unsigned AUid) {
    std::set<int> ports;
    while (!AProcNetTcp.empty()) {
        const std::size_t lf = AProcNetTcp.find('\n');
        std::string_view line = AProcNetTcp.substr(0, lf);
        AProcNetTcp.remove_prefix(lf == std::string_view::npos ? AProcNetTcp.size() : lf + 1);
        // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
        const std::string_view slot = NextField(line);
        const std::string_view local = NextField(line);
        NextField(line); // remote address
        const std::string_view state = NextField(line);
        NextField(line); // queues
        NextField(line); // timer
        NextField(line); // retransmits
        const std::string_view uid = NextField(line);
        if (slot.empty() || slot.back() != ':' || state != kStateListen)
            continue; // the heading, or a socket that does not listen
        const std::size_t colon = local.rfind(':');
        std::uint64_t port = 0, owner = 0;
        if (colon == std::string_view::npos || !ParseUnsigned(local.substr(colon + 1), 16, port) ||
            !ParseUnsigned(uid, 10, owner))
            continue;
        if (owner == AUid && port > 0 && port <= kMaxPort)
            ports.insert(static_cast<int>(port));
    }
    return ports;
}

int PortOfFileName(std::string_view AName, const std::function<std::string(int)>& ANameOfPort,
                   bool& ATemp) {
    ATemp = false;
    // The first run of digits is the only place a port can be; the name made from it must
    // give back exactly this name (or be the target of this temporary).
    const std::size_t first = AName.find_first_of("0123456789");
    if (first == std::string_view::npos)
        return 0;
    std::size_t end = first;
    while (end < AName.size() && AName[end] >= '0' && AName[end] <= '9')
        ++end;
    std::uint64_t port = 0;
    if (end - first > 5 || AName[first] == '0' ||
        !ParseUnsigned(AName.substr(first, end - first), 10, port) || port > kMaxPort)
        return 0;
    const std::string target = ANameOfPort(static_cast<int>(port));
    if (AName == target)
        return static_cast<int>(port);
    if (IsAtomicWriteTempName(AName, target)) {
        ATemp = true;
        return static_cast<int>(port);
    }
    return 0;
}

} // namespace tsr
