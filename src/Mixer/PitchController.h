// PitchController: the iPad pitch popover's content: a pitch fader for one deck, which takes
// touches only while the deck time-stretches (without stretching the pitch follows the tempo).
// Layout "PitchController" (the fader and its PitchControlTranslator). Main thread only.
#pragma once

#include "AudioUtils/Channel.h"
#include "Mixer/VerticalFader.h"
#include "platform/ui/ViewController.h"

class PitchController : public platform::ViewController {
public:
    // initWithNibName:bundle:channel: (the deck is not retained).
    explicit PitchController(Channel* channel, std::string nibName = "PitchController");
    std::string className() const override { return "PitchController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override { fader.reset(); }
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

    Channel* channel() const { return channel_; }
    void setChannel(Channel* c) { channel_ = c; }
    std::shared_ptr<VerticalFader> fader;

private:
    Channel* channel_;
};
