/*
 * Gives the inherited crossfader its own knob and background pictures and a margin of 39.
 */
#include "Mixer/AutoDJCrossFader.h"

void AutoDJCrossFader::setImages() {
    setThumbImage(platform::Image::imageNamed("auto_dj_cross_fader_knob.png"));
    setBackgroundImage(platform::Image::imageNamed("auto_dj_cross_fader_bcg.png"));
}

void AutoDJCrossFader::setMargins() { setMargin(39.0f); }
