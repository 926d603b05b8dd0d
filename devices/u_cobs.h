// Consistent Overhead Byte Stuffing: the framing the ring uses in both directions, so that
// 0x00 can end every frame. Plain byte functions; finding the zeros in a stream is the
// de-framer's business (u_genkiproto.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tsr {

// Blocks of at most 254 non-zero bytes, each led by its length + 1; a full block gets code
// 255 and carries no implied zero. The result holds no 0x00 and is at most
// n + n / 254 + 1 bytes long. The frame delimiter is not appended.
std::vector<uint8_t> CobsEncode(std::span<const uint8_t> AData);

// The inverse, forgiving with truncated input: a code byte 0 ends decoding, a block that
// runs past the end yields the bytes that are there. Never throws on any input.
std::vector<uint8_t> CobsDecode(std::span<const uint8_t> AEncoded);

constexpr std::size_t CobsMaxEncodedSize(std::size_t AInputSize) {
    return AInputSize + AInputSize / 254 + 1;
}

} // namespace tsr
