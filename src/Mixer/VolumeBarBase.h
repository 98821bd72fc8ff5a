// VolumeBarBase: a volume fader with a built-in LED level meter, for a deck or for the master
// output (the mixer itself, channel number 100). The thumb sits on a logarithmic travel of 80 dB;
// eleven LEDs light with the measured loudness after the volume.
//
// Moving the thumb changes no volume by itself: the bar posts "volumeControlThumbMoved" (through
// Utils), the mixer sets the volume, and the bar follows the channel's "volumeChanged". A double
// tap asks for full volume; a single tap asks for the tapped place 0.3 s after the release, unless
// a second tap comes first.
//
// The subclasses give the geometry: VolumeBar (vertical, loud at the top) and VolumeBarHorizontal
// (loud at the right). The set-up uses the subclass's geometry, so it runs after construction:
// create<T>(frame, channel) in code (initWithFrame:andChannel:), awakeFromNib from a layout.
//
// LED layers are made once per layout and only shown or hidden, without animation.
//
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AudioUtils/AudioChannelInfo.h"
#include "Mixer/VolumeBarSegment.h"
#include "Mixer/VolumeBarSublayerDelegate.h"
#include "platform/ui/View.h"

class VolumeBarBase : public platform::View {
public:
    static constexpr unsigned kLEDCount = 11;
    static constexpr double kRangeDB = 80.0;
    static constexpr double kTapDelaySec = 0.3;
    static constexpr double kIdleThumbOpacity = 0.7;

    VolumeBarBase() = default;
    explicit VolumeBarBase(const platform::Rect& frame) : platform::View(frame) {}
    ~VolumeBarBase() override;
    template <class T>
    static std::shared_ptr<T> create(const platform::Rect& frame, AudioChannelInfo* channel) {
        auto bar = std::make_shared<T>(frame);
        bar->setupImagesAndLayers();
        bar->attachChannel(channel);
        return bar;
    }
    std::string className() const override { return "VolumeBarBase"; }
    void awakeFromNib() override { setupImagesAndLayers(); }

    // The channel is not retained: the deck or the mixer outlives the screens.
    void attachChannel(AudioChannelInfo* channel);
    AudioChannelInfo* channel() const { return channel_; }
    // Per interface tick: thumb position from the volume, LEDs from the loudness.
    void update();
    // Posts "volumeControlThumbMoved" with the channel's number and the volume.
    void setVolume(double volume);
    void setLoudness(double level);
    double loudness() const { return loudness_; }
    float thumbPosition() const { return thumbPosition_; }

    // The 80 dB scale.
    static double thumbPositionForVolume(double v);
    static double volumeValForThumbPosition(double p);
    static double dbForThumbPosition(double p);
    double thresholdDBForLED(unsigned i) const;

    const std::vector<VolumeBarSegment>& segments() const { return _aSegments; }
    platform::Layer& thumbLayer() const { return *thumbLayer_; }
    platform::Layer& bcgLayer() const { return *bcgLayer_; }
    platform::Layer* frameLayer() const { return frameLayer_.get(); }
    platform::Rect shadowRect() const { return shadowRect_; }
    platform::Size sizeRatio() const { return sizeRatio_; }
    float thumbTravelRange() const { return thumbTravelRange_; }

    // Gives a layer its image (the sublayer delegate's request).
    void displaySubLayer(platform::Layer& layer);
    void setupImagesAndLayers();

    void touchesBegan(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesMoved(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesCancelled(const platform::TouchSet& touches, platform::Event* event) override;

protected:
    virtual bool usesShadow() const { return true; }
    // The thumb position for a touch point.
    virtual double positionForPoint(platform::Point p) const { return 0; }
    // Lays out the thumb, the shadow rectangle and the LEDs (geometry of the subclass).
    virtual void setupGeometryWithLEDs(const std::vector<platform::ImagePtr>& leds) {}
    virtual platform::Point thumbLayerPosition() const { return {0, 0}; }
    // Adds one LED layer (a subclass's geometry calls it in place order).
    void addSegment(const platform::ImagePtr& image, const platform::Rect& frame, double thresholdDB);
    void clearSegments();
    static const std::vector<platform::ImagePtr>& ledImages();
    // An image's size scaled to the bar (zero without an image).
    platform::Size scaledSize(const platform::ImagePtr& image) const;
    // The shadow rectangle: the bounds inset by the scaled margin between the background and the
    // shadow images; without those images, by `inset`.
    void placeShadow(platform::Size inset);

    platform::ImagePtr bcgImage, thumbImage, shadowImage;
    platform::Size sizeRatio_{1, 1};
    platform::Rect shadowRect_;
    float thumbPosition_ = 0;
    float thumbTravelRange_ = 0;  // points

private:
    void onChannelVolumeChanged();
    void setThumbOpacity(double opacity);

    std::vector<VolumeBarSegment> _aSegments;
    uint32_t _cSegments = kLEDCount;
    std::map<const platform::Layer*, size_t> segmentMap;
    double loudness_ = -1.0;
    AudioChannelInfo* channel_ = nullptr;
    platform::LayerPtr bcgLayer_, frameLayer_, thumbLayer_;
    std::unique_ptr<VolumeBarSublayerDelegate> sublayerDelegate_;
    bool setUp_ = false;
};
