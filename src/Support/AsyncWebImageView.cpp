/*
 * Ties a view to one shared image through a notification registration that is swapped together
 * with the image, so each change of the picture leads to a redraw.
 */
#include "Support/AsyncWebImageView.h"

#include "platform/foundation/NotificationCenter.h"

AsyncWebImageView::AsyncWebImageView(const platform::Rect& frame, AsyncWebImagePtr image) : View(frame) {
    setImage(std::move(image));
}

// Removes the registration, whose callback holds a raw pointer to this view and must not outlive
// it.
AsyncWebImageView::~AsyncWebImageView() { setImage(nullptr); }

void AsyncWebImageView::setImage(AsyncWebImagePtr image) {
    if (image == _asyncImage) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Has to come before the pointer is replaced, because the old image identifies the
    // registration to remove.
    if (_asyncImage) center.removeObserver(this, AsyncWebImage::kImageLoadedNotification, _asyncImage.get());
    _asyncImage = std::move(image);
    if (_asyncImage)
        center.addObserver(this, AsyncWebImage::kImageLoadedNotification, _asyncImage.get(),
                           [this](const platform::Notification& n) { onImageLoaded(n); });
    setNeedsDisplay();
}

void AsyncWebImageView::onImageLoaded(const platform::Notification&) { setNeedsDisplay(); }

void AsyncWebImageView::drawRect(platform::Context& context, const platform::Rect& rect) {
    context.setAlpha(alpha());
    context.setFillColor(backgroundColor().value_or(platform::Color::clear()));
    context.fillRect(rect);
    if (_asyncImage) {
        if (auto img = _asyncImage->imageSized(rect.size)) context.drawImage(rect, img);
    }
    // Puts the alpha back so later drawing in the same context is not faded.
    context.setAlpha(1);
}
