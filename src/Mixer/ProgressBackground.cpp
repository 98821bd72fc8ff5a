/*
 * Paints the bounds in a background colour and, when a progress colour is set, a bar over it. The
 * setters store a value and ask for a redraw; the bar is worked out from the current bounds at
 * drawing time.
 */
#include "Mixer/ProgressBackground.h"

ProgressBackground::ProgressBackground(const platform::Rect& frame) : platform::Control(frame) {}

void ProgressBackground::setProgress(double p) { _progress = p; setNeedsDisplay(); }
void ProgressBackground::setDirection(int d) { _direction = d; setNeedsDisplay(); }
void ProgressBackground::setMargins(platform::Size m) { _margins = m; setNeedsDisplay(); }

void ProgressBackground::setProgressColor(std::optional<platform::Color> c) {
    if (c == _progressColor) return;
    // An empty value removes the bar and leaves only the background.
    _progressColor = c;
    setNeedsDisplay();
}

platform::Rect ProgressBackground::progressRect() const {
    platform::Rect b = bounds();
    double x = b.origin.x + _margins.width, y = b.origin.y + _margins.height;
    // Margins come off both sides. With bounds 100 wide from 0, a margin of 10 and progress 0.25,
    // w is 80; direction 1 starts at 10 + 0.75 * 80 = 70 and is 20 wide, ending at 90. Progress is
    // not clamped, so callers must keep it within 0..1.
    double w = b.size.width - 2 * _margins.width, h = b.size.height - 2 * _margins.height;
    switch (_direction) {
        case 1: return {x + (1 - _progress) * w, y, w * _progress, h};
        case 2: return {x, y, w, h * _progress};
        case 3: return {x, y + (1 - _progress) * h, w, h * _progress};
        default: return {x, y, w * _progress, h};
    }
}

void ProgressBackground::drawRect(platform::Context& context, const platform::Rect&) {
    context.setAlpha(alpha());
    std::optional<platform::Color> bg = backgroundColor();
    if (!bg && superview()) bg = superview()->backgroundColor();
    context.setFillColor(bg.value_or(platform::Color::whiteColor()));
    context.fillRect(bounds());
    if (_progressColor) {
        context.setFillColor(*_progressColor);
        context.fillRect(progressRect());
    }
    context.setAlpha(1);
}
