// RecordStatusIndicator: a label that shows the running recording time and warns about long
// recordings and low storage. Its border pulses while recording; the screens call updateIndicator
// on every interface tick (0.1 s): hidden while not recording; from one hour (or with less than
// 64 MiB free) the time turns the warning colour, and the last second of every four shows the free
// storage instead. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "Support/EngineConstants.h"
#include "platform/ui/Control.h"

class RecordStatusIndicator : public platform::Label {
public:
    static uint64_t freeBytesWarningThreshold() { return kFreeBytesWarningThresholdBytes; }
    static double longRecordingWarningThreshold() { return kLongRecordingWarningThresholdSec; }
    static const platform::Color& borderColor();
    static const platform::Color& warningColor();
    static const platform::Color& backgroundColorForIndicator();

    RecordStatusIndicator();  // from a layout: set up at awakeFromNib
    explicit RecordStatusIndicator(const platform::Rect& frame);
    ~RecordStatusIndicator() override;
    std::string className() const override { return "RecordStatusIndicator"; }
    void awakeFromNib() override { setupAppearance(); }

    void setupAppearance();
    void updateIndicator();
    void onMixerRecordingStarted();
    void onMixerRecordingEnded();
    bool showedSizeWarning() const { return _showedSizeWarning; }
    const platform::Color& originalTextColor() const { return _originalTextColor; }
    // How many times the warning animation was started (once per shown warning second).
    int warningAnimationsStarted() const { return warningAnimations_; }

    // Free storage in bytes (default: Utils::getAvailableStorageSpace); tests install their own.
    static void setStorageSpaceSource(std::function<uint64_t()> source);
    // The recorded time in seconds (default: the mix recorder's); tests install their own.
    static void setRecordingDurationSource(std::function<double()> source);

private:
    platform::Color _originalTextColor;
    bool _showedSizeWarning = false;
    bool setUp_ = false;
    int warningAnimations_ = 0;
};
