/*
 * Binds a pitch fader to one deck, on load and again before each appearance, so that a deck
 * changed through setChannel is picked up.
 */
#include "Mixer/PitchController.h"

PitchController::PitchController(Channel* channel, std::string nibName)
    : platform::ViewController(std::move(nibName)), channel_(channel) {
    addOutlet("fader", fader);
}

void PitchController::viewDidLoad() {
    if (fader) fader->attachToChannel(channel_);
}

void PitchController::viewWillAppear(bool) {
    if (!fader) return;
    fader->attachToChannel(channel_);
    fader->refreshPosition();
    fader->setEnabled(channel_ && channel_->timeStretchEnabled());
}
