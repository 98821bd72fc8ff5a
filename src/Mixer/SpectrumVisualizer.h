// SpectrumVisualizer: the editor of a deck's FIR equaliser. The user drags band levels (+6 dB at
// the top, 0 dB in the middle, -6 dB at the bottom; a double tap puts a band back to 0 dB); every
// change designs the filter anew and the view draws the desired response, the realised response
// and its phase, each in its own layer, with the bands over them in the "EQ" layer.
//
// Main thread only. The design publishes the taps to the render thread without waiting (see
// FIRFilterEQ).
#pragma once

#include <memory>
#include <vector>

#include "AudioUtils/Channel.h"
#include "AudioUtils/FIRFilterEQ.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

class SpectrumVisualizer;

// Draws the visualiser's layers by asking the visualiser (not retained).
class SpectrumVisualizerLayerDelegate : public platform::LayerDelegate {
public:
    explicit SpectrumVisualizerLayerDelegate(SpectrumVisualizer* visualizer) : visualizer_(visualizer) {}
    bool drawLayer(platform::Layer& layer, platform::Context& context) override;

private:
    SpectrumVisualizer* visualizer_;
};

class SpectrumVisualizer : public platform::View {
public:
    // Layer names, in drawing order.
    static constexpr const char* kOriginalLayerName = "Original Frequency Response";
    static constexpr const char* kResultLayerName = "Result Frequency Response";
    static constexpr const char* kPhaseLayerName = "Result Phase Response";
    static constexpr const char* kEQLayerName = "EQ";
    static const platform::Color& desiredColor();
    static const platform::Color& realisedColor();
    static const platform::Color& phaseColor();

    // From a layout (the deck, if any, comes through setChannel before awakeFromNib).
    SpectrumVisualizer();
    // The deck is retained; it may be null.
    SpectrumVisualizer(const platform::Rect& frame, std::shared_ptr<Channel> channel);
    ~SpectrumVisualizer() override;
    std::string className() const override { return "SpectrumVisualizer"; }
    static void registerClass();
    // The deck that visualisers made by a layout load take (the layout's owner); null after it.
    static void setChannelForLayoutLoad(std::shared_ptr<Channel> channel);

    void awakeFromNib() override;
    void setChannel(std::shared_ptr<Channel> channel) { _channel = std::move(channel); }
    Channel* channel() const { return _channel.get(); }

    void setupSpectrumAndLayers();
    // Takes the equaliser (null detaches) and the sizes of its last design.
    void attachEQ(FIRFilterEQ* eq);
    void updateSpectrum();
    void allocateSpectraWithFrameCount(uint32_t n);

    // The equaliser's last design: its spectrum's width and its tap count (0 without one).
    uint32_t spectrumWidth() const;
    uint32_t tapCount() const;
    void setEQBands(uint32_t k);
    uint32_t EQBands() const { return _nEQBands; }
    const std::vector<float>& bandLevels() const { return _pEQBandVals; }  // dB
    void setTapCount(uint32_t t, uint32_t w);
    void updateCurve();
    // Builds the desired spectrum of w bins from the band levels and designs t taps from it with
    // the Hamming window. Nothing without bands or a width; the design is refused without an
    // equaliser (the desired curve is still drawn).
    void updateCurveWithWidth(uint32_t w, uint32_t t);
    void setNeedsDisplay();

    // The centre bin of each band on a logarithmic scale: floor(w^((2i + 1) / (2 bands))).
    static std::vector<uint32_t> bandCentres(uint32_t bands, uint32_t w);

    void drawSubLayer(platform::Layer& layer, platform::Context& context);
    void drawEQLayer(platform::Layer& layer, platform::Context& context);
    static void drawSpectrum(platform::Layer& layer, const float* values, uint32_t count, double scaleFactor,
                             platform::Context& context, const platform::Color& color, bool logarithmic);
    // Text in one of the view's layers, which are turned upside down on screen (y grows upwards):
    // drawn mirrored within the box drawTextAt would fill, so that it reads upright on screen.
    static void drawLayerText(platform::Context& context, const std::string& text, platform::Point point,
                              const platform::Font& font);

    // Touches. A point outside the view's width counts for the nearest band.
    uint32_t getBandForPoint(platform::Point p) const;
    void handleTouchOnPoint(platform::Point p);
    void handleDoubleTapOnPoint(platform::Point p);
    void touchesMoved(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;

    platform::AffineTransform get3DTransform() const { return {}; }

    const SplitComplexWrapper* originalSpectrum() const { return _originalSpectrum.get(); }
    const SplitComplexWrapper* resultSpectrum() const { return _resultSpectrum.get(); }
    FIRFilterEQ* eq() const { return _eq; }
    platform::Layer& layerNamed(const char* name) const;

private:
    platform::LayerPtr _origFRLayer, _resultFRLayer, _resultPRLayer, _eqUILayer, _container;
    std::unique_ptr<SplitComplexWrapper> _originalSpectrum, _resultSpectrum;
    std::vector<float> _pLayerCurveBuffer;
    FIRFilterEQ* _eq = nullptr;  // owned by the deck, which this view retains
    std::shared_ptr<Channel> _channel;
    SpectrumVisualizerLayerDelegate _sublayerDelegate{this};
    uint32_t _nLastTapCount = 0;
    uint32_t _nEQBands = 0;
    std::vector<float> _pEQBandVals;
};
