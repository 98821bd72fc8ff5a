// VolumeBarSegment: one LED of a volume bar: its own layer (shown while lit), the image it shows
// and the level in dB above which it lights.
#pragma once

#include "platform/ui/Layer.h"

struct VolumeBarSegment {
    platform::LayerPtr layer;
    platform::Layer* parentLayer = nullptr;  // the bar's layer
    bool lit = false;
    platform::ImagePtr image;
    platform::Rect frame;
    double thresholdDB = 0;  // dB
};
