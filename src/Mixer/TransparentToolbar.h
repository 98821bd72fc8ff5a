// TransparentToolbar: a toolbar that lets the screen's artwork show through: clear, translucent,
// drawing only its optional background image at its natural size, centred. Main thread only.
#pragma once

#include "platform/ui/Bars.h"

class TransparentToolbar : public platform::Toolbar {
public:
    TransparentToolbar() { applyTranslucentBackground(); }
    explicit TransparentToolbar(const platform::Rect& frame) : platform::Toolbar(frame) { applyTranslucentBackground(); }
    std::string className() const override { return "TransparentToolbar"; }

    void applyTranslucentBackground();
    platform::ImagePtr backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(platform::ImagePtr image);
    void drawRect(platform::Context& context, const platform::Rect& rect) override;

private:
    platform::ImagePtr backgroundImage_;
};

// The frame of the toolbar's index-th subview (its index-th item view), in the toolbar's
// coordinates; the zero rectangle when there are not that many.
platform::Rect getFrameForBarItem(const platform::Toolbar& toolbar, size_t index);
