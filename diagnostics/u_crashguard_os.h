// What the crash guard's shared part and its per-system part ask of each other. Private to
// the crash guard.
#pragma once

namespace tsr::crashguard {

// True for the first caller only: a second fault while the first is reported must not write a
// second entry.
bool ClaimReport();
// Routes the fatal signals (or the system's equivalent) to a handler that logs and then dies
// as the process would have died anyway.
void InstallFatalSignalHandlers();

} // namespace tsr::crashguard
