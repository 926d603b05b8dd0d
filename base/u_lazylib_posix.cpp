/*
 * Opens the library on construction with all symbols bound at once, and looks up functions,
 * keeping the latest failure text.
 */
#include "u_lazylib.h"

#include <dlfcn.h>

namespace tsr {

TLazyLibrary::TLazyLibrary(const char* ASoname) {
    FHandle = ::dlopen(ASoname, RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* why = ::dlerror();
        FError = why ? why : std::string(ASoname) + " cannot be loaded";
    }
}

void* TLazyLibrary::Symbol(const char* AName) {
    if (!FHandle)
        return nullptr;
    ::dlerror();
    void* symbol = ::dlsym(FHandle, AName);
    if (!symbol) {
        const char* why = ::dlerror();
        FError = why ? why : std::string(AName) + " is missing";
    }
    return symbol;
}

} // namespace tsr
