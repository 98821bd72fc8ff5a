// PlaylistTrackTableCell: the track row of the track lists (the iPhone one-playlist screen, the
// iPad media library and Auto DJ lists): cover, title, artist, duration, BPM, plays, party votes,
// who sent it, and the letters of the decks that hold the track. Made from layouts, which connect
// the outlets below; registerClass makes the class known to them.
//
// loadedDecksDisplayString turns a set of deck numbers into "A", "B", "A B" or "".
//
// Main thread only.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "Library/MediaItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"

// "A B" with both decks 0 and 1, "A" with 0 only, "B" with 1 only, otherwise ""; other numbers
// are ignored.
std::string loadedDecksDisplayString(const std::set<int>& channels);

class PlaylistTrackTableCell : public platform::TableViewCell {
public:
    PlaylistTrackTableCell();
    std::string className() const override { return "PlaylistTrackTableCell"; }
    static void registerClass();

    void updateFromMediaItem(const MediaItemPtr& item);

    std::shared_ptr<platform::ImageView> _coverImage;
    platform::LabelPtr _titleLabel, _artistLabel, _durationLabel, _bpmLabel, _playsLabel, _partyInfoLabel,
        _likesDislikesLabel, _deckLabel;
};
using PlaylistTrackTableCellPtr = std::shared_ptr<PlaylistTrackTableCell>;
