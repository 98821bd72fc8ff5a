// LoopsPanelInterface: what the pro DJ screen asks of its loop popover's content (either loop
// panel): the deck shown, and a refresh with a deck before the popover opens.
#pragma once

class Channel;

class LoopsPanelInterface {
public:
    static constexpr int kNoChannel = 1000;
    virtual ~LoopsPanelInterface() = default;
    // The deck's number, 1000 without a deck.
    virtual int channelNumber() const = 0;
    virtual void updateUiForChannel(Channel* channel) = 0;
};
