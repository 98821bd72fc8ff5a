// TurntableView: the rotating part of a deck's turntable. In the vinyl look it shows a record
// with the track's cover on its label over a still background (the record image with a track,
// the platter mat without); in the CD-deck look a jog wheel with the cover in its centre. The
// rotating layer is turned to an angle that depends only on the deck's track position, so the
// record shows the same angle at the same point of the track and follows scratching.
//
// Three sublayers, named "Ch <n> bg", "Ch <n> vinyl" and "Ch <n> CDJ", get their contents from the
// sublayer delegate; implicit animations are off, contents are whole images and a rotation is set
// only when the angle changes.
//
// The class operations (shared images and sizes, the two label images) may be called on any
// thread: the track record draws its label images on the thread that reads the library file.
// Everything else is main-thread only.
#pragma once

#include <memory>

#include "AudioUtils/MixerChannelInfo.h"
#include "Library/MediaItem.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

class TurntableView;

// Gives the platter's layers their contents by asking the platter (not retained).
class TurntableSublayerDelegate : public platform::LayerDelegate {
public:
    explicit TurntableSublayerDelegate(TurntableView* container) : container_(container) {}
    bool displayLayer(platform::Layer& layer) override;
    TurntableView* container() const { return container_; }

private:
    TurntableView* container_;
};

class TurntableView : public platform::View {
public:
    // From a layout (the channel is set afterwards with setChannel).
    TurntableView();
    // The channel is retained.
    TurntableView(const platform::Rect& frame, std::shared_ptr<MixerChannelInfo> andChannel);
    ~TurntableView() override;
    std::string className() const override { return "TurntableView"; }
    // Makes the class known to layout files under its name.
    static void registerClass();

    void setChannel(std::shared_ptr<MixerChannelInfo> channel);
    MixerChannelInfo* channel() const { return channel_.get(); }

    void setFrame(const platform::Rect& r) override;
    void setBounds(const platform::Rect& r) override;

    // Switches between the vinyl look (YES) and the CD-deck look; nothing when unchanged.
    void setAnalogView(bool analog);
    bool analogView() const { return analogView_; }
    // Takes the track's label images and revolutions; none shows the empty platter.
    void onTrackLoaded(const MediaItemPtr& item);
    // Turns the rotating layer to the deck's position.
    void update();
    // Answers whether the angle changed.
    bool updateAngle();
    // rpm; the revolutions over the track follow from the channel's duration.
    void setRotationSpeed(float rpm);
    void rotateAt45RPM() { setRotationSpeed(45.0f); }
    void rotateAt33RPM() { setRotationSpeed(100.0f / 3.0f); }
    // Speed 0; the revolutions stay as they were.
    void stopRotation() { basespeed_ = 0; }
    double currentAngle() const { return angle_; }  // degrees, 0 <= angle < 360
    double totalRotationsForTrack() const { return totalRotationsForTrack_; }
    double baseSpeed() const { return basespeed_; }  // rpm
    bool spinning() const { return basespeed_ != 0 && channel_ && channel_->isPlaying(); }
    bool showRecord() const { return showRecord_; }
    platform::ImagePtr trackImage() const { return trackImage_; }
    platform::ImagePtr cdjInnerImage() const { return cdjInnerImage_; }

    platform::Layer& bgLayer() const { return *bgLayer_; }
    platform::Layer& spinLayerAnalog() const { return *spinLayerAnalog_; }
    platform::Layer& spinLayerDigital() const { return *spinLayerDigital_; }
    platform::Layer& currenSpinLayer() const { return *currenSpinLayer_; }

    // Sets a layer's contents (the sublayer delegate's display request).
    void displaySubLayer(platform::Layer& layer);

    // --- Class operations (any thread) --------------------------------------------------------
    static platform::Size vinylImageSize();
    static platform::Size vinylLabelSize();
    static platform::Size cdjImageSize();
    static void setCDJLabelSize(platform::Size size);
    static platform::Size maximumLabelSize();
    static float trackImageScale();
    static platform::ImagePtr createVinylTrackImage(MediaItem& item, platform::Size size);
    static platform::ImagePtr createCDJTrackImage(MediaItem& item, platform::Size size);

private:
    void setupLayers();
    void placeLayers();
    void applyLook();
    void updateLayerVisibility();

    std::shared_ptr<MixerChannelInfo> channel_;
    double totalRotationsForTrack_ = 0;  // revolutions over the whole track
    platform::ImagePtr cdjInnerImage_;
    platform::ImagePtr trackImage_;
    double angle_ = 0;  // degrees
    bool showRecord_ = true;
    double basespeed_ = 0;  // rpm; 0 = not rotating
    bool analogView_ = true;
    std::unique_ptr<TurntableSublayerDelegate> sublayerDelegate_;
    platform::LayerPtr bgLayer_, spinLayerAnalog_, spinLayerDigital_;
    platform::LayerPtr currenSpinLayer_;
    MediaItemPtr mediaItem_;  // the track shown (for a new cover chosen for it)
};
