// VLibViewController: the iPad music-video library. It shows either the list of all video
// playlists or the videos of one playlist, as a grid of thumbnails (four to a shelf) or as a
// list, and every tap on a playlist or a video opens a short command menu next to it. All data
// comes from the shared VideoPlaylistsManager; the screen changes the library only through it.
//
// Main thread only. The screen observes the store's, the scans' and the search's notifications
// for its whole life.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/PlaylistNameEditor.h"
#include "Support/CommandsController.h"
#include "Videos/SortVideosVC.h"
#include "Videos/VGridCell.h"
#include "Videos/VideoPlayerVC.h"
#include "Videos/VideoPreviewVC.h"
#include "Videos/VideoPlaylistsManager.h"
#include "Videos/YoutubeSearchEngine.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class VLibViewController : public platform::ViewController,
                           private platform::TableViewDataSource,
                           private platform::TableViewDelegate,
                           private platform::TextFieldDelegate {
public:
    static constexpr double kListRowHeight = 80;  // points
    static constexpr const char* kTitle = "Clipwave Lounge";

    // A command of a menu: its title and the name of the screen's action it performs.
    struct Command {
        std::string title;
        std::string action;
    };

    VLibViewController();
    ~VLibViewController() override;
    std::string className() const override { return "VLibViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    void showPlaylists();
    void showPlaylist(const VideoPlaylistPtr& playlist);
    void updateToolbarItems();
    void setStatusMessage(const std::string& text);
    void showSearchUI(bool searching);
    void setGridView(bool grid);
    void closeView();

    // The menus (also what tests read).
    std::vector<Command> playlistCommands(const VideoPlaylistPtr& playlist);
    std::vector<Command> videoCommands(const YoutubeVideo& video);
    void showPlaylistPopup(const VideoPlaylistPtr& playlist, platform::Rect rect);
    void showVideoPopOver(const YoutubeVideoPtr& video, platform::Rect rect);
    // A grid item tapped: row r, item k (1 to 4).
    void gridItemTapped(int row, int itemNumber, platform::Rect cellRect);
    // The search field's search: shows the results playlist and starts a search by term.
    void searchBarSearchButtonClicked(const std::string& text);
    // The name editor's answers: a new playlist (refused, with an alert, when the name is in use)
    // or the new name of `playlist` (refused the same way: the system playlists are found by name).
    // A refused name keeps the editor open; an accepted one closes it.
    bool onNewPlaylistNameSet(const std::string& name);
    bool onPlaylistNameChanged(const std::string& name);
    void onPlaylistNameEditorCanceled();
    // The one popover for the name editor and the sorter, given `content` (closed first when shown).
    std::shared_ptr<platform::PopoverController> getPopoverController(const platform::ViewControllerPtr& content);
    // "Add to playlist...": the addable playlists, and the choice of one of them.
    std::vector<VideoPlaylistPtr> addablePlaylists();
    void onAddToPlaylistTargetSelected(int row);
    // Delete's confirmation answered (button 1: "Yes").
    void onDeleteConfirmed(int buttonIndex);

    // State the tests read.
    int contentType() const { return contentType_; }
    bool gridView() const { return gridView_; }
    const VideoPlaylistPtr& playlist() const { return playlist_; }
    const YoutubeVideoPtr& playlistItem() const { return playlistItem_; }
    std::string titleText() const { return titleLabel_ ? titleLabel_->text() : ""; }
    std::string statusText() const { return statusLabel_ ? statusLabel_->text() : ""; }
    const std::vector<Command>& shownCommands() const { return shownCommands_; }
    platform::TableView* table() const { return table_.get(); }
    platform::Button* button(const std::string& name) const;
    std::shared_ptr<VideoPlayerVC> videoPlayer();
    std::shared_ptr<SortVideosVC> sorter();
    const std::shared_ptr<VideoPreviewVC>& videoPreview() const { return videoPreviewVC_; }
    // Made on first use (New or Rename) and kept.
    std::shared_ptr<PlaylistNameEditor> playlistNameEditor();
    const std::shared_ptr<platform::PopoverController>& genericPopover() const { return genericPopover_; }
    int numberOfRows();

private:
    int numberOfRowsInSection(platform::TableView&, int) override { return numberOfRows(); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    bool canMoveRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    void commitEditingStyle(platform::TableView&, platform::TableViewCell::EditingStyle, platform::IndexPath ip) override;
    void moveRowAtIndexPath(platform::TableView&, platform::IndexPath from, platform::IndexPath to) override;
    double heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    void willDisplayCell(platform::TableView&, platform::TableViewCell& cell, platform::IndexPath ip) override;
    platform::TableViewCell::EditingStyle editingStyleForRowAtIndexPath(platform::TableView&, platform::IndexPath) override;

    platform::TableViewCellPtr listCell(platform::TableView& t, platform::IndexPath ip);
    platform::TableViewCellPtr gridCell(platform::TableView& t, platform::IndexPath ip);
    size_t itemCount();
    void observe();
    void onPlaylistGrew(const VideoPlaylistPtr& which);
    void showCommands(std::vector<Command> commands, platform::Rect rect);
    void dismissCommands(bool animated = true);
    void dismissGenericPopover(bool animated = true);
    bool nameEditorShown() const;
    // New (creating) or Rename: the editor in the generic popover, pointing at rect in inView.
    void showNameEditor(std::optional<std::string> name, platform::Rect rect, platform::View* inView, unsigned arrows);
    void stopObservingNameEditor();
    void registerActions();
    void enableButton(const std::string& name, bool enabled);
    void loadServerPlaylist(const std::shared_ptr<ServerPlaylist>& channel);
    void startVideoPlayback(const VideoPlaylistPtr& playlist, const YoutubeVideoPtr& video);
    void onScanDone(const VideoPlaylistPtr& which, const std::string& format, const platform::Notification& note);
    bool textFieldShouldReturn(platform::TextField& f) override;

    std::shared_ptr<platform::TableView> table_;
    VideoPlaylistsManagerPtr vpm_;
    int contentType_ = 0;
    VideoPlaylistPtr playlist_;
    YoutubeVideoPtr playlistItem_;
    bool gridView_ = true;
    std::shared_ptr<platform::Label> titleLabel_, statusLabel_;
    std::map<std::string, std::shared_ptr<platform::Button>> buttons_;
    platform::Rect tappedItemRect_;
    std::vector<Command> shownCommands_;
    std::shared_ptr<OptionsPopover> popover_;  // the process-wide one: referenced, not owned
    bool observingAddToPlaylistNotifications_ = false;
    std::shared_ptr<platform::PopoverController> genericPopover_;
    std::shared_ptr<PlaylistNameEditor> playlistNameEditor_;
    YoutubeSearchEnginePtr searchEngine_;
    std::shared_ptr<VideoPlayerVC> videoPlayer_;
    std::shared_ptr<SortVideosVC> sorterVC_;
    std::shared_ptr<VideoPreviewVC> videoPreviewVC_;
    std::shared_ptr<platform::TextField> searchField_;
    std::shared_ptr<platform::SegmentedControl> segmentControl_;
    std::shared_ptr<platform::ActivityIndicatorView> searchIndicator_;
    platform::TableViewCellPtr videoListCell_;  // receives a list cell while "VideoCell" loads
};
