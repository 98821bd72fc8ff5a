/*
 * Builds a popover with a playlist's name and description above a table of commands, and passes a
 * tapped command on to a target object. Titles and actions are parallel lists matched by row
 * index, and the action is a name that the target resolves through Connectable.
 */
#include "Videos/PlaylistPopupVC.h"

#include "Videos/VideoPlaylistsManager.h"
#include "platform/ui/Connectable.h"

using namespace platform;

PlaylistPopupVC::PlaylistPopupVC() : ViewController("PlaylistPopupVC") {}

void PlaylistPopupVC::loadView() {
    auto root = std::make_shared<View>(Rect{0, 0, kWidth, kHeight});
    root->setBackgroundColor(Color::fromRGB24(0x202020));
    bar_ = std::make_shared<NavigationBar>(Rect{0, 0, kWidth, NavigationBar::kHeight});
    titleItem_ = std::make_shared<NavigationItem>("");
    bar_->setItems({titleItem_});
    root->addSubview(bar_);
    desc_ = std::make_shared<Label>(Rect{10, 48, kWidth - 20, 60});
    desc_->setNumberOfLines(3);
    desc_->setFont(Font::systemFont(14));
    desc_->setTextColor(Color::whiteColor());
    desc_->setBackgroundColor(std::nullopt);
    root->addSubview(desc_);
    // The description ends at 48 + 60 = 108, so the table starts 4 points below it and takes the
    // remaining height.
    table_ = std::make_shared<TableView>(Rect{0, 112, kWidth, kHeight - 112}, TableView::Style::Plain);
    table_->setDataSource(this);
    table_->setDelegate(this);
    // The commands float over the popover's own background.
    table_->setBackgroundColor(std::nullopt);
    table_->setOpaque(false);
    root->addSubview(table_);
    setView(root);
}

void PlaylistPopupVC::viewWillAppear(bool) { setContentSizeForViewInPopover(Size{kWidth, kHeight}); }

void PlaylistPopupVC::setPlaylist(const VideoPlaylistPtr& playlist) {
    view();  // loaded first: the labels are its own
    playlist_ = playlist;
    // A null playlist blanks both labels rather than leaving the previous playlist's text.
    titleItem_->setTitle(playlist ? VideoPlaylistsManager::shownName(*playlist) : "");
    desc_->setText(playlist ? VideoPlaylistsManager::shownDescription(*playlist) : "");
}

void PlaylistPopupVC::setCommands(std::vector<std::string> titles, std::vector<std::string> actions, ObjectPtr target) {
    _titles = std::move(titles);
    _actions = std::move(actions);
    _target = std::move(target);
    // Commands may be set before the view is loaded; there is no table to refresh then.
    if (table_) table_->reloadData();
    setContentSizeForViewInPopover(Size{kWidth, kHeight});
}

TableViewCellPtr PlaylistPopupVC::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    auto cell = t.dequeueReusableCell("Cell");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "Cell");
    // The text is set on reused cells as well, which would otherwise show their former row's
    // title; a row outside the titles is blank.
    cell->textLabel().setText(ip.row >= 0 && size_t(ip.row) < _titles.size() ? _titles[size_t(ip.row)] : "");
    return cell;
}

void PlaylistPopupVC::selectRow(int row) {
    // Deselected before the action runs, and also for rows that have no action, so the highlight
    // does not stay.
    if (table_) table_->deselectRowAtIndexPath(IndexPath{0, row}, true);
    // A row without an action (fewer actions than titles) does nothing.
    if (row < 0 || size_t(row) >= _actions.size()) return;
    // A null target, or one that is not Connectable, makes the cast null and the tap is ignored.
    // With three titles and two actions, rows 0 and 1 reach this line and row 2 does not.
    if (auto* c = dynamic_cast<Connectable*>(_target.get())) c->performAction(_actions[size_t(row)], this, nullptr);
}
