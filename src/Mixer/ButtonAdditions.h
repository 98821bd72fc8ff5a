// Button looks shared by the mixer screens: the black toolbar look with a coloured selected state,
// and a pulsing highlight that draws the eye to a button. Free functions on the toolkit's button.
//
// Main thread only.
#pragma once

#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Layer.h"

namespace buttonlooks {
// Name of the highlight layer and of its pulse animation.
inline constexpr const char* kHighlightLayerName = "highlightLayer";
inline constexpr const char* kHighlightPulseKey = "animateHighlightOpacity";
// Cap of the black toolbar backgrounds (points).
inline constexpr int kToolbarCapWidth = 5;
}  // namespace buttonlooks

// The black look ("black_button_bcg.png").
void appearAsToolbarButton(platform::Button& button);
// Centred content; titles white, white, light grey (normal, highlighted, disabled); the given
// normal background and "black_button_bcg_pressed_png" for highlighted and disabled, stretchable
// with a left cap of 5 points; clear background.
void appearAsToolbarButtonWithNormalBackgroundImage(platform::Button& button, platform::ImagePtr image);
// The black look, then the selected state's background: none for 1, red for 3, green otherwise.
void appearAsToolbarButtonWithSelectedState(platform::Button& button, int selectedState);
// The button's sublayer "highlightLayer", made (opacity 0, the button's bounds, below the image
// view's layer) when there is none.
platform::Layer& highlightLayer(platform::Button& button);
// Pulses the highlighted background over the button without end; nothing without such an image.
void animateHighlightPulse(platform::Button& button, double durationSec);
void stopAnimatingHighlightPulse(platform::Button& button);
// Upper-cases the titles of the normal, highlighted, disabled and selected states that are set.
void uppercaseView(platform::Button& button);
