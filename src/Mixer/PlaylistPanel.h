// PlaylistPanel: the iPhone mixers' slide-in list of the library's current playlist. Each row
// shows a track and two buttons that load it onto deck A or deck B (a button hides while its deck
// holds the row's track); an empty playlist shows one welcome and help row instead. While its
// view is loaded the panel follows every "trackLoaded". Layouts "PlaylistPanel" and
// "PlaylistCell1". Main thread only.
#pragma once

#include "Library/MediaItem.h"
#include "Library/PlaylistItem.h"
#include "Mixer/PanelViewController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"

class PlaylistPanelTableCell : public platform::TableViewCell {
public:
    PlaylistPanelTableCell();
    std::string className() const override { return "PlaylistPanelTableCell"; }
    void awakeFromNib() override;
    // Shows the track; deckA/deckB are the tracks the decks hold (the same object means loaded).
    void updateWithMediaItem(const MediaItemPtr& item, const MediaItemPtr& deckA, const MediaItemPtr& deckB);
    void updateWithMissingItem();
    virtual std::string processString(const std::string& text) { return text; }

    platform::LabelPtr _lblArtist, _lblTitle, _lblDuration, _lblBPM, _lblPlays, _lblStatus;
    platform::ButtonPtr _btnLoadToChannel1, _btnLoadToChannel2;
    platform::ImageViewPtr _ivAlbumArt;
};

class PlaylistPanel : public PanelViewController, public platform::TableViewDataSource, public platform::TableViewDelegate {
public:
    static constexpr double kRowHeight = 140, kMessageRowHeight = 360;  // points
    static constexpr const char* kTrackCellIdentifier = "TrackCellIdentifier";
    static constexpr const char* kEmptyCellIdentifier = "EmptyTableCellIdentifier";
    PlaylistPanel(std::string nibName, int direction, MixerControls* mixer, platform::ViewController* parent);
    ~PlaylistPanel() override;
    std::string className() const override { return "PlaylistPanel"; }
    void viewDidLoad() override;
    void viewDidUnload() override;

    int numberOfRowsInSection(platform::TableView& t, int section) override;
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canMoveRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override { return false; }
    double heightForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    platform::TableViewCell::EditingStyle editingStyleForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override {
        return platform::TableViewCell::EditingStyle::None;
    }

    void onLoadToChannel1Clicked(platform::Object* sender, platform::Event* event);
    void onLoadToChannel2Clicked(platform::Object* sender, platform::Event* event);
    void loadTrackIdx(int row, int channel);
    // The row under the event's touch (else the row holding the sender); -1 when none.
    int getRowForEvent(platform::Event* event, platform::Object* sender = nullptr);
    static std::string emptyPlaylistMessageText();
    static platform::Font emptyPlaylistTextFont();
    void onChannelTrackLoaded();
    void onTapTrackCell() {}
    void reloadTable();

    std::shared_ptr<platform::TableView> table;
    std::shared_ptr<PlaylistPanelTableCell> tvCell;

private:
    std::vector<PlaylistItemPtr> items() const;
    MediaItemPtr deckItem(int number) const;
};

// SettingsPanel: the settings screen in a scrolling slide-in panel. Its layout gives the scroll
// view; the settings screen comes from the layout registry ("SettingsViewController").
class SettingsPanel : public PanelViewController {
public:
    SettingsPanel(std::string nibName, int direction, MixerControls* mixer, platform::ViewController* parent);
    std::string className() const override { return "SettingsPanel"; }
    void viewDidLoad() override;
    void viewDidUnload() override;

    std::shared_ptr<platform::ScrollView> scrollView;
    platform::ViewControllerPtr vc;
};
