// PlaylistBrowserTableCell: one song of the DJ's playlist as a guest sees it: title, artist,
// length, tempo, who added it, how many guests asked for or disliked it, and the like and dislike
// buttons (disabled once this device has voted that way). Main thread only.
#pragma once

#include <memory>

#include "Library/MediaItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"

class PlaylistBrowserTableCell : public platform::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "idPartyItemCell";
    PlaylistBrowserTableCell();
    std::string className() const override { return "PlaylistBrowserTableCell"; }

    void updateFromMediaItem(const MediaItem& item);

    std::shared_ptr<platform::Label> _titleLabel, _artistLabel, _durationLabel, _addedByLabel, _likesLabel, _bpmLabel;
    std::shared_ptr<platform::Button> _likeButton, _dislikeButton;
};
