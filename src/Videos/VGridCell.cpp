#include "Videos/VGridCell.h"

#include "Support/Utils.h"
#include "Videos/Thumbnail.h"

using namespace platform;

namespace {
// Item i's left edge on the shelf (points).
double itemX(int i) { return 50 + 242.0 * i; }
Rect thumbRect(int i) { return Rect{itemX(i) + 5, 9, VGridCell::kThumbWidth, VGridCell::kThumbHeight}; }
// The area a touch on item i falls in.
Rect touchRect(int i) { return Rect{55 + 242.0 * i, 0, 190, 190}; }
}  // namespace

VGridCell::VGridCell() : TableViewCell(Style::Default, kReuseIdentifier) {
    setSelectionStyle(SelectionStyle::None);
    setBackgroundColor(Color::fromRGB24(0x000000));
    for (int i = 0; i < 4; ++i) {
        Slot& s = slots_[size_t(i)];
        Rect r = thumbRect(i);
        s.tile = std::make_shared<View>(r);
        s.tile->setBackgroundColor(Color::fromRGB24(0x2E4A7A));
        s.thumbnail = std::make_shared<AsyncWebImageView>(r, nullptr);
        s.label = std::make_shared<Label>(Rect{itemX(i) + 9, 129, 156, 36});
        s.label->setTextColor(Color::fromRGB24(0xFFFFFF));
        s.label->setBackgroundColor(std::nullopt);
        s.label->setTextAlignment(TextAlignment::Center);
        s.button = std::make_shared<Button>(touchRect(i));
        s.button->addHandler([this, i](Control*, Event*) { tapItem(i + 1); }, ControlEvent::TouchUpInside);
        // On the cell itself: the content view takes no touches, and the items must.
        for (const ViewPtr& v : std::initializer_list<ViewPtr>{s.tile, s.thumbnail, s.label, s.button}) addSubview(v);
    }
}

void VGridCell::configureForItems(const std::vector<std::string>& labels, const std::vector<AsyncWebImagePtr>& images,
                                  int row, int contentType, const std::string& key) {
    row_ = row;
    key_ = key;
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        bool used = i < labels.size();
        s.label->setText(used ? labels[i] : "");
        AsyncWebImagePtr image = used && i < images.size() ? images[i] : nullptr;
        s.thumbnail->setImage(image);
        s.thumbnail->setHidden(!image);
        s.tile->setHidden(!used || contentType != 0);
        s.button->setHidden(!used);
        if (image && !image->imageLoaded() && !image->isLoading()) image->loadImage();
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
