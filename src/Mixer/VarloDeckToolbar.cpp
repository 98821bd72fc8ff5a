/*
 * Lays out four image buttons in a row and passes taps on them to the deck delegate. Attaching
 * stores the channel and delegate before rebuilding the views, because the buttons copy both when
 * they are made. The enabled state comes last, so that it reaches the new buttons.
 */
#include "Mixer/VarloDeckToolbar.h"

#include <cmath>

#include "platform/ui/Control.h"

VarloDeckToolbarButton::VarloDeckToolbarButton(const platform::Rect& frame, platform::ImagePtr image, MixerChannelInfo* channel,
                                               int function)
    : platform::Button(frame), _channel(channel), _function(function) {
    setImage(std::move(image), platform::StateNormal);
}

const std::vector<platform::ImagePtr>& VarloDeckToolbar::buttonImages() {
    static const std::vector<platform::ImagePtr> images{
        platform::Image::imageNamed("btn_setcue"), platform::Image::imageNamed("btn_loop"),
        platform::Image::imageNamed("btn_bpm"), platform::Image::imageNamed("btn_pitch")};
    return images;
}

void VarloDeckToolbar::attachChannel(MixerChannelInfo* channel, DeckToolBarDelegate* delegate) {
    _channel = channel;
    _deckDelegate = delegate;
    setupToolbar();
    setEnabled(deckHasTrack(channel));
}

void VarloDeckToolbar::setupToolbar() {
    setBackgroundColor(platform::Color::clear());
    setClipsToBounds(true);
    // Clearing the old buttons and subviews lets this run again without stacking a second set.
    _aButtons.clear();
    while (!subviews().empty()) subviews().back()->removeFromSuperview();
    platform::Rect b = bounds();
    auto bg = std::make_shared<platform::ImageView>(platform::Image::imageNamed("iPadProDeckToolbarBCG"));
    bg->setFrame(b);
    bg->setContentMode(platform::ContentMode::Center);
    addSubview(bg);
    const auto& images = buttonImages();
    double total = 0;
    for (auto& i : images) total += i ? i->size().width : 0;
    // Five equal gaps share the leftover width: 400 points with four 60-point images leave
    // floor(160 / 5) = 32 each. A missing image counts as zero wide.
    double gap = std::floor((b.size.width - total) / 5);
    double firstHeight = images[0] ? images[0]->size().height : 0;
    double y = std::floor((b.size.height - firstHeight) * 0.5);
    double x = gap;
    for (int f = 1; f <= 4; ++f) {
        platform::ImagePtr img = images[f - 1];
        platform::Size s = img ? img->size() : platform::Size{};
        auto button = std::make_shared<VarloDeckToolbarButton>(platform::Rect{x, y, s.width, s.height}, img, _channel, f);
        // The handler keeps its own copy of the delegate pointer, so changing the delegate takes a
        // rebuild. The button is captured raw because an owning pointer in its own handler would
        // form a cycle.
        DeckToolBarDelegate* delegate = _deckDelegate;
        VarloDeckToolbarButton* raw = button.get();
        button->addHandler([delegate, raw](platform::Control*, platform::Event*) {
            if (delegate) delegate->deckFunctionInvokedFrom(raw);
        }, platform::TouchUpInside);
        addSubview(button);
        _aButtons.push_back(button);
        x += s.width + gap;
    }
}

void VarloDeckToolbar::setEnabled(bool e) {
    for (auto& b : _aButtons) b->setEnabled(e);
}

// False while there are no buttons; otherwise the first button answers for the row, even if
// setFunctionEnabled changed another.
bool VarloDeckToolbar::enabled() const { return !_aButtons.empty() && _aButtons.front()->isEnabled(); }

void VarloDeckToolbar::setFunctionEnabled(int function, bool e) {
    for (auto& b : _aButtons)
        if (b->function() == function) b->setEnabled(e);
}
