/*
 * Lays out a fader along the x axis and converts both ways between a touch's x and a position from
 * 0 at the left to 1 at the right. The layout must run first, because both conversions use the
 * limits it stores.
 */
#include "Mixer/VolumeBarHorizontal.h"

#include <algorithm>
#include <cmath>

void VolumeBarHorizontal::setupGeometryWithLEDs(const std::vector<platform::ImagePtr>& leds) {
    platform::Size b = bounds().size;
    platform::Size r = sizeRatio_;
    thumbSize_ = scaledSize(thumbImage);
    thumbCenterY_ = float(std::floor(b.height * 0.5));
    thumbMinCenterX_ = float(std::floor(kLeftMargin * r.width));
    thumbMaxCenterX_ = float(b.width - std::floor(kRightMargin * r.width));
    thumbTravelRange_ = thumbMaxCenterX_ - thumbMinCenterX_;
    placeShadow({thumbMidpoint(), 0});
    clearSegments();
    if (leds.empty()) return;
    platform::Size ls = scaledSize(leds[0]);
    size_t n = leds.size();
    for (size_t place = 0; place < n; ++place) {
        // Places count from the left and LED indices from the right: with 11 images, place 0 takes
        // index 10 and place 10 takes index 0.
        size_t i = n - 1 - place;
        double x = shadowRect_.origin.x + double(place) * shadowRect_.size.width / double(n);
        addSegment(leds[i], {x, (b.height - ls.height) / 2, ls.width, ls.height}, thresholdDBForLED(unsigned(i)));
    }
}

platform::Point VolumeBarHorizontal::thumbLayerPosition() const {
    return {std::floor(thumbMinCenterX_ + thumbTravelRange_ * thumbPosition_), thumbCenterY_};
}

double VolumeBarHorizontal::positionForPoint(platform::Point p) const {
    // Before the layout, or on a bar too narrow for its margins, this avoids dividing by zero.
    if (thumbTravelRange_ <= 0) return 0;
    double x = std::clamp(p.x, double(thumbMinCenterX_), double(thumbMaxCenterX_));
    return (x - thumbMinCenterX_) / thumbTravelRange_;
}
