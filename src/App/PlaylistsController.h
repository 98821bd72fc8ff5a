// The playlists tab of the iPhone: PlaylistsController is the tab's navigation controller. Its
// first screen lists every playlist (PlaylistsViewController); the second shows one playlist's
// tracks (PlaylistViewController2). It makes each child screen on first use and keeps it; the name
// editor, the add-to-playlist screen and the sort screen are shared by every screen of the tab.
//
// Main thread only.
#pragma once

#include <memory>

#include "Library/Playlist.h"
#include "platform/ui/ViewController.h"

class Playlists;
class PlaylistsViewController;
class PlaylistViewController2;
class PlaylistNameEditor;
class AddToPlaylistController;
class SortPlaylistViewController;

class PlaylistsController : public platform::NavigationController, public platform::NavigationControllerDelegate {
public:
    PlaylistsController();
    ~PlaylistsController() override;
    std::string className() const override { return "PlaylistsController"; }

    // The library (the settings' library) and its save.
    static std::shared_ptr<Playlists> playlists();
    static void saveChanges();

    // Makes the playlist current (saved, "currPlaylistChanged") and pushes it.
    void showPlaylist(const PlaylistPtr& playlist);
    // Shows the downloads screen over the first screen (what the tab showed goes).
    void showDownloads();

    std::shared_ptr<PlaylistsViewController> playlistsViewController();
    std::shared_ptr<PlaylistViewController2> playlistViewController();
    std::shared_ptr<PlaylistNameEditor> playlistNameEditor();
    std::shared_ptr<AddToPlaylistController> addToPlaylistController();
    std::shared_ptr<SortPlaylistViewController> sortPlaylistViewController();
    platform::ViewControllerPtr downloadsViewController();

    void loadView() override;
    void viewDidUnload() override;

private:
    std::shared_ptr<PlaylistsViewController> _playlistsViewController;
    std::shared_ptr<PlaylistViewController2> _playlistViewController;
    std::shared_ptr<PlaylistNameEditor> _playlistNameEditor;
    std::shared_ptr<AddToPlaylistController> _addToPlaylistController;
    std::shared_ptr<SortPlaylistViewController> _sortPlaylistViewController;
    platform::ViewControllerPtr _downloadsViewController;
};
