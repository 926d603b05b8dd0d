#include "u_json.h"

namespace tsr {

std::string JsonText(const TJson& AValue, int AIndent) {
    // nlohmann escapes control characters and, with ensure_ascii, everything above U+007F
    // (astral characters as surrogate pairs), which is exactly the form peers expect.
    return AValue.dump(AIndent, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace tsr
