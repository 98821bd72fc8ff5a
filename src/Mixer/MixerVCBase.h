// MixerVCBase: the common base of the five mixer screens: the way to the mixer, start and stop of
// the mix recording with the stop confirmation, the done alert, the main-menu button and two
// defaults that subclasses and deck views read.
//
// The mixer comes from the application delegate (AppServices). The mix recorder belongs to the
// application too; until the delegate hands it over, the shell (or a test) installs a source with
// setMixRecorderSource, and the recording controls reach it through mixRecorder().
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AudioUtils/MixRecorder.h"
#include "AudioUtils/MixerControls.h"
#include "AudioUtils/MusicMixer.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ViewController.h"

class MixerVCBase : public platform::ViewController, public platform::AlertViewDelegate {
public:
    static constexpr const char* kRecordingTitle = "Mix Recording";
    static constexpr const char* kStopQuestion = "Are you sure you want to stop recording the mix?";
    static constexpr const char* kDoneMessage =
        "Your mix was saved to an audio file and you can copy it to your computer using iTunes file sharing.";
    // The platform vendor's help page on file sharing.
    static constexpr const char* kFileSharingHelpURL = "https://support.apple.com/en-us/HT201301";

    explicit MixerVCBase(std::string nibName = "") : platform::ViewController(std::move(nibName)) {}
    std::string className() const override { return "MixerVCBase"; }

    static MusicMixer* mixer();
    static MixerControls* mixerControls() { return mixer(); }
    // The recorder of the mix; null until the application installs its source.
    static MixRecorder* mixRecorder();
    static void setMixRecorderSource(std::function<MixRecorder*()> source);
    // The object the recording notifications come from (the mixer), or null for any.
    static const platform::Object* recordingNotificationObject();

    static std::string DeckTrackInfoNIBName() { return "DeckTrackInfo"; }
    static std::string samplesPanelClass() { return "SamplesPanel"; }

    // Calls onTick on each interface tick ("updateMixerUI") of the mixer as it is now, and of no
    // other: the screen's controls hold that mixer's decks, so a tick of a mixer made later (or
    // one that comes after this mixer is gone) must not reach them. Nothing without a mixer.
    // stopObservingMixerTicks (or removeObserver(this)) ends it.
    void observeMixerTicks(std::function<void()> onTick);
    void stopObservingMixerTicks();

    // The record button's action: start at once, or ask before stopping.
    void onRecTapped(platform::Object* sender = nullptr);
    void showMixRecordingDoneAlert(const std::string& fileName);
    // The done alert for the recorder's last recording; nothing without one.
    void showDoneAlertForLastRecording();
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;
    // iPad: back to the main menu (pop); iPhone: the mixer navigation's main menu when there is one.
    void onMainMenuTapped();
    // iPhone: shows the main menu of the mixer navigation controller (set by that controller).
    std::function<void()> showMainMenu;

private:
    std::shared_ptr<platform::AlertView> alert_;
};
