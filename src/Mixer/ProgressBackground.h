// ProgressBackground: a control background that fills with progress in one of four directions
// (the party guest's upload cells). Main thread only.
#pragma once

#include <optional>

#include "platform/ui/Control.h"

class ProgressBackground : public platform::Control {
public:
    ProgressBackground() : ProgressBackground(platform::Rect{}) {}
    explicit ProgressBackground(const platform::Rect& frame);  // initWithFrame:
    std::string className() const override { return "ProgressBackground"; }

    double progress() const { return _progress; }  // 0..1
    void setProgress(double p);
    // 1 from the right, 2 from the top, 3 from the bottom; anything else from the left.
    int direction() const { return _direction; }
    void setDirection(int d);
    platform::Size margins() const { return _margins; }
    void setMargins(platform::Size m);
    std::optional<platform::Color> progressColor() const { return _progressColor; }
    void setProgressColor(std::optional<platform::Color> c);
    // The filled part for the bounds (points).
    platform::Rect progressRect() const;

    void drawRect(platform::Context& context, const platform::Rect& rect) override;

private:
    double _progress = 0;
    int _direction = 0;
    std::optional<platform::Color> _progressColor;
    platform::Size _margins;
};
