// RecordBarButton: a toolbar item that carries a RecordButton, which sends the item's own target
// and action on touch-down. Main thread only.
#pragma once

#include "Mixer/RecordButton.h"
#include "platform/ui/Bars.h"

class RecordBarButton : public platform::BarButtonItem {
public:
    std::string className() const override { return "RecordBarButton"; }
    // Makes the button in that frame and makes it the item's view.
    void configureButtonInFrame(const platform::Rect& frame);
    // The toolbar look without a selected-state background.
    static void prepareButtonBackground(platform::Button& button);
    const std::shared_ptr<RecordButton>& button() const { return _button; }

private:
    std::shared_ptr<RecordButton> _button;
};
