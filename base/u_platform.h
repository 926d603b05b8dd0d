// Small facts about the running process that differ by operating system and that several
// layers ask about. Nothing here changes the process.
#pragma once

namespace tsr {

// Whether the program runs with the system administrator's rights (root here).
bool RunningAsAdministrator();

} // namespace tsr
