// AsyncWebImageView: a plain view that draws one AsyncWebImage, sized to what it draws, and
// redraws whenever that image posts "aswil". Main thread only, like every view.
#pragma once

#include <memory>

#include "Support/AsyncWebImage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"

class AsyncWebImageView : public platform::View {
public:
    // initWithFrame:andImage:
    AsyncWebImageView(const platform::Rect& frame, AsyncWebImagePtr image);
    ~AsyncWebImageView() override;
    std::string className() const override { return "AsyncWebImageView"; }

    // Shows `image`: stops observing the old one's "aswil", observes the new one's and redraws.
    // Nothing happens when it is the image shown already.
    void setImage(AsyncWebImagePtr image);
    const AsyncWebImagePtr& image() const { return _asyncImage; }
    // The image's "aswil": asks for a redraw.
    void onImageLoaded(const platform::Notification& n);

    // Fills `rect` with the background colour at the view's alpha, then draws the image sized to
    // `rect` into it.
    void drawRect(platform::Context& context, const platform::Rect& rect) override;

private:
    AsyncWebImagePtr _asyncImage;
};
