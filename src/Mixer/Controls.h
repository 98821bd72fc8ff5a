// Controls: the white button look of the panels, settings, import, download and samples screens,
// and the black toolbar look as a class operation. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Control.h"

class Controls {
public:
    static constexpr int kWhiteButtonCapWidth = 14;  // points
    // Centred content, "op_white_button.png" (left cap 14) for the normal state, black titles
    // (and white highlighted ones with darkTextColor), the image when given, clear background.
    static void customizeButton(platform::Button& button, bool darkTextColor, platform::ImagePtr image);
    // The black toolbar look.
    static void makeBlack(platform::Button& button);
    // A new white button sending `action` to `target` on touch-up-inside when both are given.
    static platform::ButtonPtr whiteButton(const platform::Rect& frame, const platform::ObjectPtr& target,
                                           const std::string& action, platform::ImagePtr image,
                                           const std::string& title, bool darkTextColor);
};
