/*
 * Shows the recording time in a label, switching briefly to the free storage as a warning. The
 * start and end notifications drive only the border; visibility, text and colour change only when
 * updateIndicator is called, so a screen has to keep calling it. The duration and storage sources
 * are shared by all indicators, and an empty one falls back to the recorder or to Utils.
 */
#include "Mixer/RecordStatusIndicator.h"

#include <cmath>

#include "Mixer/MixerVCBase.h"
#include "Support/StringAdditions.h"
#include "Support/Utils.h"
#include "Support/ViewLayerAdditions.h"
#include "platform/foundation/NotificationCenter.h"

namespace {
// Returns a reference to the static, so the setter can assign through it and updateIndicator can
// test whether a source is installed.
std::function<uint64_t()>& storageSource() {
    static std::function<uint64_t()> source;
    return source;
}
std::function<double()>& durationSource() {
    static std::function<double()> source;
    return source;
}
constexpr double kPulseSec = 0.5;
}  // namespace

const platform::Color& RecordStatusIndicator::borderColor() {
    static const platform::Color c{0.5, 0, 0, 0.8};
    return c;
}
const platform::Color& RecordStatusIndicator::warningColor() {
    static const platform::Color c{0.8, 0, 0, 1.0};
    return c;
}
const platform::Color& RecordStatusIndicator::backgroundColorForIndicator() {
    static const platform::Color c = platform::Color::darkGray().withAlpha(0.5);
    return c;
}

void RecordStatusIndicator::setStorageSpaceSource(std::function<uint64_t()> source) { storageSource() = std::move(source); }
void RecordStatusIndicator::setRecordingDurationSource(std::function<double()> source) { durationSource() = std::move(source); }

RecordStatusIndicator::RecordStatusIndicator() = default;

RecordStatusIndicator::RecordStatusIndicator(const platform::Rect& frame) : platform::Label(frame) { setupAppearance(); }

RecordStatusIndicator::~RecordStatusIndicator() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void RecordStatusIndicator::setupAppearance() {
    QZRAdditions::setBorderWidth(*this, 2.0, borderColor(), 8.0);
    QZRAdditions::pulseBorderColor(*this, warningColor(), kPulseSec);
    setBackgroundColor(backgroundColorForIndicator());
    // Kept so that updateIndicator can put the normal colour back after a warning; it has to be
    // read before a warning recolours the text.
    _originalTextColor = textColor();
    // Everything above may run again, but the observers are registered only once.
    if (setUp_) return;
    setUp_ = true;
    auto& nc = platform::NotificationCenter::defaultCenter();
    const platform::Object* mixer = MixerVCBase::recordingNotificationObject();
    nc.addObserver(this, "mixerRecordStarted", mixer, [this](const platform::Notification&) { onMixerRecordingStarted(); });
    nc.addObserver(this, "mixerRecordEnded", mixer, [this](const platform::Notification&) { onMixerRecordingEnded(); });
}

void RecordStatusIndicator::onMixerRecordingStarted() { QZRAdditions::pulseBorderColor(*this, warningColor(), kPulseSec); }

void RecordStatusIndicator::onMixerRecordingEnded() { QZRAdditions::stopBorderColorPulseAndSetToColor(*this, borderColor()); }

void RecordStatusIndicator::updateIndicator() {
    MixRecorder* recorder = MixerVCBase::mixRecorder();
    bool recording = recorder && recorder->isRecording();
    setHidden(!recording);
    if (!recording) return;
    // Past the return above, the recorder is known to be non-null. An installed source replaces
    // only the duration, not the test for whether a recording is running.
    double d = durationSource() ? durationSource()() : recorder->currentRecordingDuration();
    uint64_t f = storageSource() ? storageSource()() : Utils::getAvailableStorageSpace();
    // A reading of 0 (storage unknown) counts as low storage.
    bool warning = d >= longRecordingWarningThreshold() || f < freeBytesWarningThreshold();
    // Splits the time into four-second cycles and picks the part after the third second. At 3603.5
    // s the remainder is 3.5, so the storage shows; at 3603.0 it is exactly 3.0 and at 3604.0 it
    // is 0, so both show the time.
    if (warning && std::fmod(d, 4.0) > 3.0) {
        // Several ticks fall into one warning second. The flag lets only the first start the
        // animation and set the text, so the storage figure stays as first read until the time
        // returns.
        if (!_showedSizeWarning) {
            platform::View::beginAnimations("warningAnimation");
            platform::View::setAnimationDuration(0.5);
            platform::View::setAnimationRepeatCount(3);
            platform::View::setAnimationRepeatAutoreverses(true);
            setTextColor(warningColor());
            setText(Utils::formatStorageSpace(f));
            platform::View::commitAnimations();
            ++warningAnimations_;
        }
        _showedSizeWarning = true;
    } else {
        // Duration alone decides the colour of the time; with low storage in a shorter recording
        // it goes back to the original colour.
        setTextColor(d >= longRecordingWarningThreshold() ? warningColor() : _originalTextColor);
        setText(NSStringAdditions::stringForTime(d, 3));
        // Arms the warning again for the next cycle.
        _showedSizeWarning = false;
    }
}
