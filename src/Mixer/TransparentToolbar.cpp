/*
 * Draws a toolbar as a clear surface with an optional centred image, and locates bar items by
 * subview index.
 */
#include "Mixer/TransparentToolbar.h"

void TransparentToolbar::applyTranslucentBackground() {
    setBackgroundColor(platform::Color::clear());
    setOpaque(false);
    setTranslucent(true);
}

void TransparentToolbar::setBackgroundImage(platform::ImagePtr image) {
    backgroundImage_ = std::move(image);
    setNeedsDisplay();
}

void TransparentToolbar::drawRect(platform::Context& context, const platform::Rect&) {
    if (!backgroundImage_) return;
    platform::Rect b = bounds();
    platform::Size s = backgroundImage_->size();
    // Half the spare space goes on each side: a 300-wide image in 320-wide bounds starts 10 in. A
    // larger image gets a negative offset and overhangs equally.
    context.drawImage({b.origin.x + (b.size.width - s.width) / 2, b.origin.y + (b.size.height - s.height) / 2, s.width, s.height},
                      backgroundImage_);
}

platform::Rect getFrameForBarItem(const platform::Toolbar& toolbar, size_t index) {
    const auto& subs = toolbar.subviews();
    if (index >= subs.size()) return {};
    const platform::View& v = *subs[index];
    return v.convertRectToView(v.bounds(), &toolbar);
}
