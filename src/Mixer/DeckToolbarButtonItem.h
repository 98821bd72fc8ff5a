// DeckToolbarButtonItem: a titled, bordered bar item of the DeckFunctionsToolbar.
#pragma once

#include "Mixer/DeckFunctionButton.h"
#include "Mixer/DeckToolBarDelegate.h"
#include "platform/ui/Bars.h"

// Joins a platform bar item to the DeckFunctionButton interface, so a toolbar can lay it out while
// a delegate reads its deck and function from it. The deck is held as a plain pointer and must
// outlive its use here.
class DeckToolbarButtonItem : public platform::BarButtonItem, public DeckFunctionButton {
public:
    static constexpr double kWidth = 74.0;
    // initWithTitle:channel:function:delegate:
    static std::shared_ptr<DeckToolbarButtonItem> initWithTitle(const std::string& title, MixerChannelInfo* channel,
                                                                int function, DeckToolBarDelegate* delegate);
    std::string className() const override { return "DeckToolbarButtonItem"; }
    MixerChannelInfo* channel() const override { return _channel; }
    int function() const override { return _function; }
    // The function has no flag of its own: enabling or disabling the bar item by either route
    // changes both.
    void setFunctionEnabled(bool e) override { setEnabled(e); }
    bool isFunctionEnabled() const override { return isEnabled(); }

private:
    MixerChannelInfo* _channel = nullptr;
    int _function = 0;
};
