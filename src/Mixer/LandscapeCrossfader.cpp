/*
 * Gives the crossfader its images and margin.
 */
#include "Mixer/LandscapeCrossfader.h"

void LandscapeCrossfader::setImages() {
    setThumbImage(platform::Image::imageNamed("new_cross_fader_thumb"));
    setBackgroundImage(platform::Image::imageNamed("new_cross_fader_bcg"));
}

void LandscapeCrossfader::setMargins() {
    platform::ImagePtr thumb = platform::Image::imageNamed("new_cross_fader_thumb");
    // Half the thumb's width: 40 wide gives 20.
    setMargin(thumb ? float(thumb->size().width / 2) : 0.0f);
}
