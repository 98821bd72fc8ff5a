// VolumeBarHorizontal: the horizontal volume bar (loud at the right; the quietest green LED at the
// left). It has no shadow frame.
#pragma once

#include "Mixer/VolumeBarBase.h"

class VolumeBarHorizontal : public VolumeBarBase {
public:
    static constexpr double kLeftMargin = 1.0, kRightMargin = 1.0;  // points, before scaling
    using VolumeBarBase::VolumeBarBase;
    std::string className() const override { return "VolumeBarHorizontal"; }

    platform::Size thumbSize() const { return thumbSize_; }
    float thumbCenterY() const { return thumbCenterY_; }
    float thumbMinCenterX() const { return thumbMinCenterX_; }
    float thumbMaxCenterX() const { return thumbMaxCenterX_; }
    float thumbMidpoint() const { return float(thumbSize_.width / 2); }

protected:
    bool usesShadow() const override { return false; }
    double positionForPoint(platform::Point p) const override;
    void setupGeometryWithLEDs(const std::vector<platform::ImagePtr>& leds) override;
    platform::Point thumbLayerPosition() const override;

private:
    platform::Size thumbSize_;
    float thumbCenterY_ = 0, thumbMinCenterX_ = 0, thumbMaxCenterX_ = 0;
};
