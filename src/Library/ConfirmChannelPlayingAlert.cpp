/*
 * Builds the load question with its fixed texts, has it presented on the main thread, and passes
 * the pressed button's index to a weakly held delegate.
 */
#include "Library/ConfirmChannelPlayingAlert.h"

#include "Support/Utils.h"
#include "platform/foundation/RunLoop.h"

std::shared_ptr<ConfirmChannelPlayingAlert> ConfirmChannelPlayingAlert::initWithChannel(
    int channel, std::shared_ptr<PlaylistItem> item, std::shared_ptr<Playlist> playlist, bool updatePlaylist,
    bool copyState, std::weak_ptr<::AlertViewDelegate> andDelegate) {
    // The constructor is private, so std::make_shared cannot reach it and the object is made with
    // new.
    std::shared_ptr<ConfirmChannelPlayingAlert> a(new ConfirmChannelPlayingAlert);
    a->_channel = channel;
    a->_item = std::move(item);
    a->_playlist = std::move(playlist);
    a->_updatePlaylistIndex = updatePlaylist;
    a->_copyState = copyState;
    a->delegate_ = std::move(andDelegate);
    a->title_ = "Confirm Load";
    a->message_ = "Another track is playing in " + deckName(channel) +
                  " and is audible. Are you sure you want to load and start playing this track?";
    a->cancelButtonTitle_ = "No";
    a->otherButtonTitles_ = {"Yes"};
    return a;
}

std::string ConfirmChannelPlayingAlert::deckName(int channel) {
    // Channel 0 is "Deck A" on an iPad and every other number "Deck B"; elsewhere channel 0 gives
    // "Channel 1".
    if (Utils::isiPad()) return channel == 0 ? "Deck A" : "Deck B";
    return "Channel " + std::to_string(unsigned(channel + 1));
}

void ConfirmChannelPlayingAlert::show() {
    // The queued call holds its own shared pointer, so the alert lives until it is presented.
    auto self = std::static_pointer_cast<ConfirmChannelPlayingAlert>(shared_from_this());
    if (platform::RunLoop::isMainThread())
        LibraryServices::shared().presentAlert(self);
    else
        platform::performOnMainThread([self] { LibraryServices::shared().presentAlert(self); }, false);
}

void ConfirmChannelPlayingAlert::clickButton(int index) {
    auto self = std::static_pointer_cast<ConfirmChannelPlayingAlert>(shared_from_this());
    // When the delegate is gone the press is dropped.
    if (auto d = delegate_.lock()) d->alertView(self, index);
}
