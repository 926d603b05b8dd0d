// This system's build has no log watch yet: Watch says so, and the monitor looks at the logs
// every few seconds as it always did.
#include "u_usagewatch.h"

namespace tsr {

struct TUsageWatch::TImpl {};

TUsageWatch::TUsageWatch(std::function<void()>) : FImpl(std::make_unique<TImpl>()) {}
TUsageWatch::~TUsageWatch() = default;

bool TUsageWatch::Watch(const std::vector<std::filesystem::path>&) { return false; }

} // namespace tsr
