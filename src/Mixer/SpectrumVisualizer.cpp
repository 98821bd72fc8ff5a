/*
 * Turns band levels in dB into a desired spectrum, has FIRFilterEQ design a filter from it and
 * draws both. A touch changes one entry of _pEQBandVals and calls updateCurve, which rebuilds the
 * spectra and marks the layers for display; each layer then calls back through the delegate into
 * drawSubLayer. The two spectra and the curve buffer must have the same number of bins, so they
 * are sized together. The channel has to be set before setupSpectrumAndLayers, which builds
 * everything once, and touches have no effect until setEQBands gives a band count.
 */
#include "Mixer/SpectrumVisualizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/graphics/Font.h"
#include "platform/ui/Layout.h"

using platform::Color;
using platform::Context;
using platform::Layer;
using platform::Point;
using platform::Rect;

namespace {

// The dB from the middle of the view to its top or bottom edge. Drawing and touch handling share
// it, so that a band's dot lands at the height of the finger.
constexpr double kLevelRangeDb = 6.0;

// The layer's index among its superlayer's sublayers.
size_t positionInSuperlayer(const Layer& layer) {
    // drawSpectrum turns this index into a legend row, so the order in which the curve layers are
    // added is the order of their names.
    if (!layer.superlayer()) return 0;
    const auto& subs = layer.superlayer()->sublayers();
    for (size_t i = 0; i < subs.size(); ++i)
        if (subs[i].get() == &layer) return i;
    return 0;
}

platform::LayerPtr makeCurveLayer(const Rect& bounds, const char* name, platform::LayerDelegate* delegate) {
    auto l = platform::Layer::layer();
    l->setName(name);
    l->setFrame(bounds);
    l->setBackgroundColor(Color::clear());
    l->setTransform(platform::AffineTransform::makeScale(1, -1));  // y grows upwards
    l->setDelegate(delegate);
    return l;
}

}  // namespace

bool SpectrumVisualizerLayerDelegate::drawLayer(Layer& layer, Context& context) {
    if (!visualizer_) return false;
    visualizer_->drawSubLayer(layer, context);
    return true;
}

const Color& SpectrumVisualizer::desiredColor() {
    static const Color c{0.2, 0.4, 0.2, 1.0};
    return c;
}
const Color& SpectrumVisualizer::realisedColor() {
    static const Color c{0.3, 0.2, 0.5, 1.0};
    return c;
}
const Color& SpectrumVisualizer::phaseColor() {
    static const Color c{0.6, 0.2, 0.5, 1.0};
    return c;
}

SpectrumVisualizer::SpectrumVisualizer() = default;

SpectrumVisualizer::SpectrumVisualizer(const Rect& frame, std::shared_ptr<Channel> channel)
    : View(frame), _channel(std::move(channel)) {
    setupSpectrumAndLayers();
}

SpectrumVisualizer::~SpectrumVisualizer() {
    // The delegate is a member of this view and the layers hold a plain pointer to it, so the link
    // is cut in case a layer outlives the view.
    for (auto* l : {&_origFRLayer, &_resultFRLayer, &_resultPRLayer, &_eqUILayer})
        if (*l) (*l)->setDelegate(nullptr);
    while (!layer().sublayers().empty()) {
        // This copy keeps the layer alive while it is taken out of the list that held it.
        platform::LayerPtr l = layer().sublayers().back();
        l->removeFromSuperlayer();
    }
}

namespace {
// Holds the deck between setChannelForLayoutLoad and the factory in registerClass, which takes no
// arguments. The slot retains the deck until it is set to null.
std::shared_ptr<Channel>& channelForLayoutLoad() {
    static std::shared_ptr<Channel> channel;
    return channel;
}
}  // namespace

void SpectrumVisualizer::setChannelForLayoutLoad(std::shared_ptr<Channel> channel) {
    channelForLayoutLoad() = std::move(channel);
}

void SpectrumVisualizer::registerClass() {
    platform::ClassRegistry::shared().registerClass("SpectrumVisualizer", [] {
        auto v = std::make_shared<SpectrumVisualizer>();
        v->setChannel(channelForLayoutLoad());
        return std::static_pointer_cast<platform::Object>(v);
    });
}

void SpectrumVisualizer::awakeFromNib() {
    View::awakeFromNib();
    setupSpectrumAndLayers();
}

void SpectrumVisualizer::setupSpectrumAndLayers() {
    if (_container) return;  // once
    if (_channel) attachEQ(_channel->FIRFilterEQ());
    else allocateSpectraWithFrameCount(1024);
    const Rect b = bounds();
    _container = platform::Layer::layer();
    _container->setFrame(b);
    layer().addSublayer(_container);
    _origFRLayer = makeCurveLayer(b, kOriginalLayerName, &_sublayerDelegate);
    _resultFRLayer = makeCurveLayer(b, kResultLayerName, &_sublayerDelegate);
    _resultPRLayer = makeCurveLayer(b, kPhaseLayerName, &_sublayerDelegate);
    for (auto* l : {&_origFRLayer, &_resultFRLayer, &_resultPRLayer}) _container->addSublayer(*l);
    // Added to the view's own layer after the container, so the bands lie over the three curves.
    _eqUILayer = makeCurveLayer(b, kEQLayerName, &_sublayerDelegate);
    layer().addSublayer(_eqUILayer);
    layer().setBorderWidth(1.0);
    layer().setBorderColor(Color::black());
    // A view being built by the frame constructor has no superview yet and keeps its own corners.
    if (superview()) layer().setCornerRadius(superview()->layer().cornerRadius());
    updateCurve();
}

// With null, the old spectra stay in place, but spectrumWidth becomes 0 and updateCurve does
// nothing.
void SpectrumVisualizer::attachEQ(FIRFilterEQ* eq) {
    _eq = eq;
    updateSpectrum();
}

void SpectrumVisualizer::updateSpectrum() {
    if (!_eq || !_eq->spectrum()) return;
    allocateSpectraWithFrameCount(_eq->spectrum()->count);
    _nLastTapCount = _eq->getLength();
}

// The same size keeps the spectra and their contents. Another size replaces them, and pointers
// obtained earlier from originalSpectrum or resultSpectrum are then no longer valid.
void SpectrumVisualizer::allocateSpectraWithFrameCount(uint32_t n) {
    if (_originalSpectrum && _originalSpectrum->count == n) return;
    _originalSpectrum = std::make_unique<SplitComplexWrapper>(n);
    _resultSpectrum = std::make_unique<SplitComplexWrapper>(n);
    _pLayerCurveBuffer.assign(n, 0.0f);
}

uint32_t SpectrumVisualizer::spectrumWidth() const {
    return _eq && _eq->spectrum() ? _eq->spectrum()->count : 0;
}

uint32_t SpectrumVisualizer::tapCount() const { return _eq ? _eq->getLength() : 0; }

// Added bands start at 0 dB and removed ones are dropped from the top. Levels stay with their
// index, not their frequency: over 1024 bins, band 1 is centred on bin 13 with 4 bands but on bin
// 3 with 8.
void SpectrumVisualizer::setEQBands(uint32_t k) {
    if (k != _nEQBands) {
        _pEQBandVals.resize(k, 0.0f);
        _nEQBands = k;
    }
    updateCurve();
}

void SpectrumVisualizer::setTapCount(uint32_t t, uint32_t w) {
    _nLastTapCount = t;
    allocateSpectraWithFrameCount(w);
    updateCurveWithWidth(w, t);
}

// Uses the sizes of the equaliser's present design; without an equaliser the width is 0 and no
// redraw is asked for.
void SpectrumVisualizer::updateCurve() { updateCurveWithWidth(spectrumWidth(), tapCount()); }

// Cuts log2(w) into equal bands and takes the middle of each. For 4 bands over 1024 bins the step
// is 1.25, the exponents are 1.25, 3.75, 6.25 and 8.75, and the centres 2, 13, 76 and 430. With
// many bands the lowest centres can coincide.
std::vector<uint32_t> SpectrumVisualizer::bandCentres(uint32_t bands, uint32_t w) {
    std::vector<uint32_t> p(bands);
    if (bands == 0 || w == 0) return p;
    const double step = std::log2(double(w)) / (2.0 * bands);
    // A little slack so that exact powers (w^(k/8) for whole results) do not floor one short.
    for (uint32_t i = 0; i < bands; ++i) p[i] = uint32_t(std::floor(std::exp2(step * (2 * i + 1)) + 1e-9));
    return p;
}

void SpectrumVisualizer::updateCurveWithWidth(uint32_t w, uint32_t t) {
    if (_nEQBands == 0 || _pEQBandVals.size() < _nEQBands || w == 0) return;
    allocateSpectraWithFrameCount(w);
    const auto p = bandCentres(_nEQBands, w);
    SplitComplexWrapper& s = *_originalSpectrum;
    s.clear();
    size_t band = 0;
    // band moves on once j has passed the next centre. Both only grow, so one pass over the bins
    // is enough, and coinciding centres are stepped over.
    for (uint32_t j = 0; j < w; ++j) {
        while (band + 1 < p.size() && j > p[band + 1]) ++band;
        double level;
        if (j <= p[0]) level = _pEQBandVals[0];
        else if (band + 1 >= p.size()) level = _pEQBandVals[p.size() - 1];  // past the last centre: hold it
        else {
            // j is above p[band] here, so the unsigned subtraction cannot wrap. The dB level runs
            // linearly by bin number: between centres 13 at 0 dB and 76 at 6 dB, bin 34 gets 21/63
            // of the way, 2 dB.
            double f = double(j - p[band]) / double(std::max<uint32_t>(1, p[band + 1] - p[band]));
            level = _pEQBandVals[band] + f * (_pEQBandVals[band + 1] - _pEQBandVals[band]);
        }
        // 6 dB becomes about 3.98, 0 dB becomes 1 and -6 dB about 0.25.
        s.realp[j] = float(std::pow(10.0, level / 10.0));
    }
    s.imagp[0] = s.realp[w - 1];  // the highest bin stands in for the Nyquist bin
    // After a refused design the result is cleared, so an earlier response is not shown against
    // the new levels.
    if (!FIRFilterEQ::design(_eq, s, w, t, FIRFilterEQ::kHamming, _resultSpectrum.get())) _resultSpectrum->clear();
    setNeedsDisplay();
}

void SpectrumVisualizer::setNeedsDisplay() {
    View::setNeedsDisplay();
    for (auto* l : {&_origFRLayer, &_resultFRLayer, &_resultPRLayer, &_eqUILayer})
        if (*l) (*l)->setNeedsDisplay();
}

// Falls back to the view's own layer for an unknown name or before the layers exist.
Layer& SpectrumVisualizer::layerNamed(const char* name) const {
    for (auto* l : {&_origFRLayer, &_resultFRLayer, &_resultPRLayer, &_eqUILayer})
        if (*l && (*l)->name() == name) return **l;
    return layer();
}

void SpectrumVisualizer::drawSubLayer(Layer& layer, Context& context) {
    const double h = layer.bounds().size.height;
    if (&layer == _eqUILayer.get()) {
        drawEQLayer(layer, context);
        return;
    }
    if (!_originalSpectrum || !_resultSpectrum) return;
    const uint32_t n = _originalSpectrum->count;
    if (&layer == _origFRLayer.get()) {
        // A factor of ten is a quarter of the height, so a level of 6 dB lies 0.15 h above the
        // middle, while its dot in the EQ layer is at the top edge.
        drawSpectrum(layer, _originalSpectrum->realp.data(), n, h * 0.25, context, desiredColor(), true);
    } else if (&layer == _resultFRLayer.get()) {
        for (uint32_t i = 0; i < n; ++i)
            _pLayerCurveBuffer[i] = std::hypot(_resultSpectrum->realp[i], _resultSpectrum->imagp[i]);
        drawSpectrum(layer, _pLayerCurveBuffer.data(), n, h * 0.25, context, realisedColor(), true);
    } else if (&layer == _resultPRLayer.get()) {
        // Adding pi moves the angle into 0 to 2 pi; scaled by h / 4 per pi, the phase fills the
        // upper half of the view. The buffer is shared with the magnitude curve, which is safe to
        // overwrite as each curve is stroked before drawSubLayer returns.
        for (uint32_t i = 0; i < n; ++i)
            _pLayerCurveBuffer[i] = float(std::atan2(_resultSpectrum->imagp[i], _resultSpectrum->realp[i]) + M_PI);
        drawSpectrum(layer, _pLayerCurveBuffer.data(), n, h * 0.25 / M_PI, context, phaseColor(), false);
    }
}

void SpectrumVisualizer::drawSpectrum(Layer& layer, const float* values, uint32_t count, double scaleFactor,
                                      Context& context, const Color& color, bool logarithmic) {
    // One bin would make log2(count) zero and the x scale infinite.
    if (count < 2) return;
    const double w = layer.bounds().size.width, h = layer.bounds().size.height;
    const double xScale = w / std::log2(double(count));
    context.saveGState();
    context.setStrokeColor(color);
    context.setFillColor(color);
    context.setLineWidth(1.0);
    context.beginPath();
    for (uint32_t i = 0; i < count; ++i) {
        // Bins 0 and 1 both fall on x = 0. With 1024 bins over 320 points each octave takes 32
        // points, so bin 2 is at 32 and bin 512 at 288.
        double x = i == 0 ? 0.0 : std::log2(double(i)) * xScale;
        // The floor keeps log10 away from zero: an empty bin gives -12, which the clamp below then
        // holds at -h.
        double v = logarithmic ? std::log10(std::max(values[i], 1e-12f)) : values[i];
        double y = std::clamp(h / 2 + v * scaleFactor, -h, 2 * h);  // keeps silent bins drawable
        if (i == 0) context.moveTo(x, y);
        else context.lineTo(x, y);
    }
    context.strokePath();
    drawLayerText(context, layer.name(), Point{2, h - 22 - 20 * double(positionInSuperlayer(layer))},
                  platform::Font::fontWithName("Helvetica", 10));
    context.restoreGState();
}

void SpectrumVisualizer::drawLayerText(Context& context, const std::string& text, Point point, const platform::Font& font) {
    context.saveGState();
    // Moves to the top of the text's box before flipping, so that the text runs down from there to
    // point.y. Flipped first, the y offset would be mirrored as well.
    context.translate(point.x, point.y + font.lineHeight());
    context.scaleBy(1, -1);
    context.drawTextAt(text, Point{0, 0}, font);
    context.restoreGState();
}

void SpectrumVisualizer::drawEQLayer(Layer& layer, Context& context) {
    if (_nEQBands == 0) return;
    const double w = layer.bounds().size.width, h = layer.bounds().size.height;
    const double b = w / _nEQBands;
    const uint32_t width = spectrumWidth();
    const Color blue = Color::rgba(0, 0, 1, 1);
    const auto font = platform::Font::fontWithName("Helvetica", 10);
    context.saveGState();
    context.setStrokeColor(blue);
    context.setFillColor(blue);
    if (width > 0) {
        // Octaves per band. With 1024 bins and 4 bands this is 2.5, so the first line stands at
        // bin 5.66 and is labelled "6" and "122 Hz", the bins being read as spanning 22050 Hz.
        const double L = std::log2(double(width)) / _nEQBands;
        char text[64];
        // The curves' names (the legend, drawn by the curve layers below this one at the top left,
        // rows 20 points apart from 22 below the top) may be wider than the first band: that band's
        // line then stops below them instead of running through them.
        double legendWidth = 0;
        for (const char* name : {kOriginalLayerName, kResultLayerName, kPhaseLayerName})
            legendWidth = std::max(legendWidth, platform::text::measure(name, font).width);
        // In a view 68 points high or less nothing is left below the legend, and the lines keep
        // their full length.
        const double belowLegend = h - 22 - 20 * 2 - 4;
        for (uint32_t i = 1; i < _nEQBands; ++i) {
            const bool underLegend = i * b < 2 + legendWidth + 4 && belowLegend > 2;
            context.strokeLine(Point{i * b, 2}, Point{i * b, underLegend ? belowLegend : h - 2});
            double f = std::exp2(i * L);
            std::snprintf(text, sizeof text, "%.0f", f);
            drawLayerText(context, text, Point{i * b + 2, 2}, font);
            std::snprintf(text, sizeof text, "%.0f Hz", f * 22050.0 / width);
            drawLayerText(context, text, Point{i * b + 2, 20}, font);
        }
    }
    // The dot is a third of the band, centred: a band of 80 points gets a dot of 26 with 27 on
    // each side. The 6 subtracted below is half the dot's 12-point height, not a level.
    const double dot = std::floor(b / 3);
    for (uint32_t i = 0; i < _nEQBands; ++i)
        context.fillRect(Rect{i * b + (b - dot) / 2, h / 2 + (h / 2) / kLevelRangeDb * _pEQBandVals[i] - 6, dot, 12});
    context.restoreGState();
}

uint32_t SpectrumVisualizer::getBandForPoint(Point p) const {
    const double w = bounds().size.width;
    if (_nEQBands == 0 || w <= 0) return 0;
    // Bands have equal widths on screen: with 4 bands over 320 points, x = 200 gives band 2. x =
    // 320 gives 4, which is clamped to 3. The clamp comes before the cast because a negative
    // double does not convert to an unsigned value.
    double band = std::floor(p.x / w * _nEQBands);
    return uint32_t(std::clamp(band, 0.0, double(_nEQBands - 1)));
}

void SpectrumVisualizer::handleTouchOnPoint(Point p) {
    if (_nEQBands == 0) return;
    const double h = bounds().size.height;
    if (h <= 0) return;
    // Touch y grows downwards, unlike in the layers, hence the subtraction from the middle: at
    // height 200, y = 50 gives 3 dB.
    double level = (h / 2 - p.y) / ((h / 2) / kLevelRangeDb);
    // A drag that leaves the view stops at the scale's ends.
    _pEQBandVals[getBandForPoint(p)] = float(std::clamp(level, -kLevelRangeDb, kLevelRangeDb));
    updateCurve();
}

void SpectrumVisualizer::handleDoubleTapOnPoint(Point p) {
    if (_nEQBands == 0) return;
    _pEQBandVals[getBandForPoint(p)] = 0.0f;
    updateCurve();
}

void SpectrumVisualizer::touchesMoved(const platform::TouchSet& touches, platform::Event*) {
    if (auto* t = touches.anyObject()) handleTouchOnPoint(t->locationInView(this));
}

void SpectrumVisualizer::touchesEnded(const platform::TouchSet& touches, platform::Event*) {
    auto* t = touches.anyObject();
    if (!t) return;
    // The first tap of a double tap arrives with a count of 1 and sets a level; the second then
    // puts the band under it to 0 dB.
    if (t->tapCount() > 1) handleDoubleTapOnPoint(t->locationInView(this));
    else handleTouchOnPoint(t->locationInView(this));
}
