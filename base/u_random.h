// Randomness from the operating system (getrandom) and the GUID text forms the program uses:
// tokens, the terminal session variable and work folder names. No seeded generators here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tsr {

using TGuid = std::array<uint8_t, 16>;

// Fills ABuffer with ACount bytes from the kernel's generator; raises std::system_error if
// the kernel cannot deliver.
void RandomBytes(void* ABuffer, size_t ACount);
// A random (version 4, RFC 4122 variant) GUID.
TGuid NewGuid();

// "0123456789abcdef0123456789abcdef": lower case, no braces, no hyphens (bearer tokens).
std::string GuidTokenHex(const TGuid& AGuid = NewGuid());
// "01234567-89ab-cdef-0123-456789abcdef": lower case with hyphens (WT_SESSION).
std::string GuidLower(const TGuid& AGuid = NewGuid());
// "01234567-89AB-CDEF-0123-456789ABCDEF": upper case with hyphens (work folders).
std::string GuidUpper(const TGuid& AGuid = NewGuid());

} // namespace tsr
