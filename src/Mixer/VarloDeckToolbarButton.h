// VarloDeckToolbarButton: an image button of the VarloDeckToolbar.
#pragma once

#include "Mixer/DeckFunctionButton.h"
#include "platform/ui/Control.h"

// Channel and function number are set at construction, so a delegate handed just the button can
// tell which function of which deck was tapped. The channel pointer is not owned.
class VarloDeckToolbarButton : public platform::Button, public DeckFunctionButton {
public:
    // initWithFrame:image:channel:function:
    VarloDeckToolbarButton(const platform::Rect& frame, platform::ImagePtr image, MixerChannelInfo* channel, int function);
    std::string className() const override { return "VarloDeckToolbarButton"; }
    MixerChannelInfo* channel() const override { return _channel; }
    int function() const override { return _function; }
    // Function state and control state are one flag, so setting either changes both.
    void setFunctionEnabled(bool e) override { setEnabled(e); }
    bool isFunctionEnabled() const override { return isEnabled(); }

private:
    MixerChannelInfo* _channel;
    int _function;
};
