// EQConsole: the panel around a deck's equaliser editor: the editor itself and two sliders, one
// for the spectrum width (256 to 4096 bins in powers of two) and one for the tap count (8 to 168
// in steps of 8), each with a label showing its value. Loaded from the layout "EQConsole" with the
// deck as the owner. Main thread only.
#pragma once

#include <memory>

#include "AudioUtils/Channel.h"
#include "Mixer/SpectrumVisualizer.h"
#include "platform/ui/Control.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/View.h"

class EQConsole : public platform::View {
public:
    EQConsole();
    std::string className() const override { return "EQConsole"; }
    static void registerClass();

    // Loads the layout "EQConsole" for the deck and answers its first object when that is a
    // console, else null. A deck without a FIR equaliser is given one first, so the editor always
    // designs into the deck it shows.
    static std::shared_ptr<EQConsole> consoleForChannel(const std::shared_ptr<Channel>& channel);

    void awakeFromNib() override;
    void refresh();
    uint32_t tapCountSliderValue();
    uint32_t spectrumWidthSliderValue();
    void onSliderValueChanged(platform::Object* sender);

    SpectrumVisualizer* visualizer() const { return _visualizer.get(); }
    platform::Label* spectrumWidthLabel() const { return _lblSpectrumWidth.get(); }
    platform::Label* tapCountLabel() const { return _lblTapCount.get(); }
    platform::Slider* spectrumWidthSlider() const { return _sliderSpectrumWidth.get(); }
    platform::Slider* tapCountSlider() const { return _sliderTapCount.get(); }

private:
    std::shared_ptr<SpectrumVisualizer> _visualizer;
    std::shared_ptr<platform::Label> _lblSpectrumWidth, _lblTapCount;
    std::shared_ptr<platform::Slider> _sliderSpectrumWidth, _sliderTapCount;
};
