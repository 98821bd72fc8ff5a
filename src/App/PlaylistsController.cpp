/*
 * Owns the child screens of the playlists tab and moves between them on its own navigation stack.
 * Getters create a screen when its pointer is empty and return the same object until viewDidUnload
 * clears the pointers. showPlaylist and showDownloads first take the stack back towards its root,
 * so a kept screen is not pushed while it is still on the stack.
 */
#include "App/PlaylistsController.h"

#include "App/AddToPlaylistController.h"
#include "App/PlaylistViewController2.h"
#include "App/PlaylistsViewController.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/ShellScreens.h"
#include "App/SortPlaylistViewController.h"
#include "Library/PlaylistNameEditor.h"
#include "Library/Playlists.h"

using namespace platform;

PlaylistsController::PlaylistsController() { setDelegate(this); }

PlaylistsController::~PlaylistsController() { setDelegate(nullptr); }

// Prefers the app delegate's library and falls back to the shared app library when the delegate
// has none; the fallback may be null too, so callers test the result.
std::shared_ptr<Playlists> PlaylistsController::playlists() {
    auto p = QuorvaneAppDelegate::playlists();
    return p ? p : Playlists::appPlaylists();
}

void PlaylistsController::saveChanges() {
    if (auto p = playlists()) p->save();
}

void PlaylistsController::loadView() {
    NavigationController::loadView();
    // The first screen is pushed only onto an empty stack, so loading the view again does not
    // stack a second list over what is there.
    if (viewControllers().empty()) pushViewController(playlistsViewController(), true);
}

void PlaylistsController::viewDidUnload() {
    _playlistsViewController.reset();
    _playlistViewController.reset();
    _playlistNameEditor.reset();
    _addToPlaylistController.reset();
    _sortPlaylistViewController.reset();
    _downloadsViewController.reset();
}

void PlaylistsController::showPlaylist(const PlaylistPtr& playlist) {
    if (!playlist) return;
    if (auto lib = playlists()) lib->setNewCurrentPlaylist(playlist);
    auto screen = playlistViewController();
    // Asking for the view loads the screen before it is pushed and before prepare() hands it the
    // playlist.
    screen->view();
    // The one playlist screen is reused for every playlist. If it is already on this stack it must
    // come off before it is pushed again; the pop is not animated, so the push is the one movement
    // seen.
    if (screen->navigationController() == this) popToRootViewControllerAnimated(false);
    pushViewController(screen, true);
    screen->prepare(playlist);
}

void PlaylistsController::showDownloads() {
    auto downloads = downloadsViewController();
    // A second request while the downloads are showing changes nothing. Otherwise a stack such as
    // list, tracks is cut to list before the push, giving list, downloads.
    if (topViewController() == downloads.get()) return;
    if (viewControllers().size() > 1) popToRootViewControllerAnimated(false);
    pushViewController(downloads, true);
}

std::shared_ptr<PlaylistsViewController> PlaylistsController::playlistsViewController() {
    if (!_playlistsViewController) _playlistsViewController = std::make_shared<PlaylistsViewController>();
    return _playlistsViewController;
}

std::shared_ptr<PlaylistViewController2> PlaylistsController::playlistViewController() {
    if (!_playlistViewController) _playlistViewController = std::make_shared<PlaylistViewController2>("PlaylistViewController2");
    return _playlistViewController;
}

std::shared_ptr<PlaylistNameEditor> PlaylistsController::playlistNameEditor() {
    if (!_playlistNameEditor) _playlistNameEditor = std::make_shared<PlaylistNameEditor>("PlaylistNameEditor");
    return _playlistNameEditor;
}

std::shared_ptr<AddToPlaylistController> PlaylistsController::addToPlaylistController() {
    if (!_addToPlaylistController) {
        _addToPlaylistController = std::make_shared<AddToPlaylistController>("AddToPlaylistController");
        // The editor is handed over once, at creation, so both work on the tab's shared name
        // editor.
        _addToPlaylistController->setPlaylistNameEditor(playlistNameEditor());
    }
    return _addToPlaylistController;
}

std::shared_ptr<SortPlaylistViewController> PlaylistsController::sortPlaylistViewController() {
    if (!_sortPlaylistViewController)
        _sortPlaylistViewController = std::make_shared<SortPlaylistViewController>("SortPlaylistViewController");
    return _sortPlaylistViewController;
}

ViewControllerPtr PlaylistsController::downloadsViewController() {
    if (!_downloadsViewController) _downloadsViewController = shellScreens().downloads();
    return _downloadsViewController;
}
