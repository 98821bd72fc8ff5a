// DownloadsTableCell: one row of the Downloads screen, made from the layout "NetworkPlaylistCell":
// title, artist, duration, download state, whether the track is a free promo, the download and
// preview buttons and the cover. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Library/MediaItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"

class AsyncWebImageView;

class DownloadsTableCell : public platform::TableViewCell {
public:
    DownloadsTableCell();
    std::string className() const override { return "DownloadsTableCell"; }
    // Registers the class for layout files (once).
    static void registerClass();

    // Shows the track: texts, its download state and buttons, and its cover.
    void updateCellWithItem(const MediaItemPtr& item);

    // Whether this row's track is the one whose preview is on: the preview button shows the stop
    // image (and stays shown, so that the preview can be stopped from its row even after the
    // track was downloaded), else the play image. A reused cell never keeps another row's state.
    void showPreviewState(bool on);

    // The state texts by downloadStatus ("" for an unknown one).
    static std::string statusText(int32_t status);

    platform::LabelPtr _lblTitle, _lblArtist, _lblDuration, _lblStatus, _lblDetails;
    platform::ButtonPtr _btnDownload, _btnPreview;
    std::shared_ptr<AsyncWebImageView> _awivAlbumArt;
};
using DownloadsTableCellPtr = std::shared_ptr<DownloadsTableCell>;
