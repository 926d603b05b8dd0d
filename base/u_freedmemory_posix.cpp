#include "u_freedmemory.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tsr {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0); // every arena, not only the main thread's
#endif
}

} // namespace tsr
