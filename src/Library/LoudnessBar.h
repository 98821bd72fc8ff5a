// LoudnessBar: the deck's whole-track overview strip. This file holds its edition table, the
// loudness image size and colour of every edition, which the track analysis needs to draw the
// stored images before any screen exists. Any thread.
#pragma once

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

class LoudnessBar {
public:
    // Points: the iPad size on iPad, else the iPhone size, of the edition's row.
    static platform::Size loudnessImageSizeForPlatform();
    static platform::Color loudnessImageColorForPlatform();
    // The drawing inset of the loudness image inside a bar with images (points).
    static platform::Point loudnessImageInsetForPlatform();
};
