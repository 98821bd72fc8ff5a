// Text layout shared by measurement (Font.h) and drawing (Context): one place decides wrapping,
// truncation and the lines that fit, so a measured size is the size drawn. Internal to graphics.
#pragma once

#include <string>

#include "platform/graphics/Font.h"

struct _cairo;

namespace platform::textlayout {

// Draws `text` in `rect` with the cairo source already set; answers the size used (points).
Size draw(_cairo* cr, const std::string& text, const Rect& rect, const Font& font, TextAlignment alignment,
          LineBreakMode mode);
// One unwrapped line with its top-left at `point`.
Size drawLine(_cairo* cr, const std::string& text, Point point, const Font& font);

// The whole face fontconfig picked for an application font name, as Pango describes it without
// the size ("Noto Sans Heavy Condensed"); for checking the substitutions.
std::string resolvedFace(const Font& font);

}  // namespace platform::textlayout
