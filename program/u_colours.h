// The colours the window and its tabs use in more than one place, as 0xRRGGBB. Only shared colours
// live here; a colour that one widget alone uses stays next to that widget, and the state
// colours of a tab are the tab look's rule.
#pragma once

#include <cstdint>

namespace tsr {

struct TColours {
    static constexpr uint32_t Background = 0x1E1E1E; // window, bars, the default status bar
    static constexpr uint32_t Text = 0xD4D4D4;       // text and glyphs
    static constexpr uint32_t Disabled = 0x6A6A6A;   // text and glyphs of what cannot be used now
    static constexpr uint32_t HoverFace = 0x444444;  // a button under the mouse that keeps its glyph
    static constexpr uint32_t Raised = 0x2D2D2D;     // toast, alternate rows
    // The one accent: the active tab's stroke, the focus ring, the default button, the icon
    // of a question. Orange reads on the dark look and on any status bar colour alike.
    static constexpr uint32_t Accent = 0xD97757;
};

// A colour stored in Windows BGR order (settings.ini's BackColor) as 0xRRGGBB; it is its own
// inverse.
constexpr uint32_t SwapRedBlue(uint32_t AColour) {
    return ((AColour & 0xFF) << 16) | (AColour & 0xFF00) | ((AColour >> 16) & 0xFF);
}
static_assert(SwapRedBlue(0x123456) == 0x563412 && SwapRedBlue(SwapRedBlue(0xA1B2C3)) == 0xA1B2C3);

} // namespace tsr
