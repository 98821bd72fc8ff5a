/*
 * Binds the layout's outlets and actions to members by name and turns the button touches into
 * commands for one deck. The step handlers go through tempo() or pitch(), which hand the mixer a
 * relative change and then call updatePanel(); reset and sync call the mixer directly and redraw
 * the same way. updatePanel() reads everything it shows back from the deck, so the panel keeps no
 * copy of tempo or pitch. A null mixer drops the command but still redraws.
 */
#include "Mixer/BPMPanel.h"

#include "AudioUtils/Channel.h"
#include "Mixer/Controls.h"

using namespace platform;

BPMPanel::BPMPanel(std::string nibName, int direction, MixerControls* mixer, ViewController* parent)
    : PanelViewController(std::move(nibName), direction, mixer, parent) {
    addOutlet("originalBPMLabel", originalBPMLabel);
    addOutlet("bpmLabel", bpmLabel);
    addOutlet("pitchLabel", pitchLabel);
    addOutlet("syncButton", syncButton);
    addOutlet("bpmPlusButton", bpmPlusButton);
    addOutlet("bpmMinusButton", bpmMinusButton);
    addOutlet("bpmNudgePlusButton", bpmNudgePlusButton);
    addOutlet("bpmNudgeMinusButton", bpmNudgeMinusButton);
    addOutlet("bpmPlus10Button", bpmPlus10Button);
    addOutlet("bpmMinus10Button", bpmMinus10Button);
    addOutlet("bpmResetButton", bpmResetButton);
    addOutlet("pitchMinusButton", pitchMinusButton);
    addOutlet("pitchMinus1Button", pitchMinus1Button);
    addOutlet("pitchPlusButton", pitchPlusButton);
    addOutlet("pitchPlus1Button", pitchPlus1Button);
    // The strings are lookup keys, so their exact spelling, onBPMMinuButtonTouched and
    // onSyncButtonTouhced included, must stay equal to the names the layout uses.
    addAction("onBPMPlusButtonTouched", [this] { onBPMPlusButtonTouched(); });
    addAction("onBPMMinuButtonTouched", [this] { onBPMMinuButtonTouched(); });
    addAction("onBPMlus10ButtonTouched", [this] { onBPMlus10ButtonTouched(); });
    addAction("onBPMMinus10ButtonTouched", [this] { onBPMMinus10ButtonTouched(); });
    addAction("onBPMNudgePlusButtonTouched", [this] { onBPMNudgePlusButtonTouched(); });
    addAction("onBPMNudgeMinusButtonTouched", [this] { onBPMNudgeMinusButtonTouched(); });
    addAction("onDoubleBPMButtonTouched", [this] { onDoubleBPMButtonTouched(); });
    addAction("onHalfBPMButtonTouched", [this] { onHalfBPMButtonTouched(); });
    addAction("onPitchPlus1ButtonTouched", [this] { onPitchPlus1ButtonTouched(); });
    addAction("onPitchMinus1ButtonTouched", [this] { onPitchMinus1ButtonTouched(); });
    addAction("onPitchPlusButtonTouched", [this] { onPitchPlusButtonTouched(); });
    addAction("onPitchMinusButtonTouched", [this] { onPitchMinusButtonTouched(); });
    addAction("onResetBPMButtonTouched", [this] { onResetBPMButtonTouched(); });
    addAction("onSyncButtonTouhced", [this] { onSyncButtonTouhced(); });
}

// Returns pointers to the members themselves, so callers can reset them as well as read them. A
// button left out of this list would be neither styled, hidden nor released with the others.
std::vector<ButtonPtr*> BPMPanel::buttons() {
    return {&syncButton,       &bpmPlusButton,   &bpmMinusButton,   &bpmNudgePlusButton,
            &bpmNudgeMinusButton, &bpmPlus10Button, &bpmMinus10Button, &bpmResetButton,
            &pitchMinusButton, &pitchMinus1Button, &pitchPlusButton, &pitchPlus1Button};
}

void BPMPanel::viewDidLoad() {
    PanelViewController::viewDidLoad();
    for (ButtonPtr* b : buttons())
        if (*b) Controls::customizeButton(**b, false, nullptr);
}

void BPMPanel::viewDidUnload() {
    // The labels are not part of buttons() and need their own resets.
    for (ButtonPtr* b : buttons()) b->reset();
    originalBPMLabel.reset();
    bpmLabel.reset();
    pitchLabel.reset();
    PanelViewController::viewDidUnload();
}

void BPMPanel::updatePanel() {
    Channel* deck = channel();
    // Three states follow from this: no deck, a deck without a track, and a deck with one.
    bool loaded = deck && deck->mediaItem();
    for (ButtonPtr* b : buttons())
        if (*b) (*b)->setHidden(!loaded);
    if (pitchLabel) pitchLabel->setHidden(!loaded);
    // The buttons and the pitch label are already hidden here; the other two labels keep their
    // last text, as there is no deck to name.
    if (!deck) return;
    if (loaded) {
        if (originalBPMLabel) originalBPMLabel->setText("Original tempo: " + deck->getOriginalBPM());
        if (bpmLabel) bpmLabel->setText("Current: " + deck->getBPM());
        if (pitchLabel) pitchLabel->setText(deck->getPitchDispString());
        if (syncButton) syncButton->setTitle("Sync to " + otherChannelName());
    } else {
        if (originalBPMLabel) originalBPMLabel->setText("No track loaded to " + deck->getName());
        if (bpmLabel) bpmLabel->setText("To adjust tempo and pitch load a track to this channel");
    }
}

// Redraws after the command, so the labels are read from the deck once the mixer has been told.
void BPMPanel::tempo(float bpmDelta) {
    if (mixer()) mixer()->changeTempo(channelNumber(), bpmDelta);
    updatePanel();
}

void BPMPanel::pitch(float semitones) {
    if (mixer()) mixer()->changePitch(channelNumber(), semitones);
    updatePanel();
}

void BPMPanel::onDoubleBPMButtonTouched() {
    Channel* deck = channel();
    // The mixer takes a difference, so doubling adds the current value: at 120 BPM it sends +120.
    // Without a deck the change is 0.
    tempo(deck ? deck->getCurrentBPM() : 0.0f);
}

void BPMPanel::onHalfBPMButtonTouched() {
    Channel* deck = channel();
    // Halving takes half away: at 120 BPM it sends -60.
    tempo(deck ? -0.5f * deck->getCurrentBPM() : 0.0f);
}

void BPMPanel::onResetBPMButtonTouched() {
    if (mixer()) mixer()->resetBPMForChannel(channelNumber());
    updatePanel();
}

void BPMPanel::onSyncButtonTouhced() {
    if (mixer()) mixer()->syncBPM(channelNumber());
    updatePanel();
}
