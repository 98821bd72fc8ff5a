/*
 * Adds a cycling picture to the image bar item. A tap reaches two handlers on the same button: the
 * inherited one sends the item's action, the one added here advances the state and swaps the
 * image.
 */
#include "Mixer/ImageToolbarToggleButton.h"

std::shared_ptr<ImageToolbarToggleButton> ImageToolbarToggleButton::initWithImages(std::vector<platform::ImagePtr> images,
                                                                                    const platform::ObjectPtr& target,
                                                                                    const std::string& action) {
    auto item = std::make_shared<ImageToolbarToggleButton>();
    item->setImage(images.empty() ? nullptr : images.front());
    item->setStyle(Style::Plain);
    item->setTarget(target, action);
    item->makeButton();
    item->setImages(std::move(images));
    return item;
}

void ImageToolbarToggleButton::setImages(std::vector<platform::ImagePtr> images) {
    images_ = std::move(images);
    double widest = 0;
    for (auto& i : images_)
        if (i) widest = std::max(widest, i->size().width);
    // Reserves the widest image's width, so the item keeps its width as the pictures change; null
    // entries are skipped.
    setWidth(widest);
}

void ImageToolbarToggleButton::setupButton(const platform::ButtonPtr& b) {
    ImageToolbarButton::setupButton(b);
    std::weak_ptr<platform::Object> weak = weak_from_this();
    b->addHandler([weak](platform::Control*, platform::Event*) {
        if (auto me = std::static_pointer_cast<ImageToolbarToggleButton>(weak.lock())) me->onClick();
    }, platform::TouchUpInside);
}

void ImageToolbarToggleButton::onClick() {
    // Wraps round at the end: three images go 0, 1, 2, 0. With fewer than two there is nothing to
    // step to.
    if (images_.size() >= 2) setState((currentState_ + 1) % int(images_.size()));
}

void ImageToolbarToggleButton::setState(int index) {
    if (index < 0 || size_t(index) >= images_.size() || index == currentState_) return;
    currentState_ = index;
    if (!button_) return;
    // Replaces the image in the same slot setupButton filled: the background for a titled button,
    // the foreground otherwise.
    if (hasTitle())
        button_->setBackgroundImage(images_[index], platform::StateNormal);
    else
        button_->setImage(images_[index], platform::StateNormal);
}
