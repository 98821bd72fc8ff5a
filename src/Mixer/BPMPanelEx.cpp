/*
 * Edits the tempo of whichever deck updateUiForChannel() last set, through relative changes sent
 * to the mixer. A step button stores its signed step in bpmDelta and calls changeBPMonTimer(),
 * which applies it and arms a timer that calls the same method again until release, a limit or a
 * closing panel stops it. Without a channel or a mixer the commands do nothing.
 */
#include "Mixer/BPMPanelEx.h"

#include "AudioUtils/Channel.h"
#include "platform/foundation/NotificationCenter.h"

BPMPanelEx::BPMPanelEx(MixerControls* m, std::string nibName) : platform::ViewController(std::move(nibName)), mixer(m) {
    addOutlet("resetButton", resetButton);
    addOutlet("syncButton", syncButton);
    addOutlet("halfButton", halfButton);
    addOutlet("doubleButton", doubleButton);
    addOutlet("slowerButton", slowerButton);
    addOutlet("fasterButton", fasterButton);
    addOutlet("slowOneUnitButton", slowOneUnitButton);
    addOutlet("fasterOneUnitButton", fasterOneUnitButton);
    addOutlet("label", label);
    addAction("onFasterOneUnitTapped", [this] { onFasterOneUnitTapped(); });
    addAction("onSlowOneUnitTapped", [this] { onSlowOneUnitTapped(); });
    addAction("onFasterTapped", [this] { onFasterTapped(); });
    addAction("onSlowerTapped", [this] { onSlowerTapped(); });
    addAction("onDoubleTapped", [this] { onDoubleTapped(); });
    addAction("onHalfTapped", [this] { onHalfTapped(); });
    addAction("onSyncTapped", [this] { onSyncTapped(); });
    addAction("onResetTapped", [this] { onResetTapped(); });
    addAction("stopTouchTimer", [this] { stopTouchTimer(); });
    // The null sender means a load on either deck refreshes the label. The callback captures this,
    // so the destructor has to remove the observer.
    platform::NotificationCenter::defaultCenter().addObserver(this, "trackLoaded", nullptr,
                                                              [this](const platform::Notification&) { refreshLabel(); });
}

BPMPanelEx::~BPMPanelEx() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void BPMPanelEx::viewDidLoad() {
    // Only these four buttons repeat, so only they need a stop on release.
    for (auto* b : {&slowerButton, &fasterButton, &slowOneUnitButton, &fasterOneUnitButton})
        if (*b) TouchRepeatTimer::stopOnRelease(**b, [this] { stopTouchTimer(); });
    refreshLabel();
}

void BPMPanelEx::viewDidUnload() {
    // The timer stops first, so no further step runs against a view whose outlets are gone.
    stopTouchTimer();
    for (auto* b : {&resetButton, &syncButton, &halfButton, &doubleButton, &slowerButton, &fasterButton,
                    &slowOneUnitButton, &fasterOneUnitButton})
        b->reset();
    label.reset();
}

void BPMPanelEx::updateUiForChannel(Channel* ch) {
    channel = ch;
    refreshLabel();
}

int BPMPanelEx::getChannelNumber() const { return channel ? channel->number() : kNoChannel; }

void BPMPanelEx::setFontForBPMLabel(const platform::Font& font) {
    if (label) label->setFont(font);
}

void BPMPanelEx::refreshLabel() {
    if (label && channel) label->setText(channel->getBPM());
}

void BPMPanelEx::changeBPMonTimer() {
    // Stopping before the checks means a refused step also ends the repeat, and a second tap never
    // leaves two timers running.
    touchTimer.stop();
    if (!channel || !mixer) return;
    double next = double(channel->getCurrentBPM()) + bpmDelta;
    // At 199.5 BPM a step of +1 would give 200.5, so nothing is sent and the repeat ends; 199
    // still steps to 200.
    if (next < kMinBPM - kBPMTolerance || next > kMaxBPM + kBPMTolerance) return;
    mixer->changeTempo(channel->number(), bpmDelta);
    refreshLabel();
    touchTimer.startRepeating(kRepeatSec, [this] { changeBPMonTimer(); });
}

void BPMPanelEx::onDoubleTapped() {
    if (!channel || !mixer) return;
    float bpm = channel->getCurrentBPM();
    // Adding the current BPM doubles it: 100 becomes 200, while 101 would become 202 and is
    // refused.
    if (2.0 * bpm <= kMaxBPM + kBPMTolerance) mixer->changeTempo(channel->number(), bpm);
    refreshLabel();
}

void BPMPanelEx::onHalfTapped() {
    if (!channel || !mixer) return;
    float bpm = channel->getCurrentBPM();
    // 80 BPM may go to 40, and so may a reading of 79.99999, whose half lies within the tolerance;
    // 78 would give 39 and is refused.
    if (bpm / 2.0 >= kMinBPM - kBPMTolerance) mixer->changeTempo(channel->number(), -bpm / 2.0f);
    refreshLabel();
}

void BPMPanelEx::onSyncTapped() {
    if (!channel || !mixer) return;
    mixer->syncBPM(channel->number());
    refreshLabel();
}

void BPMPanelEx::onResetTapped() {
    if (!channel || !mixer) return;
    mixer->resetBPMForChannel(channel->number());
    refreshLabel();
}
