// AddToPlaylistController: adds one track entry to a playlist the user picks from a list, or to a
// new playlist named through the name editor. It never closes itself: it posts
// "playlistsEditorDone" (object: the screen) when the entry was added or on Cancel, and the
// presenter closes it. A new playlist's name is checked as everywhere (PlaylistNameEditor::
// nameIsTaken): a refused name keeps the name editor open with "Playlist exists".
//
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "Library/Playlist.h"
#include "Library/PlaylistItem.h"
#include "Library/PlaylistNameEditor.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class AddToPlaylistController : public platform::ViewController,
                                private platform::TableViewDataSource,
                                private platform::TableViewDelegate {
public:
    static constexpr const char* kEditorDone = "playlistsEditorDone";

    explicit AddToPlaylistController(std::string nibName = "AddToPlaylistController");
    ~AddToPlaylistController() override;
    std::string className() const override { return "AddToPlaylistController"; }

    const PlaylistItemPtr& playlistItem() const { return playlistItem_; }
    void setPlaylistItem(PlaylistItemPtr item) { playlistItem_ = std::move(item); }
    const std::vector<PlaylistPtr>& playlists() const { return playlists_; }
    void setPlaylists(std::vector<PlaylistPtr> playlists) { playlists_ = std::move(playlists); }
    const PlaylistPtr& selectedPlaylist() const { return selectedPlaylist_; }
    void setSelectedPlaylist(PlaylistPtr p) { selectedPlaylist_ = std::move(p); }
    // The name editor for a new playlist (the iPhone tab shares one); made on first use otherwise.
    void setPlaylistNameEditor(std::shared_ptr<PlaylistNameEditor> editor) { nameEditor_ = std::move(editor); }
    std::shared_ptr<PlaylistNameEditor> playlistNameEditor();
    platform::TableView* table() const { return table_.get(); }

    void prepareView();
    void onNewPlaylistButtonTapped();
    void onCancelTapped();
    // A tap on a playlist's row.
    void addToPlaylistAtRow(int row);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override { table_.reset(); }
    platform::Size contentSizeForViewInPopover() const override { return platform::Size(320, 400); }

private:
    void onNewPlaylistNamed();
    void stopObservingEditor();
    void closeEditor();
    int numberOfRowsInSection(platform::TableView& t, int section) override { return int(playlists_.size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override { addToPlaylistAtRow(ip.row); }

    std::shared_ptr<platform::TableView> table_;
    PlaylistPtr selectedPlaylist_;
    PlaylistItemPtr playlistItem_;
    std::vector<PlaylistPtr> playlists_;
    std::shared_ptr<PlaylistNameEditor> nameEditor_;
};
