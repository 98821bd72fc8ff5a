/*
 * Mirrors the mix recorder's state in the button's selected state. Creation from a frame or from a
 * layout runs configureButton and then updateState. After that, both recording notifications lead
 * back to updateState, which asks the recorder instead of relying on which notification came.
 */
#include "Mixer/RecordButton.h"

#include "Mixer/ButtonAdditions.h"
#include "Mixer/MixerVCBase.h"
#include "platform/foundation/NotificationCenter.h"

RecordButton::RecordButton() = default;

RecordButton::RecordButton(const platform::Rect& frame) : platform::Button(frame) {
    // During construction the virtual prepareButtonBackground resolves to this class's version,
    // even when a subclass overrides it.
    configureButton();
    updateState();
}

RecordButton::~RecordButton() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void RecordButton::awakeFromNib() {
    configureButton();
    updateState();
}

void RecordButton::configureButton() {
    prepareButtonBackground();
    setTitle("", platform::StateNormal);
    setImage(platform::Image::imageNamed("record_icon_off.png"), platform::StateNormal);
    setImage(platform::Image::imageNamed("record_icon_on.png"), platform::StateSelected);
    // The look may be applied repeatedly, but a second pass must not register the observers again.
    if (configured_) return;
    configured_ = true;
    auto& nc = platform::NotificationCenter::defaultCenter();
    const platform::Object* mixer = MixerVCBase::recordingNotificationObject();
    for (const char* name : {"mixerRecordStarted", "mixerRecordEnded"})
        nc.addObserver(this, name, mixer, [this](const platform::Notification&) { onMixerRecordingStateChanged(); });
}

void RecordButton::prepareButtonBackground() {
    if (backgroundImageForState(platform::StateNormal)) return;
    appearAsToolbarButtonWithSelectedState(*this, 3);
}

void RecordButton::updateState() {
    MixRecorder* recorder = MixerVCBase::mixRecorder();
    // Having no recorder counts as not recording.
    configureView(recorder && recorder->isRecording());
}
