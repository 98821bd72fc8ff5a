/*
 * Lists the given playlists in a table and ends each path by posting kEditorDone with itself as
 * the object. A row tap adds the held entry and saves the library. The New button instead presents
 * the name editor and listens to its two notifications: an accepted name becomes a new playlist
 * with the entry in it, a cancelled one only closes the editor. The notification carries
 * shared_from_this(), so the screen must be owned by a shared_ptr.
 */
#include "App/AddToPlaylistController.h"

#include "App/PlaylistsController.h"
#include "App/QuorvaneAppDelegate.h"
#include "Library/Playlists.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

AddToPlaylistController::AddToPlaylistController(std::string nibName) : ViewController(std::move(nibName)) {
    addAction("onNewPlaylistButtonTapped", [this] { onNewPlaylistButtonTapped(); });
    addAction("onCancelTapped", [this] { onCancelTapped(); });
}

AddToPlaylistController::~AddToPlaylistController() { NotificationCenter::defaultCenter().removeObserver(this); }

// Made lazily, so an editor handed in through setPlaylistNameEditor before the first use is the
// one that gets used.
std::shared_ptr<PlaylistNameEditor> AddToPlaylistController::playlistNameEditor() {
    if (!nameEditor_) nameEditor_ = std::make_shared<PlaylistNameEditor>();
    return nameEditor_;
}

void AddToPlaylistController::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 460));
    root->setBackgroundColor(Color::whiteColor());
    auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, NavigationBar::kHeight));
    auto item = std::make_shared<NavigationItem>();
    item->setTitle("Add to playlist");
    auto cancel = BarButtonItem::withTitle("Cancel", BarButtonItem::Style::Bordered);
    cancel->setHandler([this](BarButtonItem*) { onCancelTapped(); });
    auto add = BarButtonItem::withTitle("New", BarButtonItem::Style::Bordered);
    add->setHandler([this](BarButtonItem*) { onNewPlaylistButtonTapped(); });
    item->setLeftBarButtonItem(cancel);
    item->setRightBarButtonItem(add);
    bar->setItems({item});
    root->addSubview(bar);
    table_ = std::make_shared<TableView>(Rect(0, NavigationBar::kHeight, 320, 460 - NavigationBar::kHeight), TableView::Style::Plain);
    // The bar and the list follow the size the screen is given (a popover smaller than 460
    // points): a list of the full height would run over the popover's frame.
    bar->setAutoresizingMask(FlexibleWidth);
    table_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    table_->setDataSource(this);
    table_->setDelegate(this);
    root->addSubview(table_);
    setView(root);
}

void AddToPlaylistController::viewWillAppear(bool) { prepareView(); }

// The result of view() is dropped: the call is there to have the view, and with it table_, built
// before the reload.
void AddToPlaylistController::prepareView() {
    view();
    if (table_) table_->reloadData();
}

TableViewCellPtr AddToPlaylistController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    // A row outside the list yields no cell; the signed check comes first because a negative row
    // cast to size_t would become huge.
    if (ip.row < 0 || size_t(ip.row) >= playlists_.size()) return nullptr;
    auto cell = t.dequeueReusableCell("Cell");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "Cell");
    const auto& p = playlists_[size_t(ip.row)];
    cell->textLabel().setText(p->name());
    if (auto* d = cell->detailTextLabel()) d->setText(p->numberOfItemsDispText());
    return cell;
}

void AddToPlaylistController::addToPlaylistAtRow(int row) {
    if (row < 0 || size_t(row) >= playlists_.size()) return;
    // Without an entry nothing is added, yet the library is still saved and kEditorDone still
    // posted, so the presenter gets its signal.
    if (playlistItem_) playlists_[size_t(row)]->addItem(playlistItem_);
    if (auto lib = PlaylistsController::playlists()) lib->save();
    if (table_) table_->deselectRowAtIndexPath(IndexPath{0, row}, true);
    Utils::sendNotification(kEditorDone, shared_from_this());
}

void AddToPlaylistController::onNewPlaylistButtonTapped() {
    auto editor = playlistNameEditor();
    // The editor can be shared or left over from an earlier tap, so its name, mode and library are
    // all set again each time.
    editor->setPlaylistName(std::nullopt);
    editor->setCreatingNewPlaylist(true);
    editor->setLibrary(PlaylistsController::playlists());
    // On the iPad this screen is a popover's content: the editor takes the popover's place, not
    // the window's.
    if (Utils::isiPad()) editor->setModalPresentationStyle(ModalPresentationStyle::CurrentContext);
    auto& nc = NotificationCenter::defaultCenter();
    // Registrations from an earlier tap are dropped first; otherwise tapping New twice would leave
    // two handlers and run onNewPlaylistNamed twice for one name.
    nc.removeObserver(this);
    nc.addObserver(this, PlaylistNameEditor::kNewPlaylistNamed, editor.get(), [this](const Notification&) { onNewPlaylistNamed(); });
    // Cancelling in the editor leads back to the list; kEditorDone is not posted, so the user can
    // still pick a row.
    nc.addObserver(this, PlaylistNameEditor::kNameCancelled, editor.get(), [this](const Notification&) {
        stopObservingEditor();
        closeEditor();
    });
    presentModalViewController(editor, true);
}

void AddToPlaylistController::onNewPlaylistNamed() {
    auto lib = PlaylistsController::playlists();
    std::string name = nameEditor_ && nameEditor_->playlistName() ? *nameEditor_->playlistName() : "";
    // With no library or an empty name nothing happens, and the observers stay registered for
    // another try.
    if (!lib || name.empty()) return;
    if (PlaylistNameEditor::nameIsTaken(*lib, name)) {
        // The editor stays open for another name, still as a new playlist's editor.
        nameEditor_->setPlaylistName(std::nullopt);
        PlaylistNameEditor::showNameTakenAlert();
        // Returning before stopObservingEditor keeps both handlers alive, so the next name typed
        // still arrives here.
        return;
    }
    stopObservingEditor();
    auto playlist = Playlist::init(name);
    // The entry goes in before the playlist joins the library, so the library receives it already
    // filled.
    if (playlistItem_) playlist->addItem(playlistItem_);
    lib->addPlaylist(playlist, true);
    if (table_) {
        if (auto sel = table_->indexPathForSelectedRow()) table_->deselectRowAtIndexPath(*sel, true);
    }
    // The editor goes with this screen; closing it here keeps the presenter's one dismissal enough.
    closeEditor();
    Utils::sendNotification(kEditorDone, shared_from_this());
}

void AddToPlaylistController::stopObservingEditor() { NotificationCenter::defaultCenter().removeObserver(this); }

void AddToPlaylistController::closeEditor() {
    // Dismisses only when the editor is what this screen presents; a different modal screen, or
    // none, is left alone.
    if (nameEditor_ && presentedViewController() == nameEditor_.get()) dismissModalViewControllerAnimated(true);
}

void AddToPlaylistController::onCancelTapped() { Utils::sendNotification(kEditorDone, shared_from_this()); }
