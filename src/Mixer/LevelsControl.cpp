/*
 * Turns touches on a vertical track into a level and reports it to the panel as a named action.
 * Touches go through levelForY and drawing goes back through thumbYForLevel, so the thumb is
 * placed from level_ alone. On user changes level_ is stored before the action runs, so the panel
 * can read the new value from level().
 */
#include "Mixer/LevelsControl.h"

#include "platform/ui/Responder.h"

LevelsControl::LevelsControl(const platform::Rect& frame, platform::Connectable* panel)
    : platform::View(frame), eqPanel_(panel) {
    bcgImage_ = platform::Image::imageNamed("levelsControl.png");
    thumbImage_ = platform::Image::imageNamed("eq_thumb.png");
    setOpaque(false);
    setClipsToBounds(true);
    setBackgroundColor(platform::Color::clear());
    setClearsContextBeforeDrawing(false);
    setUserInteractionEnabled(true);
    setNeedsDisplay();
}

void LevelsControl::setLevel(float level) {
    if (level == level_) return;
    level_ = level;
    setNeedsDisplay();
}

float LevelsControl::levelForY(double y) {
    // Two straight pieces meet at kFlatY: y = 18 gives 1.125 and y = 76 gives 0.5. Touches beyond
    // either end are clamped.
    if (y <= kTopY) return 1.25f;
    if (y < kFlatY) return float(1.0 + 0.25 * (1.0 - (y - kTopY) / (kFlatY - kTopY)));
    if (y <= kBottomY) return float(1.0 - (y - kFlatY) / (kBottomY - kFlatY));
    return 0.0f;
}

double LevelsControl::thumbYForLevel(float level) {
    if (level <= 1.0f) return kFlatY + (1.0 - level) * (kBottomY - kFlatY);
    // The factor 4 undoes the 0.25 span of the boost range: level 1.125 gives 18 again.
    return kTopY + (1.0 - (level - 1.0) * 4.0) * (kFlatY - kTopY);
}

void LevelsControl::updatePosition(double y) {
    level_ = levelForY(y);
    if (!levelChanged_.empty() && eqPanel_) eqPanel_->performAction(levelChanged_);
    setNeedsDisplay();
}

void LevelsControl::handleDoubleTap() {
    level_ = 1.0f;
    setNeedsDisplay();
    if (!levelChanged_.empty() && eqPanel_) eqPanel_->performAction(levelChanged_);
}

void LevelsControl::touchesBegan(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    // A single press changes nothing yet; the level follows the first move or the release.
    if (t && t->tapCount() == 2) handleDoubleTap();
}

void LevelsControl::moveOrEnd(const platform::TouchSet& touches) {
    platform::Touch* t = touches.anyObject();
    if (!t) return;
    // Without this test the release of a double tap would overwrite the reset with the level under
    // the finger.
    if (t->tapCount() == 2)
        handleDoubleTap();
    else
        updatePosition(t->locationInView(this).y);
}

void LevelsControl::touchesMoved(const platform::TouchSet& touches, platform::Event*) { moveOrEnd(touches); }
void LevelsControl::touchesEnded(const platform::TouchSet& touches, platform::Event*) { moveOrEnd(touches); }

void LevelsControl::drawRect(platform::Context& context, const platform::Rect&) {
    if (isHidden()) return;
    if (bcgImage_) context.drawImage(bounds(), bcgImage_);
    if (thumbImage_) context.drawImage({14.5, thumbYForLevel(level_), 30, 23}, thumbImage_);
}
