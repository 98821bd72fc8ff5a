/*
 * Gives the mixer screens their access to the mixer and recorder and runs the dialogs around a
 * recording. A tap on the record button either starts the recorder or puts up a question, and the
 * answer comes back through alertViewClickedButtonAtIndex, which also serves the done alert. The
 * recorder is fetched through the installed source at each use, so it is not cached here and may
 * be null.
 */
#include "Mixer/MixerVCBase.h"

#include "AudioUtils/AppServices.h"
#include "Mixer/MixRecordingInfo.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"

namespace {
std::function<MixRecorder*()>& recorderSource() {
    // Built on first use, so a source can be installed at any point of startup, whatever the order
    // of static initialisation.
    static std::function<MixRecorder*()> source;
    return source;
}
}  // namespace

MusicMixer* MixerVCBase::mixer() { return AppServices::appDelegate().getMusicMixer(); }

void MixerVCBase::observeMixerTicks(std::function<void()> onTick) {
    MusicMixer* m = mixer();
    if (!m) return;
    // Held weakly so that observing does not prolong the mixer's life; the raw pointer alone could
    // not tell a dead mixer from a new one at its address.
    std::weak_ptr<platform::Object> own = m->weak_from_this();
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "updateMixerUI", m, [own, onTick = std::move(onTick)](const platform::Notification& n) {
            // The tick holds its mixer; one whose mixer is gone (or another at the same address)
            // is not this screen's.
            auto alive = own.lock();
            if (alive && n.object == alive) onTick();
        });
}

void MixerVCBase::stopObservingMixerTicks() { platform::NotificationCenter::defaultCenter().removeObserver(this, "updateMixerUI"); }

MixRecorder* MixerVCBase::mixRecorder() {
    auto& source = recorderSource();
    return source ? source() : nullptr;
}

void MixerVCBase::setMixRecorderSource(std::function<MixRecorder*()> source) { recorderSource() = std::move(source); }

const platform::Object* MixerVCBase::recordingNotificationObject() { return mixer(); }

void MixerVCBase::onRecTapped(platform::Object*) {
    MixRecorder* recorder = mixRecorder();
    if (!recorder) return;
    if (recorder->isRecording()) {
        alert_ = std::make_shared<platform::AlertView>(kRecordingTitle, kStopQuestion, this, "No",
                                                       std::vector<std::string>{"Yes"});
        std::weak_ptr<platform::AlertView> weak = alert_;
        // The deferred call holds the alert weakly: if alert_ has been replaced or the screen
        // destroyed by then, nothing is shown.
        platform::performOnMainThread([weak] {
            if (auto a = weak.lock()) a->show();
        }, false);
    } else {
        recorder->startRecordingMix();
    }
}

void MixerVCBase::showMixRecordingDoneAlert(const std::string& fileName) {
    // The file sharing the message speaks of does not exist on this desktop: the folder the
    // recording lies in is named after the file.
    alert_ = std::make_shared<platform::AlertView>(
        kRecordingTitle,
        std::string(kDoneMessage) + "\nfilename: " + fileName + "\nfolder: " + MixRecordingInfo::recordingFolder(), this,
        "Ok", std::vector<std::string>{"More info"});
    alert_->show();
}

void MixerVCBase::alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) {
    if (index == alert.cancelButtonIndex()) return;
    // The two alerts are told apart by their message text. Any further alert with this delegate
    // would land in the else branch and open the help page.
    if (alert.message() == kStopQuestion) {
        if (MixRecorder* recorder = mixRecorder()) recorder->stopRecordingMix();
    } else {
        platform::Application::shared().openURL(kFileSharingHelpURL);
    }
}

void MixerVCBase::onMainMenuTapped() {
    if (Utils::isiPad()) {
        if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
    } else if (showMainMenu) {
        showMainMenu();
    }
}

void MixerVCBase::showDoneAlertForLastRecording() {
    MixRecorder* recorder = mixRecorder();
    if (!recorder) return;
    std::vector<std::string> names = recorder->recordedMixFileNames();
    if (!names.empty()) showMixRecordingDoneAlert(names.back());
}
