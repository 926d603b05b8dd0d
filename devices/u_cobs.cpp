/*
 * Encodes and decodes COBS. The encoder keeps the position of the current block's code byte and
 * fills it in when a zero or a full block closes that block.
 */
#include "u_cobs.h"

namespace tsr {

std::vector<uint8_t> CobsEncode(std::span<const uint8_t> AData) {
    std::vector<uint8_t> out;
    out.reserve(CobsMaxEncodedSize(AData.size()));
    std::size_t codeAt = out.size();
    out.push_back(0);
    uint8_t code = 1;
    for (const uint8_t b : AData) {
        if (b == 0) {
            out[codeAt] = code;
            codeAt = out.size();
            out.push_back(0);
            code = 1;
            continue;
        }
        out.push_back(b);
        // 254 non-zero bytes reach code 255 and close the block. The new empty block ends as code
        // 01, giving FF, the 254 bytes, then 01: 256 bytes, the stated maximum.
        if (++code == 0xFF) {
            out[codeAt] = code;
            codeAt = out.size();
            out.push_back(0);
            code = 1;
        }
    }
    out[codeAt] = code;
    return out;
}

std::vector<uint8_t> CobsDecode(std::span<const uint8_t> AEncoded) {
    std::vector<uint8_t> out;
    out.reserve(AEncoded.size());
    std::size_t i = 0;
    while (i < AEncoded.size()) {
        const uint8_t code = AEncoded[i++];
        if (code == 0)
            break;
        for (int k = 1; k < code && i < AEncoded.size(); ++k)
            out.push_back(AEncoded[i++]);
        // A block implies a zero unless its code is 255 or it ends the input. So 02 41 decodes to
        // 41, and 01 01 to a single 00.
        if (code != 0xFF && i < AEncoded.size())
            out.push_back(0);
    }
    return out;
}

} // namespace tsr
