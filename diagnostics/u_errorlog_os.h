// What the log writers ask of the operating system: the local calendar time and an append
// that gives way to another writer. One implementation per system.
#pragma once

#include <ctime>

namespace tsr {

std::tm LocalCalendarTime(std::time_t ATime);

} // namespace tsr
