/*
 * Lists a media library's songs in a table and reports a pick or a cancel to the delegate.
 * loadView builds a bar, a title and the table; each appearance then reads the songs again and
 * chooses between that bar and a visible navigation bar. Table rows are indexes into songs_, so
 * the list and the table have to change together.
 */
#include "platform/ui/MediaPicker.h"

#include <algorithm>

#include "platform/ui/Application.h"

namespace platform {

MediaPickerController::MediaPickerController(media::MediaLibrary* library)
    : library_(library ? library : &media::MediaLibrary::defaultMediaLibrary()) {
    setTitle("Songs");
}

void MediaPickerController::loadView() {
    Rect frame = Application::shared().applicationFrame();
    auto v = std::make_shared<View>(frame);
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    v->setBackgroundColor(Color::whiteColor());
    auto bar = std::make_shared<Toolbar>(Rect(0, 0, frame.width(), Toolbar::kHeight));
    bar->setAutoresizingMask(FlexibleWidth);
    bar_ = bar;
    auto cancelItem = BarButtonItem::withSystemItem(BarButtonItem::SystemItem::Cancel);
    // The handlers hold the controller weakly: it owns cancelItem_, so a strong pointer in that
    // item's handler would form a cycle and keep both alive.
    std::weak_ptr<Object> weak = weak_from_this();
    cancelItem->setHandler([weak](BarButtonItem*) {
        if (auto s = weak.lock()) static_cast<MediaPickerController*>(s.get())->cancel();
    });
    // The same action for the navigation bar's Cancel (an item shows in one bar only).
    cancelItem_ = BarButtonItem::withSystemItem(BarButtonItem::SystemItem::Cancel);
    cancelItem_->setHandler([weak](BarButtonItem*) {
        if (auto s = weak.lock()) static_cast<MediaPickerController*>(s.get())->cancel();
    });
    auto label = std::make_shared<Label>(bar->frame());
    label->setText(prompt_.empty() ? title() : prompt_);
    label->setBackgroundColor(std::nullopt);
    label->setTextColor(Color::whiteColor());
    label->setFont(Font::boldSystemFont(17));
    label->setTextAlignment(TextAlignment::Center);
    label->setAutoresizingMask(FlexibleWidth);
    label->setUserInteractionEnabled(false);
    barTitle_ = label;
    bar->setItems({cancelItem, BarButtonItem::flexibleSpace()});
    table_ = std::make_shared<TableView>(Rect(0, Toolbar::kHeight, frame.width(), frame.height() - Toolbar::kHeight),
                                         TableView::Style::Plain);
    table_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    table_->setDataSource(this);
    table_->setDelegate(this);
    v->addSubview(table_);
    v->addSubview(bar);
    v->addSubview(label);
    setView(v);
    reloadSongs();
}

void MediaPickerController::viewWillAppear(bool) {
    reloadSongs();
    useNavigationBarWhenShown();
}

void MediaPickerController::useNavigationBarWhenShown() {
    // Before loadView has run there is nothing to arrange.
    if (!bar_ || !table_) return;
    auto* nav = navigationController();
    bool navBarShown = nav && !nav->isNavigationBarHidden();
    bar_->setHidden(navBarShown);
    if (barTitle_) barTitle_->setHidden(navBarShown);
    Rect b = view()->bounds();
    double top = navBarShown ? 0 : Toolbar::kHeight;
    table_->setFrame(Rect(b.x(), b.y() + top, b.width(), std::max(0.0, b.height() - top)));
    // Passing null takes Cancel off the navigation item again when the picker's own bar is in use.
    navigationItem().setRightBarButtonItem(navBarShown ? cancelItem_ : nullptr);
}

void MediaPickerController::reloadSongs() {
    songs_ = library_->items();
    // Songs with equal titles keep the library's order, because the sort is stable.
    std::stable_sort(songs_.begin(), songs_.end(), [](auto& a, auto& b) { return a->title() < b->title(); });
    if (table_) table_->reloadData();
}

TableViewCellPtr MediaPickerController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    auto cell = t.dequeueReusableCell("song");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "song");
    auto& song = songs_[size_t(ip.row)];
    // A reused cell still carries another song's text, so title and artist are set on each call.
    cell->textLabel().setText(song->title());
    if (auto d = cell->detailTextLabel()) d->setText(song->artist());
    return cell;
}

void MediaPickerController::pickSongAtIndex(size_t index) {
    // A negative row, cast to size_t by the caller, becomes a huge index and is turned away here
    // too.
    if (index >= songs_.size()) return;
    // The delegate may dismiss the picker during its call; this reference keeps the controller
    // alive until the method returns.
    auto keep = self();
    std::vector<media::MediaLibraryItemPtr> picked{songs_[index]};
    if (table_) table_->deselectRowAtIndexPath({0, int(index)}, false);
    if (delegate_) delegate_->mediaPickerDidPickMediaItems(*this, picked);
}

void MediaPickerController::cancel() {
    auto keep = self();
    if (delegate_) delegate_->mediaPickerDidCancel(*this);
}

}  // namespace platform
