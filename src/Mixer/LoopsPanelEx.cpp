/*
 * Creates, switches, resizes, moves and removes the loop of one deck, and keeps the buttons in
 * step with it. A step button sets a signed delta and starts the shared touch timer, whose ticks
 * come back to the time and beat steps here. A step asks the channel for its loop again, since the
 * loop may have been replaced or removed since the last tick. The channel is borrowed, so the
 * panel must be given another one, or null, before that deck goes away.
 */
#include "Mixer/LoopsPanelEx.h"

#include <cmath>

#include "AudioUtils/Channel.h"
#include "platform/foundation/NotificationCenter.h"

LoopsPanelEx::LoopsPanelEx(std::string nibName) : platform::ViewController(std::move(nibName)) {
    addOutlet("newLoopButton", newLoopButton);
    addOutlet("onOffButton", onOffButton);
    addOutlet("moveBackButton", moveBackButton);
    addOutlet("moveForwardButton", moveForwardButton);
    addOutlet("shrinkButton", shrinkButton);
    addOutlet("expandButton", expandButton);
    addOutlet("moveBack1BeatButton", moveBack1BeatButton);
    addOutlet("moveForward1BeatButton", moveForward1BeatButton);
    addOutlet("shrink1BeatButton", shrink1BeatButton);
    addOutlet("expand1BeatButton", expand1BeatButton);
    addOutlet("removeLoopButton", removeLoopButton);
    addAction("onCreateLoopTapped", [this] { onCreateLoopTapped(); });
    addAction("onOnOffTapped", [this] { onOnOffTapped(); });
    addAction("onRemoveTapped", [this] { onRemoveTapped(); });
    addAction("onExpandTapped", [this] { onExpandTapped(); });
    addAction("onShrinkTapped", [this] { onShrinkTapped(); });
    addAction("onMoveForwardTapped", [this] { onMoveForwardTapped(); });
    addAction("onMoveBackTapped", [this] { onMoveBackTapped(); });
    addAction("onExpand1BeatTapped", [this] { onExpand1BeatTapped(); });
    addAction("onShrink1BeatTapped", [this] { onShrink1BeatTapped(); });
    addAction("onmoveForward1BeatTapped", [this] { onmoveForward1BeatTapped(); });
    addAction("onMoveBack1BeatTapped", [this] { onMoveBack1BeatTapped(); });
    addAction("stopTouchTimer", [this] { stopTouchTimer(); });
    // The null object accepts the notification from any sender, so a load on the other deck
    // refreshes this panel too. It may arrive before the layout is loaded, which is why the
    // refresh tests each button for null. The callback captures this, so the destructor has to
    // remove it.
    platform::NotificationCenter::defaultCenter().addObserver(this, "trackLoaded", nullptr,
                                                              [this](const platform::Notification&) { updateUiForChannel(channel); });
}

LoopsPanelEx::~LoopsPanelEx() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void LoopsPanelEx::viewDidLoad() {
    for (auto* b : {&moveBackButton, &moveForwardButton, &shrinkButton, &expandButton, &moveBack1BeatButton,
                    &moveForward1BeatButton, &shrink1BeatButton, &expand1BeatButton})
        if (*b) TouchRepeatTimer::stopOnRelease(**b, [this] { stopTouchTimer(); });
    updateUiForChannel(channel);
}

void LoopsPanelEx::viewDidUnload() {
    // Stopped while the buttons still exist: once they are reset, stopTimerOfDisabledButton can no
    // longer find a held one.
    stopTouchTimer();
    for (auto* b : {&newLoopButton, &onOffButton, &moveBackButton, &moveForwardButton, &shrinkButton, &expandButton,
                    &moveBack1BeatButton, &moveForward1BeatButton, &shrink1BeatButton, &expand1BeatButton,
                    &removeLoopButton})
        b->reset();
}

int LoopsPanelEx::channelNumber() const { return channel ? channel->number() : kNoChannel; }

void LoopsPanelEx::updateUiForChannel(Channel* ch) {
    channel = ch;
    LoopPtr loop = channel ? channel->loop() : nullptr;
    // The deck alone decides here; the loop's limits below then switch off the shrink buttons of a
    // loop that is too short. The timer check at the end must see that final state.
    for (auto* b : {&moveBackButton, &moveForwardButton, &shrinkButton, &expandButton, &moveBack1BeatButton,
                    &moveForward1BeatButton, &shrink1BeatButton, &expand1BeatButton, &removeLoopButton, &onOffButton})
        if (*b) (*b)->setEnabled(channel != nullptr);
    if (loop) {
        if (shrink1BeatButton) shrink1BeatButton->setEnabled(loop->beatsLength() > 1.0f);
        if (shrinkButton) shrinkButton->setEnabled(loop->duration() > kMinLoopDurationSec);
    }
    if (onOffButton) onOffButton->setSelected(loop && loop->on());
    if (newLoopButton) newLoopButton->setEnabled(true);
    stopTimerOfDisabledButton();
}

void LoopsPanelEx::stopTimerOfDisabledButton() {
    // A held button that a step has just disabled gets no release any more (a disabled control
    // sends no actions), and its step can do nothing more: its repeat ends here.
    for (auto* b : {&moveBackButton, &moveForwardButton, &shrinkButton, &expandButton, &moveBack1BeatButton,
                    &moveForward1BeatButton, &shrink1BeatButton, &expand1BeatButton})
        if (*b && (*b)->isTracking() && !(*b)->isEnabled()) stopTouchTimer();
}

void LoopsPanelEx::onCreateLoopTapped() {
    if (!channel) return;
    channel->createLoopFromPositionBeats(channel->getPlaybackPositionPercent(), 4.0f);
    updateUiForChannel(channel);
}

void LoopsPanelEx::onOnOffTapped() {
    if (!channel) return;
    LoopPtr loop = channel->loop();
    if (!loop) return;
    loop->setOn(!loop->on());
    if (onOffButton) onOffButton->setSelected(loop->on());
    channel->onLoopAdjusted();
    updateUiForChannel(channel);
}

void LoopsPanelEx::onRemoveTapped() {
    if (!channel) return;
    channel->removeLoop();
    updateUiForChannel(channel);
}

void LoopsPanelEx::changeEndTime(double seconds) {
    if (!channel) return;
    LoopPtr loop = channel->loop();
    // When the loop reports no change, the channel is not told of an adjustment.
    if (!loop || !loop->changeEndTime(seconds)) return;
    channel->onLoopAdjusted();
    // At 0.025 s or less the button goes off, and the next call ends the repeat of a finger still
    // holding it.
    if (shrinkButton) shrinkButton->setEnabled(loop->duration() > kMinLoopDurationSec);
    stopTimerOfDisabledButton();
}

void LoopsPanelEx::nudgeLoop(double seconds) {
    if (!channel) return;
    LoopPtr loop = channel->loop();
    if (!loop) return;
    loop->nudgeLoop(seconds);
    channel->onLoopAdjusted();
}

void LoopsPanelEx::expandLoopBeats() {
    if (!channel) return;
    LoopPtr loop = channel->loop();
    if (!loop) return;
    // The fraction is dropped before the step, so a loop of 2.5 beats grows to 3 and shrinks to 1.
    // The loop is then created anew from the same start instead of being adjusted.
    int n = int(std::trunc(loop->beatsLength())) + expandLoopBeatsDelta;
    if (n == 0) return;
    channel->createLoopFromPositionBeats(loop->startPos(), float(n));
    updateUiForChannel(channel);
}

void LoopsPanelEx::moveLoopByBeatsDelta() {
    if (!channel) return;
    // Half a beat per step.
    double d = moveLoopBeatsDelta * channel->singleBeatDuration() * 0.5;
    // With a beat of 0.5 s a step is 0.25 s either way; a beat duration of zero leaves loop and
    // channel untouched.
    if (d == 0) return;
    LoopPtr loop = channel->loop();
    if (!loop) return;
    loop->nudgeLoop(d);
    channel->onLoopAdjusted();
    updateUiForChannel(channel);
}
