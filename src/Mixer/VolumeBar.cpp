/*
 * Fixes the vertical travel of the thumb, the shadow and the LED rows, then converts between touch
 * points and thumb positions over that travel. Since y grows downwards and loud is at the top,
 * both conversions flip the fraction.
 */
#include "Mixer/VolumeBar.h"

#include <algorithm>
#include <cmath>

void VolumeBar::setupGeometryWithLEDs(const std::vector<platform::ImagePtr>& leds) {
    platform::Size b = bounds().size;
    platform::Size r = sizeRatio_;
    thumbSize_ = scaledSize(thumbImage);
    thumbCenterX_ = float(std::floor(b.width * 0.5));
    thumbMinCenterY_ = float(std::floor(kTopMargin * r.height));
    thumbMaxCenterY_ = float(std::floor(b.height - kBottomMargin * r.height));
    thumbTravelRange_ = thumbMaxCenterY_ - thumbMinCenterY_;
    placeShadow({0, thumbMinCenterY_});
    clearSegments();
    if (leds.empty()) return;
    platform::Size ls = scaledSize(leds[0]);
    double n = double(leds.size());
    for (size_t i = 0; i < leds.size(); ++i) {
        // Rows divide the shadow's height evenly, which is why the shadow is placed first.
        double y = shadowRect_.origin.y + double(i) * shadowRect_.size.height / n;
        addSegment(leds[i], {(b.width - ls.width) / 2, y, ls.width, ls.height}, thresholdDBForLED(unsigned(i)));
    }
}

platform::Point VolumeBar::thumbLayerPosition() const {
    return {thumbCenterX_, std::floor(thumbMinCenterY_ + thumbTravelRange_ * (1.0 - thumbPosition_))};
}

double VolumeBar::positionForPoint(platform::Point p) const {
    // Guards the division when the bar is too short for its margins.
    if (thumbTravelRange_ <= 0) return 0;
    double y = std::clamp(p.y, double(thumbMinCenterY_), double(thumbMaxCenterY_));
    return 1.0 - (y - thumbMinCenterY_) / thumbTravelRange_;
}
