/*
 * Gives the inherited crossfader its pro DJ thumb, background, margin and arrow images. The arrows
 * live in function-local statics, so each is looked up on its first request and the same pointer
 * then serves every instance.
 */
#include "Mixer/ProDJCrossFader.h"

void ProDJCrossFader::setImages() {
    setThumbImage(platform::Image::imageNamed("cross_fader_thumb.png"));
    setBackgroundImage(platform::Image::imageNamed("cross_fader_bcg.png"));
}

void ProDJCrossFader::setMargins() { setMargin(40.0f); }

namespace {
// Loaded once for the class.
const platform::ImagePtr& leftArrow() {
    static const platform::ImagePtr image = platform::Image::imageNamed("cfader_left_arrow.png");
    return image;
}
const platform::ImagePtr& rightArrow() {
    static const platform::ImagePtr image = platform::Image::imageNamed("cfader_right_arrow.png");
    return image;
}
}  // namespace

platform::ImagePtr ProDJCrossFader::leftButtonImage() const { return leftArrow(); }
platform::ImagePtr ProDJCrossFader::rightButtonImage() const { return rightArrow(); }
