/*
 * Builds the equaliser panel from its layout and turns two slider positions into the filter's tap
 * count and spectrum width. Both a slider change and waking from the layout end in refresh, which
 * snaps the sliders, rewrites the labels and hands both numbers to the visualiser together.
 */
#include "Mixer/EQConsole.h"

#include <cmath>

#include "platform/ui/Layout.h"

EQConsole::EQConsole() {
    addOutlet("visualizer", _visualizer);
    addOutlet("lblSpectrumWidth", _lblSpectrumWidth);
    addOutlet("lblTapCount", _lblTapCount);
    addOutlet("sliderSpectrumWidth", _sliderSpectrumWidth);
    addOutlet("sliderTapCount", _sliderTapCount);
    addAction("onSliderValueChanged:", [this](platform::Object* sender, platform::Event*) { onSliderValueChanged(sender); });
}

void EQConsole::registerClass() {
    platform::ClassRegistry::shared().registerClass<EQConsole>("EQConsole");
    SpectrumVisualizer::registerClass();
}

// The deck travels through a static slot on SpectrumVisualizer while the layout loads; the slot is
// emptied straight after, even on failure, so that a later load does not pick up this deck.
std::shared_ptr<EQConsole> EQConsole::consoleForChannel(const std::shared_ptr<Channel>& channel) {
    registerClass();
    if (channel && !channel->FIRFilterEQ()) channel->setFIRFilterEQ(std::make_shared<FIRFilterEQ>());
    // The layout's visualiser takes the deck when it is made, before anything wakes.
    SpectrumVisualizer::setChannelForLayoutLoad(channel);
    auto result = platform::layout::load("EQConsole", nullptr);
    SpectrumVisualizer::setChannelForLayoutLoad(nullptr);
    if (!result.ok) return nullptr;
    return result.first<EQConsole>();
}

void EQConsole::awakeFromNib() {
    View::awakeFromNib();
    layer().setCornerRadius(10.0);
    // The console wakes before the views inside it: the editor is set up here, and gets its
    // bands before the first refresh so that refresh designs the filter at once.
    if (_visualizer) {
        _visualizer->setupSpectrumAndLayers();
        _visualizer->setEQBands(4);
    }
    refresh();
}

void EQConsole::refresh() {
    const uint32_t t = tapCountSliderValue();
    const uint32_t w = spectrumWidthSliderValue();
    if (_lblTapCount) _lblTapCount->setText(std::to_string(t));
    if (_lblSpectrumWidth) _lblSpectrumWidth->setText(std::to_string(w));
    if (_visualizer) _visualizer->setTapCount(t, w);
}

uint32_t EQConsole::tapCountSliderValue() {
    float v = _sliderTapCount ? _sliderTapCount->value() : 0.0f;
    long k = std::lround(double(v) * 20.0);
    if (_sliderTapCount) _sliderTapCount->setValue(float(k) / 20.0f);
    return uint32_t((k + 1) * 8);
}

// Snaps to quarters, then takes a power of two: 0.6 gives k = 2, puts the slider at 0.5 and
// returns 1 << 10 = 1024.
uint32_t EQConsole::spectrumWidthSliderValue() {
    float v = _sliderSpectrumWidth ? _sliderSpectrumWidth->value() : 0.0f;
    long k = std::lround(double(v) * 4.0);
    if (_sliderSpectrumWidth) _sliderSpectrumWidth->setValue(float(k) / 4.0f);
    return uint32_t(1u << (k + 8));
}

void EQConsole::onSliderValueChanged(platform::Object*) { refresh(); }
