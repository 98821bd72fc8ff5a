// DeckControls: the transport buttons of one deck on the Auto DJ screen (play/pause, back to the
// start, previous and next playlist track). They behave like the pro DJ screen's transport block
// without its cue button, so they share its code; only the layout differs ("DeckControls").
//
// Main thread only (the play-state notification arrives on the mixer's work thread and is handed
// to the main thread by the base).
#pragma once

#include <memory>
#include <string>

#include "Mixer/ProDJDeckControls.h"

class DeckControls : public ProDJDeckControls {
public:
    // initWithChannel:channel: (layout name, deck); the deck is retained.
    DeckControls(const std::string& nibName, ChannelPtr channel)
        : ProDJDeckControls(nibName, platform::Rect{}, std::move(channel)) {}
    std::string className() const override { return "DeckControls"; }
    // The owner places the view; the frame of the layout stays until then.
    void viewDidLoad() override;
};
