// Helpers of the GUI tests: waiting for a condition while the event loop runs.
#pragma once

#include <functional>

namespace tsr::test {

// Runs the event loop until APredicate holds (true) or AMs have passed (false).
bool WaitUntil(const std::function<bool()>& APredicate, int AMs = 15000);

} // namespace tsr::test
