/*
 * Creates the record button, gives it the toolbar look and passes its touch-down on as the item's
 * action.
 */
#include "Mixer/RecordBarButton.h"

#include "Mixer/ButtonAdditions.h"

void RecordBarButton::prepareButtonBackground(platform::Button& button) { appearAsToolbarButtonWithSelectedState(button, 1); }

void RecordBarButton::configureButtonInFrame(const platform::Rect& frame) {
    auto button = std::make_shared<RecordButton>(frame);
    prepareButtonBackground(*button);
    // The item owns the button and the button owns this handler, so a strong pointer would form a
    // cycle. The item must already be held by a shared_ptr here.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    button->addHandler([weak](platform::Control*, platform::Event* event) {
        if (auto me = std::static_pointer_cast<platform::BarButtonItem>(weak.lock())) me->sendAction(event);
    }, platform::TouchDown);
    _button = button;
    setCustomView(button);
}
