/*
 * Draws the current playlist as a table whose rows load tracks onto the two decks, and hosts the
 * settings screen in a second panel. The table asks PlaylistPanel for rows, and each answer reads
 * the playlist afresh through items(), so nothing is cached here. A button tap is turned into a
 * row number by getRowForEvent(), then loadTrackIdx() loads that item and reloads the table.
 * "trackLoaded" also causes a reload, which keeps the buttons and status texts in step with the
 * decks. SettingsPanel shares only the base class and keeps its embedded controller across view
 * unloads.
 */
#include "Mixer/PlaylistPanel.h"

#include "AudioUtils/Channel.h"
#include "Library/Playlist.h"
#include "Library/Playlists.h"
#include "Mixer/Controls.h"
#include "Support/UserData.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Layout.h"

using namespace platform;

// --- Row -------------------------------------------------------------------------------------------

PlaylistPanelTableCell::PlaylistPanelTableCell() {
    addOutlet("_lblArtist", _lblArtist);
    addOutlet("_lblTitle", _lblTitle);
    addOutlet("_lblDuration", _lblDuration);
    addOutlet("_lblBPM", _lblBPM);
    addOutlet("_lblPlays", _lblPlays);
    addOutlet("_lblStatus", _lblStatus);
    addOutlet("_btnLoadToChannel1", _btnLoadToChannel1);
    addOutlet("_btnLoadToChannel2", _btnLoadToChannel2);
    addOutlet("_ivAlbumArt", _ivAlbumArt);
}

void PlaylistPanelTableCell::awakeFromNib() {
    for (ButtonPtr* b : {&_btnLoadToChannel1, &_btnLoadToChannel2})
        if (*b) Controls::customizeButton(**b, true, nullptr);
}

void PlaylistPanelTableCell::updateWithMediaItem(const MediaItemPtr& item, const MediaItemPtr& deckA, const MediaItemPtr& deckB) {
    if (!item) {
        updateWithMissingItem();
        return;
    }
    // Skips labels the layout did not supply and sends each text through processString, so a
    // subclass can alter all of them in one place.
    auto set = [this](const LabelPtr& l, const std::string& text) {
        if (l) l->setText(processString(text));
    };
    set(_lblTitle, item->title());
    set(_lblArtist, item->artist());
    set(_lblDuration, item->durationString());
    set(_lblBPM, item->bpmString());
    set(_lblPlays, item->playCountString());
    // A track on deck A alone hides the first button and reads "In Channel 1"; the second button
    // stays, so the track can still go onto deck B.
    bool inA = deckA && deckA == item, inB = deckB && deckB == item;
    if (_btnLoadToChannel1) _btnLoadToChannel1->setHidden(inA);
    if (_btnLoadToChannel2) _btnLoadToChannel2->setHidden(inB);
    set(_lblStatus, inA && inB ? "In Channel 1 and 2" : inA ? "In Channel 1" : inB ? "In Channel 2" : "");
    if (_ivAlbumArt) {
        _ivAlbumArt->setImage(item->getSquareCoverImage());
        // A reused row may have had its picture hidden by updateWithMissingItem.
        _ivAlbumArt->setHidden(false);
    }
}

// Rows are reused, so whatever the previous track left behind is blanked. Both load buttons are
// hidden too, leaving nothing to tap on a row without a track.
void PlaylistPanelTableCell::updateWithMissingItem() {
    for (LabelPtr* l : {&_lblArtist, &_lblTitle, &_lblDuration, &_lblBPM, &_lblPlays, &_lblStatus})
        if (*l) (*l)->setText("");
    if (_ivAlbumArt) _ivAlbumArt->setHidden(true);
    if (_btnLoadToChannel1) _btnLoadToChannel1->setHidden(true);
    if (_btnLoadToChannel2) _btnLoadToChannel2->setHidden(true);
}

// --- Panel -----------------------------------------------------------------------------------------

PlaylistPanel::PlaylistPanel(std::string nibName, int direction, MixerControls* mixer, ViewController* parent)
    : PanelViewController(std::move(nibName), direction, mixer, parent) {
    addOutlet("table", table);
    addOutlet("tvCell", tvCell);
    addAction("onLoadToChannel1Clicked:withEvent:", [this](Object* s, Event* e) { onLoadToChannel1Clicked(s, e); });
    addAction("onLoadToChannel2Clicked:withEvent:", [this](Object* s, Event* e) { onLoadToChannel2Clicked(s, e); });
    addAction("onTapTrackCell:", [this] { onTapTrackCell(); });
}

PlaylistPanel::~PlaylistPanel() {
    NotificationCenter::defaultCenter().removeObserver(this);
    // The table is shared and may outlive the panel, so the plain pointers handed over in
    // viewDidLoad are cleared here.
    if (table) {
        table->setDataSource(nullptr);
        table->setDelegate(nullptr);
    }
}

void PlaylistPanel::viewDidLoad() {
    PanelViewController::viewDidLoad();
    if (table) {
        table->setDataSource(this);
        table->setDelegate(this);
    }
    NotificationCenter::defaultCenter().addObserver(this, "trackLoaded", nullptr,
                                                    [this](const Notification&) { onChannelTrackLoaded(); });
}

void PlaylistPanel::viewDidUnload() {
    NotificationCenter::defaultCenter().removeObserver(this, "trackLoaded");
    // Detaching comes before table.reset(): afterwards the panel could no longer reach a table
    // that something else still holds.
    if (table) {
        table->setDataSource(nullptr);
        table->setDelegate(nullptr);
    }
    table.reset();
    tvCell.reset();
    PanelViewController::viewDidUnload();
}

void PlaylistPanel::onChannelTrackLoaded() { reloadTable(); }

void PlaylistPanel::reloadTable() {
    if (table) table->reloadData();
}

// Returns an empty list when there is no library or no current playlist, so both cases end up
// showing the message row.
std::vector<PlaylistItemPtr> PlaylistPanel::items() const {
    PlaylistsPtr library = Playlists::appPlaylists();
    PlaylistPtr playlist = library ? library->currentPlaylist() : nullptr;
    return playlist ? playlist->items() : std::vector<PlaylistItemPtr>{};
}

MediaItemPtr PlaylistPanel::deckItem(int number) const {
    Channel* deck = mixer() ? mixer()->getChannel(number) : nullptr;
    return deck ? deck->mediaItem() : nullptr;
}

// An empty playlist still reports one row, for the message. heightForRowAtIndexPath and
// cellForRowAtIndexPath make the same distinction, so the three must change together.
int PlaylistPanel::numberOfRowsInSection(TableView&, int) {
    size_t n = items().size();
    return n == 0 ? 1 : int(n);
}

double PlaylistPanel::heightForRowAtIndexPath(TableView&, IndexPath ip) {
    if (!items().empty()) return kRowHeight;
    return ip.row == 0 ? kMessageRowHeight : 0;
}

// Builds two kinds of cell, each with its own reuse identifier, so a message cell is not handed
// out for a track row.
TableViewCellPtr PlaylistPanel::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    std::vector<PlaylistItemPtr> list = items();
    if (list.empty()) {
        if (t.isEditing()) t.setEditing(false);
        TableViewCellPtr cell = t.dequeueReusableCell(kEmptyCellIdentifier);
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, kEmptyCellIdentifier);
            cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
        }
        if (ip.row == 0) {
            t.setBounces(false);
            Label& text = cell->textLabel();
            text.setText(emptyPlaylistMessageText());
            text.setFont(emptyPlaylistTextFont());
            text.setNumberOfLines(20);
            text.sizeToFit();
        }
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<PlaylistPanelTableCell>(t.dequeueReusableCell(kTrackCellIdentifier));
    if (!cell) {
        // Loading the layout with this panel as owner fills tvCell through the outlet registered
        // in the constructor. shared_from_this() requires the panel to be held by a shared_ptr.
        LayoutResult r = layout::load("PlaylistCell1", shared_from_this());
        if (!r.ok) QV_ERROR("layout PlaylistCell1: %s", r.error.c_str());
        // If the layout gave no cell, a bare one stands in; its outlets are empty and the update
        // methods skip them, so the row is blank but valid.
        cell = tvCell ? tvCell : std::make_shared<PlaylistPanelTableCell>();
        // Emptied so that the next row takes a cell of its own and not this one again.
        tvCell.reset();
    }
    // Guards against a row number outside the list and against a null entry; either one gives a
    // blank row.
    if (ip.row >= 0 && size_t(ip.row) < list.size() && list[size_t(ip.row)])
        cell->updateWithMediaItem(list[size_t(ip.row)]->mediaItem(), deckItem(0), deckItem(1));
    else
        cell->updateWithMissingItem();
    return cell;
}

// A touch decides alone: if its point hits no row the answer is -1, and the sender is not tried.
// Without a touch, the search climbs from the sender through its superviews to the enclosing cell.
int PlaylistPanel::getRowForEvent(Event* event, Object* sender) {
    if (!table) return -1;
    if (event)
        if (Touch* touch = event->allTouches().anyObject()) {
            auto ip = table->indexPathForRowAtPoint(touch->locationInView(table.get()));
            return ip ? ip->row : -1;
        }
    for (auto* v = dynamic_cast<View*>(sender); v; v = v->superview())
        if (auto* cell = dynamic_cast<TableViewCell*>(v)) {
            auto ip = table->indexPathForCell(cell);
            return ip ? ip->row : -1;
        }
    return -1;
}

void PlaylistPanel::onLoadToChannel1Clicked(Object* sender, Event* event) { loadTrackIdx(getRowForEvent(event, sender), 0); }

void PlaylistPanel::onLoadToChannel2Clicked(Object* sender, Event* event) { loadTrackIdx(getRowForEvent(event, sender), 1); }

// Here channel counts from 0, so the "Channel1" action passes 0 and the "Channel2" action passes
// 1.
void PlaylistPanel::loadTrackIdx(int row, int channel) {
    PlaylistsPtr library = Playlists::appPlaylists();
    PlaylistPtr playlist = library ? library->currentPlaylist() : nullptr;
    // A row outside the list (the message row, or a list that changed under the touch) loads nothing.
    if (playlist && row >= 0 && size_t(row) < playlist->items().size()) playlist->loadItemToChannel(unsigned(row), channel);
    // Runs even when nothing was loaded, so rows from a list that has since changed are redrawn.
    reloadTable();
}

std::string PlaylistPanel::emptyPlaylistMessageText() {
    std::string text;
    UserDataPtr settings = UserData::userData();
    // The greeting appears on a first run only; missing settings count as a later run.
    if (settings && settings->firstRun()) text = "Welcome,\r\n\r\n";
    text += "Your playlist is empty.";
    text += "\r\n\r\nTo add songs tap 'Add your own music' in the Playlists tab to import tracks from your iPod library.";
    return text;
}

Font PlaylistPanel::emptyPlaylistTextFont() { return Font::systemFont(16); }

// --- Settings --------------------------------------------------------------------------------------

SettingsPanel::SettingsPanel(std::string nibName, int direction, MixerControls* mixer, ViewController* parent)
    : PanelViewController(std::move(nibName), direction, mixer, parent) {
    addOutlet("scrollView", scrollView);
}

void SettingsPanel::viewDidLoad() {
    PanelViewController::viewDidLoad();
    // The controller is made once and outlives view unloads, so a reload puts the same settings
    // screen back.
    if (!vc) {
        vc = std::dynamic_pointer_cast<ViewController>(ClassRegistry::shared().create("SettingsViewController"));
        // Used when the registry has no such class or returns something that is not a
        // ViewController.
        if (!vc) vc = std::make_shared<ViewController>("SettingsViewController");
    }
    if (!scrollView) return;
    ViewPtr content = vc->view();
    scrollView->setFrame(content->frame());
    scrollView->setContentSize(content->frame().size);
    scrollView->addSubview(content);
}

void SettingsPanel::viewDidUnload() {
    // vc stays alive after the unload, so its view is taken out of the scroll view that is about
    // to be dropped. The check avoids asking for a view that was not loaded.
    if (vc && vc->isViewLoaded()) vc->view()->removeFromSuperview();
    scrollView.reset();
    PanelViewController::viewDidUnload();
}
