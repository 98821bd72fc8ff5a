/*
 * Supplies the thumb and background images for the portrait crossfader.
 */
#include "Mixer/PortraitCrossfader.h"

void PortraitCrossfader::setImages() {
    setThumbImage(platform::Image::imageNamed("new_cross_fader_thumb"));
    setBackgroundImage(platform::Image::imageNamed("new_p_cross_fader_bcg"));
}
