// DeckTrackInfo: the header of one deck on the iPad mixer screens and the iPhone surface mixer:
// the track's square cover, title, artist, elapsed and remaining time. It is a control so that a
// tap on it can trigger an action of the layout. The header follows its deck's "trackLoaded" and
// a cover chosen for its track ("CoverArtSelectorDone"); the hosting screen calls
// onUpdateTimeBasedInfo on every interface tick.
//
// Made from a layout by getDeckTrackInfoFromNib, which puts it in place of a placeholder view.
// The iPad variant (DeckTrackInfoIPad) adds the BPM label.
//
// Main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "AudioUtils/MixerChannelInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"

class MediaItem;

class DeckTrackInfo : public platform::Control {
public:
    DeckTrackInfo();
    ~DeckTrackInfo() override;
    std::string className() const override { return "DeckTrackInfo"; }
    static void registerClass();

    // Loads the layout, takes its first DeckTrackInfo (or subclass), puts it in place of *to
    // (same frame, same parent, the placeholder removed), stores it through `to`, gives it the
    // deck and runs setup. False, with nothing changed, when the layout cannot be loaded or holds
    // no header, or `to` is null or holds no view.
    static bool getDeckTrackInfoFromNib(const std::string& layoutName, const std::shared_ptr<MixerChannelInfo>& channel,
                                        std::shared_ptr<platform::View>* to);

    // Observes the deck and shows its track.
    virtual void setup();
    void resetView();
    void onMediaItemLoaded(const std::shared_ptr<MediaItem>& item);
    virtual void onUpdateTimeBasedInfo();
    void onChannelTrackLoaded() { resetView(); }
    void onCoverArtSelectorDone(const platform::Notification& n);

    // Hooks of the variants.
    virtual std::string processString(const std::string& s) const { return s; }
    virtual std::string noTrackLoadedText() const { return "no track loaded"; }
    virtual bool overrideLabelFonts() const { return false; }
    // Entries 1..4: title, artist, elapsed, remaining (points); 5: the iPad variant's BPM.
    virtual std::array<double, 6> labelFontSizes() const { return {0, 20, 20, 20, 20, 20}; }
    virtual std::string regularFontFamilyName() const { return "Arial"; }
    virtual std::string boldFontFamilyName() const { return "Arial Bold"; }
    virtual void refreshLabelFonts();

    MixerChannelInfo* channel() const { return channel_.get(); }
    void setChannel(std::shared_ptr<MixerChannelInfo> c) { channel_ = std::move(c); }

    std::shared_ptr<platform::ImageView> imageView;
    std::shared_ptr<platform::Label> deckTitle, titleLabel, artist, playbackTimeLeft, playbackTime;

protected:
    std::shared_ptr<MediaItem> deckItem() const;
    std::shared_ptr<MixerChannelInfo> channel_;
    bool observing_ = false;
};

// The iPad header: the deck's BPM and pitch below the times, refreshed as soon as the BPM of the
// deck's track has been computed.
class DeckTrackInfoIPad : public DeckTrackInfo {
public:
    DeckTrackInfoIPad();
    std::string className() const override { return "DeckTrackInfoIPad"; }
    void setup() override;
    void onUpdateTimeBasedInfo() override;
    void onBPMCalculated(const platform::Notification& n);
    void refreshLabelFonts() override;
    std::shared_ptr<platform::Label> bpm;
};
