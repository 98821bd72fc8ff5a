// VerticalFader: the vertical slider that sets a deck's tempo or pitch. The fader knows nothing of
// either: its translator turns the thumb position (0.0 top .. 1.0 bottom) into the engine's value
// and back, and names the notification. Moves go to the engine as "verticalFaderPositionChanged"
// on the mixer's work thread; the deck's "notifyOfUpdate" events (which arrive on that thread)
// bring the thumb back in line on the main thread when the value changes elsewhere.
//
// Moves smaller than 0.05 of the travel are ignored (except a return to the default position and a
// move onto either end of the travel), so a finger moves the thumb in visible steps and still
// reaches the ends. A single tap moves the thumb to the tapped place 0.3 s
// later unless a second tap comes first; a double tap returns to the default position. A touch
// within half a point of the default position's grip line takes the default position exactly.
//
// Made in code with create() (initWithFrame:translator:andChannel:defaultPosition:), or from a
// layout (translator outlet "translator"), after which the owner attaches the deck.
//
// Main thread only, except the "notifyOfUpdate" handler, which only hands work to the main thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "AudioUtils/MixerChannelInfo.h"
#include "Mixer/ChannelControlTranslator.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"

// The look of a fader.
struct _FaderOptions {
    platform::ImagePtr backgroundImage;
    platform::ImagePtr thumbImage;
    float travel;     // points between positions 0 and 1
    float margin;     // points: y of the grip line at position 0
    float gripLine;   // points from the thumb's top to its grip line
    char scaleToFrame;
};

class VerticalFader : public platform::View {
public:
    static constexpr double kMinStep = 0.05;       // of the travel
    static constexpr double kSingleTapDelaySec = 0.3;
    // Points either side of the default position's grip line where a touch takes the default.
    static constexpr double kDetentPoints = 0.5;

    VerticalFader();  // from a layout
    explicit VerticalFader(const platform::Rect& frame);
    ~VerticalFader() override;
    // initWithFrame:translator:andChannel:defaultPosition: (the default position comes from the deck).
    static std::shared_ptr<VerticalFader> create(const platform::Rect& frame,
                                                 std::shared_ptr<ChannelControlTranslator> translator,
                                                 MixerChannelInfo* channel, double defaultPosition);
    std::string className() const override { return "VerticalFader"; }
    void awakeFromNib() override;

    void setiPadImages();
    void setiPhoneImages();
    void setOption(const _FaderOptions* options);
    // Stores the deck (not retained) and its number; nothing is redrawn.
    void attachToChannel(MixerChannelInfo* channel);

    double getPosition() const { return position; }
    // Moves the thumb without telling the engine (clamped to 0..1).
    void setPosition(double p);
    // Moves the thumb and tells the engine.
    void updatePosition(double p);
    void updatePositionFromTouch(float y);
    void resetPosition() { updatePosition(defaultPosition); }
    void refreshPosition();
    bool isEnabled() const { return enabled; }
    void setEnabled(bool e);
    void handleSingleTap(platform::Point p) { updatePositionFromTouch(float(p.y)); }

    platform::Rect getThumbRect() const;
    platform::Point getThumbPosition() const;
    platform::ImagePtr bcgImage() const { return bcgImage_; }
    platform::ImagePtr thumbImage() const { return thumbImage_; }
    void setBcgImage(platform::ImagePtr i) { bcgImage_ = std::move(i); }
    void setThumbImage(platform::ImagePtr i) { thumbImage_ = std::move(i); }
    const std::shared_ptr<ChannelControlTranslator>& translator() const { return translator_; }
    void setTranslator(std::shared_ptr<ChannelControlTranslator> t);
    double getDefaultPosition() const { return defaultPosition; }
    float getScrollableHeight() const { return scrollableHeight; }
    float getMargin() const { return faderThumbVerticalMargin; }
    platform::Rect getBgRect() const { return bgRect; }
    platform::Layer* thumbLayer() const { return _thumbLayer.get(); }
    platform::Layer* bgLayer() const { return _bgLayer.get(); }

    void touchesBegan(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesMoved(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesCancelled(const platform::TouchSet&, platform::Event*) override {}

private:
    void onNotifiedOfUpdate(const platform::Notification& n);
    void observeUpdates();

    platform::ImagePtr bcgImage_, thumbImage_;
    double position = 0.5;
    double defaultPosition = 0.5;
    float scrollableHeight = 0;  // points
    platform::Size thumbSize;
    float thumbMidLine = 0;               // points
    float faderThumbVerticalMargin = 0;   // points
    MixerChannelInfo* channel = nullptr;  // not retained
    std::shared_ptr<ChannelControlTranslator> translator_;
    platform::Value numChannel;
    platform::Rect bgRect;
    bool enabled = true;
    platform::LayerPtr _bgLayer, _thumbLayer;
    // What the "notifyOfUpdate" handler compares on the mixer's work thread: copies of the deck's
    // number and the translator's event, so that thread reads no main-thread field.
    std::atomic<int> observedChannel_{-1};
    std::atomic<int> observedEvent_{-1};
    void noteObserved();
};
