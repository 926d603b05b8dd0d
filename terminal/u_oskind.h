// Which operating system a rule is for. A rule that differs between systems but needs no
// system call takes the system as a parameter, so its tests run every variant on any host;
// HostOs names the one this build runs on and is defined once per system (u_oskind_<os>.cpp).
#pragma once

namespace tsr {

enum class TOsKind { Windows, Posix };

TOsKind HostOs();

} // namespace tsr
