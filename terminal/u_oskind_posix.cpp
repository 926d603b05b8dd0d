#include "u_oskind.h"

namespace tsr {

TOsKind HostOs() { return TOsKind::Posix; }

} // namespace tsr
