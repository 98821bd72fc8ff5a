/*
 * Gives the crossfader its own thumb and track artwork, loaded by name.
 */
#include "Mixer/SurfaceModeCrossfader.h"

void SurfaceModeCrossfader::setImages() {
    setThumbImage(platform::Image::imageNamed("new_cross_fader_thumb"));
    setBackgroundImage(platform::Image::imageNamed("iPhoneAnalogCrossfader"));
}
