// LevelsControl: the vertical level slider of the equaliser panel (one per band). Levels run from
// 0.0 at the bottom through 1.0 (flat) to 1.25 at the top; the upper part of the travel is
// stretched, so fine boosts are easy. A double tap returns to 1.0. Main thread only.
#pragma once

#include <string>

#include "platform/ui/View.h"

class LevelsControl : public platform::View {
public:
    // Travel in points from the control's top (it is laid out 57 x 145 points).
    static constexpr double kTopY = 3, kFlatY = 33, kBottomY = 119;

    // initWithFrame:panel: (the panel outlives the control: it holds the control's superview).
    LevelsControl(const platform::Rect& frame, platform::Connectable* panel);
    std::string className() const override { return "LevelsControl"; }

    float level() const { return level_; }
    // Redraws when it differs; the panel is not told.
    void setLevel(float level);
    // The operation performed on the panel when the user changes the level.
    void setLevelChanged(std::string action) { levelChanged_ = std::move(action); }
    // Level for a touch at y (points, 0 at the top), then tells the panel.
    void updatePosition(double y);
    void handleDoubleTap();
    static float levelForY(double y);
    // Top of the thumb for a level (the inverse of levelForY).
    static double thumbYForLevel(float level);

    void touchesBegan(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesMoved(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesCancelled(const platform::TouchSet&, platform::Event*) override {}
    void drawRect(platform::Context& context, const platform::Rect& rect) override;

private:
    void moveOrEnd(const platform::TouchSet& touches);
    platform::ImagePtr bcgImage_, thumbImage_;
    float level_ = 1.0f;
    platform::Connectable* eqPanel_ = nullptr;
    std::string levelChanged_;
};
