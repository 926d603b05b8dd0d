// A shared library opened when it is first needed instead of at every start of the program.
// For libraries that only a rare action uses: loading them and resolving their symbols made
// up a large share of the start-up. The library is never closed again, as its code may still
// run.
#pragma once

#include <string>

namespace tsr {

class TLazyLibrary {
public:
    // Opens ASoname (for example "libcurl.so.4"); Loaded() tells whether that worked.
    explicit TLazyLibrary(const char* ASoname);
    TLazyLibrary(const TLazyLibrary&) = delete;
    TLazyLibrary& operator=(const TLazyLibrary&) = delete;

    bool Loaded() const { return FHandle != nullptr; }
    // Sets AFunction to the library's function AName; false (AFunction null) when the
    // library or the function is missing.
    template <typename F>
    bool Bind(F& AFunction, const char* AName) {
        AFunction = reinterpret_cast<F>(Symbol(AName));
        return AFunction != nullptr;
    }
    // Why the library or the last function asked for could not be had; "" when nothing failed.
    const std::string& Error() const { return FError; }

private:
    void* Symbol(const char* AName);

    void* FHandle = nullptr;
    std::string FError;
};

} // namespace tsr
