/*
 * Dresses toolkit buttons for the mixer and runs a pulse on an extra layer inside them. The
 * selected-state look is built on the plain one, which hands its picture to the general function,
 * so a change there reaches all three. The pulse functions keep no state of their own: they find
 * the layer and its animation by name on the button, so stopping works without a handle from
 * starting.
 */
#include "Mixer/ButtonAdditions.h"

#include <algorithm>
#include <cctype>

#include "platform/graphics/Color.h"

using platform::Button;
using platform::ImagePtr;

namespace {
// Gives null when the picture can't be found, so callers pass null on as the background instead of
// calling through a null pointer.
ImagePtr stretchable(const std::string& name, int cap) {
    ImagePtr img = platform::Image::imageNamed(name);
    return img ? img->stretchableImage(cap, 0) : nullptr;
}
}  // namespace

void appearAsToolbarButton(Button& button) {
    appearAsToolbarButtonWithNormalBackgroundImage(button, platform::Image::imageNamed("black_button_bcg.png"));
}

void appearAsToolbarButtonWithNormalBackgroundImage(Button& button, ImagePtr image) {
    button.setContentHorizontalAlignment(platform::ContentHorizontalAlignment::Center);
    button.setContentVerticalAlignment(platform::ContentVerticalAlignment::Center);
    button.setTitleColor(platform::Color::whiteColor(), platform::StateNormal);
    button.setTitleColor(platform::Color::whiteColor(), platform::StateHighlighted);
    button.setTitleColor(platform::Color::lightGray(), platform::StateDisabled);
    const int cap = buttonlooks::kToolbarCapWidth;
    button.setBackgroundImage(image ? image->stretchableImage(cap, 0) : nullptr, platform::StateNormal);
    ImagePtr pressed = stretchable("black_button_bcg_pressed_png", cap);
    button.setBackgroundImage(pressed, platform::StateHighlighted);
    button.setBackgroundImage(pressed, platform::StateDisabled);
    button.setBackgroundColor(platform::Color::clear());
}

void appearAsToolbarButtonWithSelectedState(Button& button, int selectedState) {
    appearAsToolbarButton(button);
    ImagePtr selected;
    if (selectedState == 3)
        selected = stretchable("black_button_bcg_red.png", buttonlooks::kToolbarCapWidth);
    else if (selectedState != 1)
        selected = stretchable("black_button_bcg_green.png", buttonlooks::kToolbarCapWidth);
    // Set even when null: state 1 picks no picture, so a button that was red from an earlier call
    // with 3 loses it. States 0 and 2 both give green.
    button.setBackgroundImage(selected, platform::StateSelected);
}

platform::Layer& highlightLayer(Button& button) {
    // A layer found by name is returned as it is, so its size stays that of the button when the
    // layer was first made. Call this once the button has been laid out.
    if (platform::Layer* existing = button.layer().sublayerNamed(buttonlooks::kHighlightLayerName)) return *existing;
    auto layer = platform::Layer::layer();
    layer->setName(buttonlooks::kHighlightLayerName);
    layer->setBounds(button.bounds());
    // Half the bounds' size: a button of 80 by 40 puts the layer at (40, 20).
    layer->setPosition({button.bounds().size.width / 2, button.bounds().size.height / 2});
    layer->setOpacity(0);
    button.layer().insertSublayerBelow(layer, button.imageView() ? &button.imageView()->layer() : nullptr);
    return *layer;
}

void animateHighlightPulse(Button& button, double durationSec) {
    ImagePtr image = button.backgroundImageForState(platform::StateHighlighted);
    // Checked before highlightLayer is called, so a button without such a picture gets no extra
    // layer.
    if (!image) return;
    platform::Layer& layer = highlightLayer(button);
    layer.setContents(image);
    platform::BasicAnimation a;
    a.keyPath = "opacity";
    a.from = 0.0;
    a.to = 1.0;
    a.durationSec = durationSec;
    // The way back takes as long as the way up, so a duration of 0.5 gives one full pulse per
    // second.
    a.autoreverses = true;
    a.repeatCount = platform::BasicAnimation::forever();
    a.timing = platform::TimingFunction::EaseInEaseOut;
    layer.addAnimation(a, buttonlooks::kHighlightPulseKey);
}

void stopAnimatingHighlightPulse(Button& button) {
    platform::Layer& layer = highlightLayer(button);
    layer.removeAnimation(buttonlooks::kHighlightPulseKey);
    layer.setOpacity(0);
}

void uppercaseView(Button& button) {
    for (unsigned state : {platform::StateNormal, platform::StateHighlighted, platform::StateDisabled,
                           platform::StateSelected}) {
        auto title = button.titleForState(state);
        if (!title) continue;
        std::string up = *title;
        // Works byte by byte; the unsigned char parameter matters because std::toupper is
        // undefined for negative values other than EOF.
        std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        button.setTitle(up, state);
    }
}
