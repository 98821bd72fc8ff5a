// PlaylistNameEditor: asks for the name of a new playlist or the new name of an existing one. It
// never closes itself: Done with a name posts "nplns" (it was opened without a name: a new
// playlist) or "playlistNameChanged" (it was opened with one: a rename); Cancel posts "plncc".
// The object of each is the editor; the presenter observes them and closes the editor.
//
// Whether Done names a new playlist or renames one is fixed when the presenter opens the editor
// (setPlaylistName: none for a new playlist, the current name for a rename); a refused name
// never turns a new playlist's editor into a rename.
//
// Names are trimmed of surrounding white space; an empty or blank name is refused here ("Name
// missing"). The names of existing playlists and the four names the library keeps for its own
// playlists are refused with "Playlist exists" (nameIsTaken), so that two playlists never share a
// name in "playlists.bin": by the editor itself when its presenter gives it the library
// (setLibrary), and by every presenter before it uses the name.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Bars.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class Playlists;

class PlaylistNameEditor : public platform::ViewController, private platform::TextFieldDelegate {
public:
    static constexpr const char* kNewPlaylistNamed = "nplns";
    static constexpr const char* kPlaylistNameChanged = "playlistNameChanged";
    static constexpr const char* kNameCancelled = "plncc";
    static constexpr int kNameFieldTag = 2;

    explicit PlaylistNameEditor(std::string nibName = "PlaylistNameEditor");
    ~PlaylistNameEditor() override;
    std::string className() const override { return "PlaylistNameEditor"; }

    const std::optional<std::string>& playlistName() const { return playlistName_; }
    // Opens the editor for a new playlist (no name) or the rename of the playlist named.
    void setPlaylistName(std::optional<std::string> name) {
        openedName_ = name;
        playlistName_ = std::move(name);
    }
    // The library whose names Done refuses (none: the presenter alone checks).
    void setLibrary(std::weak_ptr<const Playlists> library) { library_ = std::move(library); }
    bool creatingNewPlaylist() const { return creatingNewPlaylist_; }
    void setCreatingNewPlaylist(bool creating) { creatingNewPlaylist_ = creating; }
    const platform::NavigationItemPtr& titleItem() const { return titleItem_; }
    platform::TextField* nameField();

    // Title and field for the name given (runs on every appearance).
    void prepareView();
    void onDoneTapped();
    void onCancelTapped();
    void textFieldDoneEditing(platform::Object* sender);

    // The names a playlist may not take: the library's own four and those of existing playlists
    // (except `ownName`, the playlist being renamed).
    static bool isReservedName(const std::string& name);
    static bool nameIsTaken(const Playlists& playlists, const std::string& name, const std::string& ownName = "");
    // The "Playlist exists" alert.
    static void showNameTakenAlert();
    // White space removed at both ends.
    static std::string trimmedName(const std::string& text);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;
    platform::Size contentSizeForViewInPopover() const override { return platform::Size(320, 140); }

private:
    bool textFieldShouldReturn(platform::TextField& f) override;
    // Escape is Cancel.
    void textFieldDidCancelEditing(platform::TextField& f) override;

    std::optional<std::string> playlistName_;
    std::optional<std::string> openedName_;  // the renamed playlist's name when the editor opened
    std::weak_ptr<const Playlists> library_;
    platform::NavigationItemPtr titleItem_;
    bool creatingNewPlaylist_ = false;
};
