// ConfirmChannelPlayingAlert: the question "Confirm Load" asked before a track replaces one that
// can be heard. It keeps what it would load (deck, entry, playlist and the two flags) until its
// delegate, the library, has its answer.
//
// Threads: made on any thread; shown and answered on the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Library/LibraryServices.h"
#include "platform/foundation/Object.h"

class Playlist;
class PlaylistItem;

class ConfirmChannelPlayingAlert : public platform::Object {
public:
    static std::shared_ptr<ConfirmChannelPlayingAlert> initWithChannel(int channel, std::shared_ptr<PlaylistItem> item,
                                                                      std::shared_ptr<Playlist> playlist,
                                                                      bool updatePlaylist, bool copyState,
                                                                      std::weak_ptr<::AlertViewDelegate> andDelegate);
    std::string className() const override { return "ConfirmChannelPlayingAlert"; }

    int channel() const { return _channel; }
    const std::shared_ptr<PlaylistItem>& item() const { return _item; }
    const std::shared_ptr<Playlist>& playlist() const { return _playlist; }
    bool updatePlaylist() const { return _updatePlaylistIndex; }
    bool copyState() const { return _copyState; }

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    const std::string& cancelButtonTitle() const { return cancelButtonTitle_; }
    const std::vector<std::string>& otherButtonTitles() const { return otherButtonTitles_; }
    int cancelButtonIndex() const { return 0; }

    // Presents the alert through LibraryServices (inline on the main thread, else queued there).
    void show();
    // The presenter's report of a pressed button (0 "No", 1 "Yes"); tells the delegate. Main thread.
    void clickButton(int index);

    // "Deck A"/"Deck B" on an iPad, "Channel <n>" (deck + 1) elsewhere.
    static std::string deckName(int channel);

private:
    ConfirmChannelPlayingAlert() = default;
    int32_t _channel = 0;
    std::shared_ptr<PlaylistItem> _item;
    std::shared_ptr<Playlist> _playlist;
    bool _updatePlaylistIndex = false;
    bool _copyState = false;
    std::weak_ptr<::AlertViewDelegate> delegate_;
    std::string title_, message_, cancelButtonTitle_;
    std::vector<std::string> otherButtonTitles_;
};

using ConfirmChannelPlayingAlertPtr = std::shared_ptr<ConfirmChannelPlayingAlert>;
