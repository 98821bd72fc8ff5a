#include "Videos/VGridCell.h"

#include <algorithm>

#include "Support/Utils.h"
#include "Videos/Thumbnail.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Context.h"

using namespace platform;

namespace {
// Item i's left edge on the shelf (points).
double itemX(int i) { return 50 + 242.0 * i; }
// The area a touch on item i falls in.
Rect touchRect(int i) { return Rect{55 + 242.0 * i, 0, 190, 190}; }

// The pictures every cell draws, found once they exist (a missing resource is asked for again
// at the next drawing; found ones are cached by the platform).
struct Pictures {
    ImagePtr shelf, playlist, loading, frame;
};
Pictures pictures() {
    return Pictures{Image::imageNamed("shelf_tile_temp.png"), Image::imageNamed("video_playlist.png"),
                    Image::imageNamed("video_image_loading.png"), Image::imageNamed("video_frame.png")};
}

// A name wrapped into the box's lines and centred in it; a name longer than those lines ends in an
// ellipsis on the last one, never cut off at a word without a sign.
void drawLabel(Context& context, const std::string& text, const Rect& box, const Color& color) {
    static const Font font("Marker Felt", 18);
    context.setFillColor(color);
    Size measured = text::measure(text, font, box.size, LineBreakMode::TailTruncation);
    measured.height = std::min(measured.height, box.height());
    Rect r{box.x(), box.y() + (box.height() - measured.height) * 0.5, box.width(), measured.height};
    context.drawText(text, r, font, TextAlignment::Center, LineBreakMode::TailTruncation);
}
}  // namespace

VGridCell::VGridCell() : TableViewCell(Style::Default, kReuseIdentifier) {
    setFrame(Rect{0, 0, 1024, kRowHeight});
    setOpaque(true);
    setSelectionStyle(SelectionStyle::None);
    setBackgroundColor(Color::fromRGB24(0x000000));
    for (int i = 0; i < 4; ++i) {
        auto b = std::make_shared<Button>(touchRect(i));
        b->addHandler([this, i](Control*, Event*) { tapItem(i + 1); }, ControlEvent::TouchUpInside);
        b->setHidden(true);
        // On the cell itself: the content view takes no touches, and the items must.
        addSubview(b);
        buttons_[size_t(i)] = b;
    }
}

VGridCell::~VGridCell() { NotificationCenter::defaultCenter().removeObserver(this); }

void VGridCell::configureForItems(const std::vector<std::string>& labels, const std::vector<AsyncWebImagePtr>& images,
                                  int row, int contentType, const std::string& key) {
    contentType_ = contentType;
    arrLabels_ = labels;
    arrImageViews_ = images;
    row_ = row;
    key_ = key;
    auto& center = NotificationCenter::defaultCenter();
    center.removeObserver(this);
    for (const auto& image : arrImageViews_) {
        if (!image) continue;
        center.addObserver(this, AsyncWebImage::kImageLoadedNotification, image.get(),
                           [this](const Notification&) { setNeedsDisplay(); });
        if (!image->imageLoaded() && !image->isLoading()) image->loadImage();
    }
    for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setHidden(i >= arrLabels_.size());
    setNeedsDisplay();
}

void VGridCell::drawRect(Context& context, const Rect&) {
    Pictures p = pictures();
    if (p.shelf) {
        context.drawImageAt(Point{0, 0}, p.shelf);
    } else {
        context.setFillColor(Color::fromRGB24(0x000000));
        context.fillRect(bounds());
    }
    for (size_t i = 0; i < arrLabels_.size() && i < 4; ++i) {
        double x = itemX(int(i));
        if (contentType_ == 0) {
            if (p.playlist) context.drawImageAt(Point{x + 5, 20}, p.playlist);
            // The cassette's plain label area, below its film strip: room for two lines.
            drawLabel(context, arrLabels_[i], Rect{x + 17, 101, 156, 64}, Color::fromRGB24(0x000000));
            continue;
        }
        const AsyncWebImagePtr& web = i < arrImageViews_.size() ? arrImageViews_[i] : nullptr;
        ImagePtr picture = web ? web->imageSized(Size{kThumbWidth, kThumbHeight}) : nullptr;
        if (picture) {
            context.drawImage(Rect{x + 5, 9, kThumbWidth, kThumbHeight}, picture);
            if (p.frame) context.drawImageAt(Point{x, 4}, p.frame);
        } else if (p.loading) {
            context.drawImageAt(Point{x, 4}, p.loading);
        }
        drawLabel(context, arrLabels_[i], Rect{x + 9, 129, 156, 36}, Color::fromRGB24(0xFFFFFF));
    }
}

Rect VGridCell::getTappedItemRect() const {
    if (tappedItemNumber_ < 1 || tappedItemNumber_ > 4) return Rect{};
    return touchRect(tappedItemNumber_ - 1);
}

void VGridCell::tapItem(int k) {
    tappedItemNumber_ = k;
    Utils::sendNotification(kItemTappedNotification, shared_from_this());
}
