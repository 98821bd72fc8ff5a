#include "Networking/Party/PlaylistBrowserTableCell.h"

#include "Mixer/Controls.h"
#include "Networking/Party/PlaylistBrowserText.h"

using namespace platform;

PlaylistBrowserTableCell::PlaylistBrowserTableCell() : TableViewCell(Style::Default, kReuseIdentifier) {
    setSelectionStyle(SelectionStyle::None);
    setFrame(Rect(0, 0, 320, 80));
    auto label = [this](Rect frame, double size, bool bold) {
        auto l = std::make_shared<Label>(frame);
        l->setFont(bold ? Font::boldSystemFont(size) : Font::systemFont(size));
        l->setBackgroundColor(std::nullopt);
        contentView()->addSubview(l);
        return l;
    };
    _titleLabel = label(Rect(8, 4, 220, 20), 15, true);
    _artistLabel = label(Rect(8, 24, 220, 18), 13, false);
    _addedByLabel = label(Rect(8, 42, 220, 16), 11, false);
    _likesLabel = label(Rect(8, 58, 150, 16), 11, false);
    _durationLabel = label(Rect(160, 58, 60, 16), 11, false);
    _bpmLabel = label(Rect(222, 58, 50, 16), 11, false);
    // The vote buttons take the black button look: white titles on the white rows would not show.
    // A vote already given disables its button, which then draws dimmed. The content view lets
    // touches through to the table (a tap on a row selects it); the vote buttons take their own
    // touches, so they stand on the cell itself.
    _likeButton = std::make_shared<Button>(Rect(236, 6, 76, 24));
    _likeButton->setTitle("Request");
    _dislikeButton = std::make_shared<Button>(Rect(236, 34, 76, 24));
    _dislikeButton->setTitle("Dislike");
    for (auto* b : {&_likeButton, &_dislikeButton}) {
        Controls::makeBlack(**b);
        (*b)->titleLabel()->setFont(Font::boldSystemFont(13));
        addSubview(*b);
    }
}

void PlaylistBrowserTableCell::updateFromMediaItem(const MediaItem& item) {
    _titleLabel->setText(item.title());
    _artistLabel->setText(item.artist());
    _durationLabel->setText(item.durationString());
    _bpmLabel->setText(item.bpmString());
    _likesLabel->setText(item.partyLikesDispString());
    _addedByLabel->setText(playlistAddedByText(item));
    std::string me = MediaItem::deviceUniqueIdentifier();
    _likeButton->setEnabled(!item.likedByUDID(me));
    _dislikeButton->setEnabled(!item.dislikedByUDID(me));
}
