/*
 * Wraps a button in a bar item and sizes it from its image, its title or both. The factories and
 * awakeFromNib all reach setupButton, which is virtual, so a subclass can extend the wiring. The
 * item's image has to be set before that step, because setupButton reads it from the item.
 */
#include "Mixer/ImageToolbarButton.h"

#include <algorithm>

std::shared_ptr<ImageToolbarButton> ImageToolbarButton::initWithImage(platform::ImagePtr image, Style style,
                                                                      const platform::ObjectPtr& target,
                                                                      const std::string& action) {
    auto item = std::make_shared<ImageToolbarButton>();
    item->setImage(image);
    item->setStyle(style);
    item->setTarget(target, action);
    item->makeButton();
    item->setWidth(image ? image->size().width : 0);
    return item;
}

std::shared_ptr<ImageToolbarButton> ImageToolbarButton::initWithTitle(const std::string& title, const platform::Font& font,
                                                                      const platform::Color& textColor,
                                                                      platform::ImagePtr background, Style style,
                                                                      const platform::ObjectPtr& target,
                                                                      const std::string& action) {
    auto item = std::make_shared<ImageToolbarButton>();
    item->setImage(background);
    item->setStyle(style);
    item->setTarget(target, action);
    item->setupTitledButton(title, background, font, textColor);
    return item;
}

void ImageToolbarButton::awakeFromNib() {
    makeButton();
    setWidth(image() ? image()->size().width : 0);
}

void ImageToolbarButton::makeButton() {
    auto b = std::make_shared<platform::Button>();
    setupButton(b);
    button_ = b;
    setCustomView(b);
}

// The title goes in before setupButton runs, since its presence decides whether the image becomes
// the background and how wide the button is. The label's text and font are set directly because
// the measuring there uses them.
void ImageToolbarButton::setupTitledButton(const std::string& title, platform::ImagePtr image, const platform::Font& font,
                                           const platform::Color& color) {
    auto b = std::make_shared<platform::Button>();
    b->setTitle(title, platform::StateNormal);
    b->setTitleColor(color, platform::StateNormal);
    b->titleLabel()->setFont(font);
    b->titleLabel()->setText(title);
    setImage(image);
    button_ = b;
    setCustomView(b);
    setupButton(b);
}

// Expects an item already owned by a shared_ptr: weak_from_this would otherwise be empty and taps
// would do nothing. The weak capture also avoids a cycle, as the item owns the button that stores
// the handler.
void ImageToolbarButton::setupButton(const platform::ButtonPtr& b) {
    std::weak_ptr<platform::Object> weak = weak_from_this();
    b->addHandler([weak](platform::Control*, platform::Event* e) {
        if (auto me = std::static_pointer_cast<platform::BarButtonItem>(weak.lock())) me->sendAction(e);
    }, platform::TouchUpInside);
    platform::ImagePtr img = image();
    bool titled = b->titleForState(platform::StateNormal).value_or("") != "";
    if (titled)
        b->setBackgroundImage(img, platform::StateNormal);
    else
        b->setImage(img, platform::StateNormal);
    platform::Size s = img ? img->size() : platform::Size{};
    // Without a stretchable cap the button takes the image's exact size, or zero size when there
    // is no image.
    if (!img || img->leftCapWidth() == 0) {
        b->setBounds({0, 0, s.width, s.height});
    } else if (!b->titleLabel()->text().empty()) {
        // The title needs room between the two caps: text 40 wide with a left cap of 10 gives a
        // width of 60. The height is the larger of image and text.
        platform::Size t = platform::text::measure(b->titleForState(platform::StateNormal).value_or(""), b->titleLabel()->font());
        b->setBounds({0, 0, t.width + 2.0 * img->leftCapWidth(), std::max(s.height, t.height)});
    }
}

bool ImageToolbarButton::hasTitle() const {
    return button_ && !button_->titleForState(platform::StateNormal).value_or("").empty();
}

platform::Size ImageToolbarButton::size() const { return button_ ? button_->bounds().size : platform::Size{}; }

// Keeps the button's origin and gives the item the same width, so the bar's spacing follows the
// button. Before a button exists the call is ignored.
void ImageToolbarButton::setSize(double width, double height) {
    if (!button_) return;
    platform::Rect b = button_->bounds();
    button_->setBounds({b.origin.x, b.origin.y, width, height});
    setWidth(width);
}
