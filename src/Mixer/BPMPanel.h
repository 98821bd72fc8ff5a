// BPMPanel: the iPhone mixers' tempo and pitch panel. Each button sends one tempo or pitch command
// for the panel's deck to the mixer and redraws; without a track the buttons hide and the panel
// says why. Layout "BPMPanel". Main thread only.
#pragma once

#include "Mixer/PanelViewController.h"

class BPMPanel : public PanelViewController {
public:
    static constexpr float kStepBPM = 1.0f, kBigStepBPM = 5.0f, kNudgeBPM = 0.05f;
    static constexpr float kPitchStep = 0.5f, kPitchFineStep = 0.1f;  // semitones
    BPMPanel(std::string nibName, int direction, MixerControls* mixer, platform::ViewController* parent);
    std::string className() const override { return "BPMPanel"; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    void updatePanel() override;

    void onBPMPlusButtonTouched() { tempo(kStepBPM); }
    void onBPMMinuButtonTouched() { tempo(-kStepBPM); }
    // The "10" buttons step by 5 BPM.
    void onBPMlus10ButtonTouched() { tempo(kBigStepBPM); }
    void onBPMMinus10ButtonTouched() { tempo(-kBigStepBPM); }
    void onBPMNudgePlusButtonTouched() { tempo(kNudgeBPM); }
    void onBPMNudgeMinusButtonTouched() { tempo(-kNudgeBPM); }
    void onDoubleBPMButtonTouched();
    void onHalfBPMButtonTouched();
    void onPitchPlus1ButtonTouched() { pitch(kPitchFineStep); }
    void onPitchMinus1ButtonTouched() { pitch(-kPitchFineStep); }
    void onPitchPlusButtonTouched() { pitch(kPitchStep); }
    void onPitchMinusButtonTouched() { pitch(-kPitchStep); }
    void onResetBPMButtonTouched();
    void onSyncButtonTouhced();

    platform::LabelPtr originalBPMLabel, bpmLabel, pitchLabel;
    platform::ButtonPtr syncButton, bpmPlusButton, bpmMinusButton, bpmNudgePlusButton, bpmNudgeMinusButton,
        bpmPlus10Button, bpmMinus10Button, bpmResetButton, pitchMinusButton, pitchMinus1Button, pitchPlusButton,
        pitchPlus1Button;

private:
    std::vector<platform::ButtonPtr*> buttons();
    void tempo(float bpmDelta);
    void pitch(float semitones);
};
