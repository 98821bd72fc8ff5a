// DeckToolBar: the interface of both looks of the deck function toolbar (DeckFunctionsToolbar and
// VarloDeckToolbar). Main thread only.
#pragma once

#include "AudioUtils/MixerChannelInfo.h"
#include "Mixer/DeckToolBarDelegate.h"

class DeckToolBar {
public:
    virtual ~DeckToolBar() = default;
    // Stores both (neither retained), builds the buttons, enables them when the deck holds a track.
    virtual void attachChannel(MixerChannelInfo* channel, DeckToolBarDelegate* delegate) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
    virtual void setFunctionEnabled(int function, bool enabled) = 0;
};

// Whether the deck holds a track (a Channel with a media item).
bool deckHasTrack(MixerChannelInfo* channel);
