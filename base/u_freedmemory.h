// Giving memory the program has freed back to the system.
#pragma once

namespace tsr {

// Returns the free pages the allocator keeps for later use. Large blocks (a view's frames,
// say) freed in the middle of the heap otherwise stay with the process for its whole life.
// Takes a few milliseconds on a large heap: call it when something big has been let go, not
// on a hot path.
void ReturnFreedMemory();

} // namespace tsr
