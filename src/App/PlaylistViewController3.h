// PlaylistViewController3: the playlist panel of the iPad Auto DJ screen. It shows the library's
// current playlist and follows it (whenever another playlist becomes current the panel shows
// that one): the tracks with cover, facts and deck letters, a search filter, sorting, reordering
// and deleting rows, and per track a command popover (load onto deck A or B, remove from the
// playlist).
//
// The Auto DJ screen makes it by class name from the layout class registry and hands it the
// playlist with setPlaylist(), or by name through the action "setPlaylist:" with the playlist as
// sender.
//
// A delete that would take a track out of the whole library (a swipe on All Songs) is confirmed
// first with the library's "Confirm Track Deletion" question, as on every other screen; a playlist
// that may not be edited offers neither deletes nor "Remove from playlist".
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Library/Playlist.h"
#include "Library/PlaylistItem.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class SortPlaylistViewController;

class PlaylistViewController3 : public platform::ViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate,
                                public platform::SearchBarDelegate,
                                public platform::AlertViewDelegate {
public:
    static constexpr double kRowHeightPt = 80;

    explicit PlaylistViewController3(std::string nibName = "PlaylistViewController3");
    ~PlaylistViewController3() override;
    std::string className() const override { return "PlaylistViewController3"; }
    static void registerClass();

    void awakeFromNib() override { setupNotificationObservers(); }
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void setEditing(bool editing, bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

    void setupNotificationObservers();
    void setPlaylist(const PlaylistPtr& playlist);
    void onSortButtonTapped(platform::Object* sender);
    void onLoadToDeckATapped();
    void onLoadToDeckBTapped();
    void onRemoveFromPlaylistTapped();
    static int editButtonToolbarPosition() { return 0; }

    // The rows: the playlist's entries, or the filtered ones while the search bar holds text.
    std::vector<PlaylistItemPtr> shownItems() const;

    int numberOfRowsInSection(platform::TableView&, int) override { return int(shownItems().size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    double heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return kRowHeightPt; }
    void willDisplayCell(platform::TableView&, platform::TableViewCell& cell, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return true; }
    platform::TableViewCell::EditingStyle editingStyleForRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    void commitEditingStyle(platform::TableView&, platform::TableViewCell::EditingStyle style, platform::IndexPath ip) override;
    bool canMoveRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return !searching(); }
    void moveRowAtIndexPath(platform::TableView&, platform::IndexPath from, platform::IndexPath to) override;

    void searchBarTextDidChange(platform::SearchBar& s, const std::string& text) override;
    void searchBarSearchButtonClicked(platform::SearchBar& s) override { s.resignFirstResponder(); }
    void searchBarTextDidEndEditing(platform::SearchBar& s) override { s.resignFirstResponder(); }

    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

    // For the screens and tests.
    const PlaylistPtr& playlist() const { return playlist_; }
    const PlaylistItemPtr& selectedPlaylistItem() const { return selectedPlaylistItem_; }
    platform::TableView* table() const { return table_.get(); }
    platform::SearchBar* searchBar() const { return searchBar_.get(); }
    platform::BarButtonItem* titleItem() const { return titleItem_.get(); }
    platform::Toolbar* toolbar() const { return toolbar_.get(); }
    const std::shared_ptr<platform::AlertView>& deleteTrackAlertView() const { return deleteTrackAlertView_; }
    const std::shared_ptr<SortPlaylistViewController>& sortController() const { return sortController_; }

private:
    bool searching() const { return searchBar_ && !searchBar_->text().empty(); }
    void setupEditButton();
    void onPlaylistModifiedEvent(const platform::Object* sender);
    void loadToDeck(int deck);

    std::shared_ptr<platform::TableView> table_;
    std::shared_ptr<platform::SearchBar> searchBar_;
    PlaylistPtr playlist_;
    PlaylistItemPtr selectedPlaylistItem_;
    PlaylistItemPtr pendingDelete_;  // the All Songs entry whose deletion is being asked about
    std::shared_ptr<SortPlaylistViewController> sortController_;
    platform::PopoverControllerPtr sortPlaylistPopover_;
    std::shared_ptr<platform::Toolbar> toolbar_;
    std::shared_ptr<platform::BarButtonItem> titleItem_;
    static constexpr double kTitleSideRoomPt = 80;  // the Edit or Sort button and its margins
    void showTitle();
    std::shared_ptr<platform::AlertView> deleteTrackAlertView_;
    bool observing_ = false;
};
