// VolumeBar: the vertical volume bar (loud at the top, the red LED 0 at the top).
#pragma once

#include "Mixer/VolumeBarBase.h"

// Supplies the vertical geometry to the base class, which calls setupGeometryWithLEDs during its
// own setup and uses the two conversions for touches and thumb placement.
class VolumeBar : public VolumeBarBase {
public:
    // In a 200-point bar at scale 1 the thumb's centre runs from 14 to 192.
    static constexpr double kTopMargin = 14.0, kBottomMargin = 8.0;  // points, before scaling
    using VolumeBarBase::VolumeBarBase;
    std::string className() const override { return "VolumeBar"; }

    platform::Size thumbSize() const { return thumbSize_; }
    float thumbCenterX() const { return thumbCenterX_; }
    float thumbMinCenterY() const { return thumbMinCenterY_; }
    float thumbMaxCenterY() const { return thumbMaxCenterY_; }
    float thumbMidpoint() const { return float(thumbSize_.height / 2); }

protected:
    double positionForPoint(platform::Point p) const override;
    void setupGeometryWithLEDs(const std::vector<platform::ImagePtr>& leds) override;
    platform::Point thumbLayerPosition() const override;

private:
    platform::Size thumbSize_;
    // Zero until the geometry is set up; then whole points.
    float thumbCenterX_ = 0, thumbMinCenterY_ = 0, thumbMaxCenterY_ = 0;
};
