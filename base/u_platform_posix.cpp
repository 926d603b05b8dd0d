#include "u_platform.h"

#include <unistd.h>

namespace tsr {

bool RunningAsAdministrator() { return ::geteuid() == 0; }

} // namespace tsr
