// ProDJDeckControls: the transport block of one deck of the pro DJ screen: play/pause, back to the
// start, previous and next playlist track, one-second skips and a cue button, each acting on the
// deck directly. The play/pause look follows "trackPlaybackStateChanged" (posted on the mixer's
// work thread; the look changes on the main thread). Layout "ProDJDeckControls" (the auto DJ
// screen's "DeckControls" has the same outlets, without the cue button). Main thread only.
#pragma once

#include "AudioUtils/Channel.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class ProDJDeckControls : public platform::ViewController {
public:
    // initWithChannel:frame:channel: (layout name, frame, deck); the deck is retained.
    ProDJDeckControls(const std::string& nibName, const platform::Rect& frame, ChannelPtr channel);
    ~ProDJDeckControls() override;
    std::string className() const override { return "ProDJDeckControls"; }
    void viewDidLoad() override;
    void viewWillAppear(bool) override { updateUI(); }
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

    void onPlayPauseTapped();
    void onRewindTapped();
    void onForwardTapped();
    void onBackTapped();
    void onNextTrackTapped();
    void onPrevTrackTapped();
    void onCueTapped();
    void updateUI();
    void onPlaybackStateChanged();
    void onChannelTrackLoaded() { updateUI(); }

    const ChannelPtr& channel() const { return channel_; }
    platform::ButtonPtr playPauseButton, rewindButton, prevButton, nextButton, cueButton, backButton, forwardButton;

private:
    ChannelPtr channel_;
    platform::Rect frame_;
};
