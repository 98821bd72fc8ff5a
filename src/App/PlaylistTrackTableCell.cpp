/*
 * Fills a track row's labels and cover from a media item and asks the mixer which decks hold that
 * item. The constructor publishes the row's views under their outlet names, and
 * updateFromMediaItem writes to those that a layout has connected, so a layout may leave some out.
 */
#include "App/PlaylistTrackTableCell.h"

#include "App/QuorvaneAppDelegate.h"
#include "AudioUtils/MusicMixer.h"
#include "platform/ui/Layout.h"

using namespace platform;

std::string loadedDecksDisplayString(const std::set<int>& channels) {
    bool a = channels.count(0) > 0, b = channels.count(1) > 0;
    if (a && b) return "A B";
    if (a) return "A";
    if (b) return "B";
    return "";
}

PlaylistTrackTableCell::PlaylistTrackTableCell() {
    addOutlet("_coverImage", _coverImage);
    addOutlet("_titleLabel", _titleLabel);
    addOutlet("_artistLabel", _artistLabel);
    addOutlet("_durationLabel", _durationLabel);
    addOutlet("_bpmLabel", _bpmLabel);
    addOutlet("_playsLabel", _playsLabel);
    addOutlet("_partyInfoLabel", _partyInfoLabel);
    addOutlet("_likesDislikesLabel", _likesDislikesLabel);
    addOutlet("_deckLabel", _deckLabel);
}

void PlaylistTrackTableCell::registerClass() {
    auto& r = ClassRegistry::shared();
    // The constructor of PlaylistViewController2 calls this for every screen made, so repeated
    // calls must leave the first registration alone.
    if (!r.hasClass("PlaylistTrackTableCell")) r.registerClass<PlaylistTrackTableCell>("PlaylistTrackTableCell");
}

void PlaylistTrackTableCell::updateFromMediaItem(const MediaItemPtr& item) {
    if (!item) return;
    if (_titleLabel) _titleLabel->setText(item->title());
    if (_artistLabel) _artistLabel->setText(item->artist());
    if (_durationLabel) _durationLabel->setText(item->durationString());
    if (_bpmLabel) _bpmLabel->setText(item->bpmString());
    if (_playsLabel) _playsLabel->setText(item->playCountString());
    if (_coverImage) _coverImage->setImage(item->getSquareCoverImage());
    if (_likesDislikesLabel) _likesDislikesLabel->setText(item->partyLikesDispString());
    if (_partyInfoLabel) {
        std::string user = item->userName();
        _partyInfoLabel->setText(user.empty() ? "" : "Added by " + user);
    }
    if (_deckLabel) {
        std::set<int> decks;
        // Without an application delegate or a mixer the set stays empty and the label is cleared,
        // which also wipes the letters a reused row still shows from its previous track.
        if (auto* d = QuorvaneAppDelegate::appDelegate())
            if (auto mixer = d->existingMixer()) decks = mixer->getChannelsLoadedWithMediaItem(item);
        _deckLabel->setText(loadedDecksDisplayString(decks));
    }
}
