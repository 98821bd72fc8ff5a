#include "Mixer/VolumeBarHorizontal.h"

#include <algorithm>
#include <cmath>

void VolumeBarHorizontal::setupGeometryWithLEDs(const std::vector<platform::ImagePtr>& leds) {
    platform::Size b = bounds().size;
    platform::Size r = sizeRatio_;
    platform::Size t = thumbImage ? thumbImage->size() : platform::Size{};
    thumbSize_ = {t.width * r.width, t.height * r.height};
    thumbCenterY_ = float(std::floor(b.height * 0.5));
    thumbMinCenterX_ = float(std::floor(kLeftMargin * r.width));
    thumbMaxCenterX_ = float(b.width - std::floor(kRightMargin * r.width));
    thumbTravelRange_ = thumbMaxCenterX_ - thumbMinCenterX_;
    platform::Rect bg{0, 0, b.width, b.height};
    if (shadowImage && bcgImage) {
        platform::Size bs = bcgImage->size(), ss = shadowImage->size();
        shadowRect_ = platform::rectInset(bg, (bs.width - ss.width) * r.width / 2, (bs.height - ss.height) * r.height / 2);
    } else {
        shadowRect_ = platform::rectInset(bg, thumbMidpoint(), 0);
    }
    clearSegments();
    if (leds.empty()) return;
    platform::Size ls = leds[0] ? leds[0]->size() : platform::Size{};
    ls = {ls.width * r.width, ls.height * r.height};
    size_t n = leds.size();
    for (size_t place = 0; place < n; ++place) {
        size_t i = n - 1 - place;
        double x = shadowRect_.origin.x + double(place) * shadowRect_.size.width / double(n);
        addSegment(leds[i], {x, (b.height - ls.height) / 2, ls.width, ls.height}, thresholdDBForLED(unsigned(i)));
    }
}

platform::Point VolumeBarHorizontal::thumbLayerPosition() const {
    return {std::floor(thumbMinCenterX_ + thumbTravelRange_ * thumbPosition_), thumbCenterY_};
}

double VolumeBarHorizontal::positionForPoint(platform::Point p) const {
    if (thumbTravelRange_ <= 0) return 0;
    double x = std::clamp(p.x, double(thumbMinCenterX_), double(thumbMaxCenterX_));
    return (x - thumbMinCenterX_) / thumbTravelRange_;
}
