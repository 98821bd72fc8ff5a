// ChannelView: the deck strip of the iPhone portrait and landscape mixers: the deck's loudness
// bar, track name, elapsed and remaining time and play button. The strip follows its own deck's
// "trackLoaded" and "trackPlaybackStateChanged" while it lies in a superview (the latter may come
// from the mixer's work thread: the button changes on the main thread).
//
// The deck (`_channel`) is owned; the layout that makes the strip is loaded by the screen, which
// then gives the strip its deck (setChannel) and calls initSubviews. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "AudioUtils/Channel.h"
#include "Library/LoudnessBar.h"
#include "Mixer/UILabel2.h"
#include "platform/ui/Control.h"
#include "platform/ui/Layout.h"

class ChannelView : public platform::View, public UILabel2Delegate {
public:
    ChannelView();
    ~ChannelView() override;
    std::string className() const override { return "ChannelView"; }

    void setChannel(ChannelPtr channel) { _channel = std::move(channel); }
    const ChannelPtr& channel() const { return _channel; }
    virtual void initSubviews();
    virtual void updateUI();
    virtual void resetView();
    virtual void onChannelTrackLoaded();
    void onPlaybackStateChanged();
    void playButtonPressed(platform::Object* sender);
    void onLabelDoubleTap(UILabel2* label) override;
    void skipChannelTrack(int delta);
    // Every text the strip shows passes here.
    virtual std::string processString(const std::string& text) { return text; }
    void willMoveToSuperview(platform::View* newSuperview) override;
    bool isObserving() const { return observing_; }

    std::shared_ptr<LoudnessBar> _loudnessBar;
    std::shared_ptr<UILabel2> _trackNameLabel;
    platform::LabelPtr _trackTime, _timeRemaining;
    platform::ButtonPtr _btnPlayPause;

protected:
    ChannelPtr _channel;

private:
    void startObserving();
    void stopObserving();
    bool observing_ = false;
};

// The portrait mixer's compact deck: cover behind the strip, artist, copy to the other deck and
// track/seek buttons.
class PortraitChannelView : public ChannelView {
public:
    PortraitChannelView();
    std::string className() const override { return "PortraitChannelView"; }
    void initSubviews() override;
    void onChannelTrackLoaded() override;
    void configureCopyButton();
    void onCopyPressed();
    void onNextTrackPressed() { skipChannelTrack(1); }
    void onPrevTrackPressed() { skipChannelTrack(-1); }
    void onFwdPressed();
    void onBackPressed();
    void onRewindPressed();

    platform::ImageViewPtr _bgAlbumImage;
    platform::LabelPtr _artistName;
    platform::ButtonPtr _btnCopy;
};

class BeatsView;

// The landscape mixer's deck strip: a scrolling waveform and tempo buttons; deck B's strip is
// mirrored top to bottom (flip), its labels mirrored back so that they read normally.
class LandscapeChannelView : public ChannelView {
public:
    static constexpr float kTempoStepBPM = 1.0f;
    LandscapeChannelView();
    std::string className() const override { return "LandscapeChannelView"; }
    void initSubviews() override;
    void onChannelTrackLoaded() override;
    void updateUI() override;
    void resetView() override;
    void tempoButtonPressed(platform::Object* sender);
    void flip(bool mirrored);

    std::shared_ptr<BeatsView> _beatsView;
    platform::ButtonPtr _btnTempoUp, _btnTempoDown;
    // The playhead: a green line across the waveform at its middle, where the deck's time is.
    platform::ViewPtr playheadLine;
};

// Loads `layoutName`, takes its first view of class T, gives it the deck and puts it in the
// placeholder's place; null (the placeholder left) when the layout is missing or empty, there is
// no placeholder or deck, or no such view is in it.
template <class T>
std::shared_ptr<T> loadChannelView(const std::string& layoutName, const ChannelPtr& channel, platform::View* placeholder) {
    if (!channel || !placeholder) return nullptr;
    platform::LayoutResult r = platform::layout::load(layoutName, nullptr);
    auto view = r.ok ? r.first<T>() : nullptr;
    if (!view) return nullptr;
    view->setChannel(channel);
    if (!platform::layout::replacePlaceholder(placeholder, view)) return nullptr;
    view->initSubviews();
    return view;
}
