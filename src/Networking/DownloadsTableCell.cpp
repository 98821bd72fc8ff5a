/*
 * Fills one row's labels, buttons and cover from a media item. registerClass has to run before the
 * layout is loaded, since it lets the layout create the cell and its cover view by class name. For
 * each row updateCellWithItem comes first and showPreviewState second, because the first deselects
 * the preview button and may hide it.
 */
#include "Networking/DownloadsTableCell.h"

#include "Support/AsyncWebImageView.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Layout.h"

// The identifier must equal the one DownloadsViewController dequeues with, or cells would not be
// reused.
DownloadsTableCell::DownloadsTableCell() : platform::TableViewCell(Style::Default, "TrackCellIdentifier") {
    addOutlet("_lblTitle", _lblTitle);
    addOutlet("_lblArtist", _lblArtist);
    addOutlet("_lblDuration", _lblDuration);
    addOutlet("_lblStatus", _lblStatus);
    addOutlet("_lblDetails", _lblDetails);
    addOutlet("_btnDownload", _btnDownload);
    addOutlet("_btnPreview", _btnPreview);
    addOutlet("_awivAlbumArt", _awivAlbumArt);
}

void DownloadsTableCell::registerClass() {
    auto& r = platform::ClassRegistry::shared();
    // The hasClass tests make repeated calls harmless; each new Downloads screen makes one.
    if (!r.hasClass("DownloadsTableCell")) r.registerClass<DownloadsTableCell>("DownloadsTableCell");
    if (!r.hasClass("AsyncWebImageView"))
        r.registerClass("AsyncWebImageView", [] {
            return std::static_pointer_cast<platform::Object>(
                std::make_shared<AsyncWebImageView>(platform::Rect(0, 0, 0, 0), nullptr));
        });
}

void DownloadsTableCell::showPreviewState(bool on) {
    if (!_btnPreview) return;
    _btnPreview->setImage(platform::Image::imageNamed(on ? "StreamStop.png" : "StreamPlay.png"));
    _btnPreview->setSelected(on);
    // Turning the state off does not hide the button: its visibility stays as updateCellWithItem
    // left it.
    if (on) _btnPreview->setHidden(false);
}

std::string DownloadsTableCell::statusText(int32_t status) {
    switch (status) {
        case 0: return "On your device";
        case 1: return "Download in progress";
        case 2: return "Not on your device";
        case 3: return "Download pending";
        default: return "";
    }
}

void DownloadsTableCell::updateCellWithItem(const MediaItemPtr& item) {
    if (!item) return;
    if (_lblTitle) _lblTitle->setText(item->title());
    if (_lblArtist) _lblArtist->setText(item->artist());
    if (_lblDuration) _lblDuration->setText(item->durationString());

    int32_t status = item->downloadStatus();
    // Status 1 keeps the button visible but disabled, reading "Please wait..."; 0, 3 and unknown
    // values hide it.
    bool shown = status == 1 || status == 2;
    if (_lblStatus) {
        _lblStatus->setText(statusText(status));
        _lblStatus->setTextColor(status == 1 ? platform::Color(0, 0, 1, 1) : platform::Color(0, 0, 0, 1));
    }
    if (_btnDownload) {
        _btnDownload->setHidden(!shown);
        _btnDownload->setEnabled(status == 2);
        _btnDownload->setTitle(status == 1 ? "Please wait..." : "Download");
    }
    if (_lblDetails) _lblDetails->setText(item->promoTrack() ? "Free promo track" : "Your uploaded track");
    if (_btnPreview) {
        _btnPreview->setSelected(false);
        // The preview button follows the download button, so a track that is on the device or
        // pending offers no new preview.
        _btnPreview->setHidden(!(item->hasStreamingPreview() && _btnDownload && !_btnDownload->isHidden()));
    }
    if (_awivAlbumArt) {
        if (!item->coverImageUrl().empty()) {
            _awivAlbumArt->setHidden(false);
            auto shownImage = _awivAlbumArt->image();
            // A row redrawn for the same track keeps its image; a cell reused for another track
            // has a different key and gets that track's cover.
            if (!shownImage || shownImage->key() != item->fileHash()) {
                auto cover = item->webImage();
                _awivAlbumArt->setImage(cover);
                // A web image fetches nothing until asked: the row asks once for its cover (the
                // cache file of an earlier run answers at once); the view redraws when it comes.
                if (cover && !cover->imageLoaded() && !cover->isLoading()) cover->loadImage();
            }
        } else {
            // The old image stays set behind the hidden view; the key test above decides about it
            // when the cell is next used.
            _awivAlbumArt->setHidden(true);
        }
    }
}
