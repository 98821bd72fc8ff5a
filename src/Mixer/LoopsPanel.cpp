/*
 * Runs the loop commands of the panel's current deck. Beat buttons go through setLoop and nudges
 * through nudgeLoop, while a held expand or shrink button starts touchTimer, whose ticks call
 * performLoopExpansion with the step stored in expandLoopDelta_. The deck is looked up afresh for
 * each command, and updatePanel hides the loop controls while no track is loaded.
 */
#include "Mixer/LoopsPanel.h"

#include "AudioUtils/Channel.h"
#include "Mixer/Controls.h"

using namespace platform;

LoopsPanel::LoopsPanel(std::string nibName, int direction, MixerControls* mixer, ViewController* parent)
    : PanelViewController(std::move(nibName), direction, mixer, parent) {
    addOutlet("set1BeatLoopButton", set1BeatLoopButton);
    addOutlet("set2BeatsLoopButton", set2BeatsLoopButton);
    addOutlet("set3BeatsLoopButton", set3BeatsLoopButton);
    addOutlet("set4BeatsLoopButton", set4BeatsLoopButton);
    addOutlet("set8BeatsLoopButton", set8BeatsLoopButton);
    addOutlet("set16BeatsLoopButton", set16BeatsLoopButton);
    addOutlet("nudgeBackButton", nudgeBackButton);
    addOutlet("nudgeForwardButton", nudgeForwardButton);
    addOutlet("shrinkButton", shrinkButton);
    addOutlet("expandButton", expandButton);
    addOutlet("removeLoopButton", removeLoopButton);
    addOutlet("move1BeatBackButton", move1BeatBackButton);
    addOutlet("move1BeatForwardButton", move1BeatForwardButton);
    addOutlet("setLoopLabel", setLoopLabel);
    addOutlet("modifyLoopLabel", modifyLoopLabel);
    addAction("set1BeatLoop", [this] { set1BeatLoop(); });
    addAction("set2BeatsLoop", [this] { set2BeatsLoop(); });
    addAction("set3BeatsLoop", [this] { set3BeatsLoop(); });
    addAction("set4BeatsLoop", [this] { set4BeatsLoop(); });
    addAction("set8BeatsLoop", [this] { set8BeatsLoop(); });
    addAction("set16BeatsLoop", [this] { set16BeatsLoop(); });
    addAction("nudgeForward", [this] { nudgeForward(); });
    addAction("nudgetBack", [this] { nudgetBack(); });
    addAction("onExpandLoopStart", [this] { onExpandLoopStart(); });
    addAction("onShrinkLoopStart", [this] { onShrinkLoopStart(); });
    addAction("cancelLoopChanges", [this] { cancelLoopChanges(); });
    addAction("removeLoop", [this] { removeLoop(); });
    addAction("moveLoop1BeatBack", [this] { moveLoop1BeatBack(); });
    addAction("moveLoop1BeatForward", [this] { moveLoop1BeatForward(); });
}

// Returns pointers to the members rather than copies, so that viewDidUnload can reset the members
// themselves.
std::vector<ButtonPtr*> LoopsPanel::allButtons() {
    return {&set1BeatLoopButton, &set2BeatsLoopButton, &set3BeatsLoopButton, &set4BeatsLoopButton,
            &set8BeatsLoopButton, &set16BeatsLoopButton, &nudgeBackButton, &nudgeForwardButton,
            &shrinkButton, &expandButton, &removeLoopButton, &move1BeatBackButton, &move1BeatForwardButton};
}

void LoopsPanel::viewDidLoad() {
    PanelViewController::viewDidLoad();
    // hideControls leaves these two out, so loading a track does not bring them back.
    for (ButtonPtr* b : {&move1BeatBackButton, &move1BeatForwardButton})
        if (*b) (*b)->setHidden(true);
    for (ButtonPtr* b : {&expandButton, &shrinkButton, &nudgeBackButton, &nudgeForwardButton, &removeLoopButton})
        if (*b) Controls::customizeButton(**b, false, nullptr);
    // A held expand or shrink button repeats until its touch ends, however it ends.
    for (ButtonPtr* b : {&expandButton, &shrinkButton})
        if (*b) TouchRepeatTimer::stopOnRelease(**b, [this] { cancelLoopChanges(); });
}

void LoopsPanel::viewDidUnload() {
    // The repeat is stopped before the buttons go, since it is their release that would normally
    // end it.
    cancelLoopChanges();
    for (ButtonPtr* b : allButtons()) b->reset();
    setLoopLabel.reset();
    modifyLoopLabel.reset();
    PanelViewController::viewDidUnload();
}

// setLoopLabel is not hidden with the rest, because updatePanel uses it to ask for a track.
void LoopsPanel::hideControls(bool hide) {
    if (modifyLoopLabel) modifyLoopLabel->setHidden(hide);
    for (ButtonPtr* b : {&removeLoopButton, &expandButton, &shrinkButton, &nudgeBackButton, &nudgeForwardButton,
                         &set1BeatLoopButton, &set2BeatsLoopButton, &set3BeatsLoopButton, &set4BeatsLoopButton,
                         &set8BeatsLoopButton, &set16BeatsLoopButton})
        if (*b) (*b)->setHidden(hide);
}

void LoopsPanel::updatePanel() {
    Channel* deck = channel();
    bool loaded = deck && deck->mediaItem();
    hideControls(!loaded);
    if (setLoopLabel) setLoopLabel->setText(loaded ? "Set Loop" : "Load a track to use loops");
    // With the buttons now hidden, a repeat still running would go on without a visible control.
    if (!loaded) cancelLoopChanges();
}

void LoopsPanel::setLoop(int beats) {
    // Without a loaded track no loop is made, but the panel is still refreshed.
    if (Channel* deck = channel(); deck && deck->mediaItem())
        deck->createLoopFromPositionBeats(deck->getPlaybackPositionPercent(), float(beats));
    updatePanel();
}

void LoopsPanel::nudgeLoop(double seconds) {
    Channel* deck = channel();
    if (!deck) return;
    LoopPtr loop = deck->loop();
    if (!loop) return;
    // The sign gives the direction: nudgeForward passes 0.025 and nudgetBack -0.025. The loop is
    // changed directly, so the deck has to be told afterwards.
    loop->nudgeLoop(seconds);
    deck->onLoopAdjusted();
}

void LoopsPanel::startChanging(double deltaSec) {
    // Stored before the timer starts, because each tick reads it. At 0.05 s per step and a step
    // every 0.1 s, holding expand for one second moves the loop's end by about 0.5 s.
    expandLoopDelta_ = deltaSec;
    touchTimer.startRepeating(kStepSec, [this] { performLoopExpansion(); });
}

void LoopsPanel::performLoopExpansion() {
    // Deck and loop are fetched on every tick, as either may change while the button is held. If
    // one is missing the step is skipped, but the timer runs on.
    Channel* deck = channel();
    if (!deck) return;
    LoopPtr loop = deck->loop();
    // The deck is told only when changeEndTime returns true, so a refused step causes no update.
    if (loop && loop->changeEndTime(expandLoopDelta_)) deck->onLoopAdjusted();
}

void LoopsPanel::removeLoop() {
    if (Channel* deck = channel()) deck->removeLoop();
    // Refreshes even when there was no deck to remove a loop from.
    updatePanel();
}
