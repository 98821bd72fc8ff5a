/*
 * Builds the table for one track and carries edits back into it. The cells are filled from
 * mediaItem_ on each reload, so a new value shows only after it is written to the track and the
 * table reloads. The two editors are made on first use and kept; each reports through a
 * notification, whose handler writes the value, saves the library, posts "trackUpdated" and
 * reloads, in that order. The track has to be set before the view appears: without one the cells
 * come back null and neither editor opens.
 */
#include "App/MediaDetailsViewController.h"

#include <ctime>

#include "Support/AppUtils.h"
#include "App/PlaylistViewController2.h"
#include "App/PlaylistsController.h"
#include "App/QuorvaneAppDelegate.h"
#include "Library/Playlists.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

namespace {
// Without a library object nothing is saved, and the edit lives only in the track.
void saveLibrary() {
    if (auto lib = PlaylistsController::playlists()) lib->save();
}
}  // namespace

MediaDetailsViewController::MediaDetailsViewController(std::string nibName) : ViewController(std::move(nibName)) {
    addAction("onImageTapped", [this] { onImageTapped(); });
}

MediaDetailsViewController::~MediaDetailsViewController() {
    // The notification blocks capture a bare this, so they have to be gone before the object is.
    NotificationCenter::defaultCenter().removeObserver(this);
    RunLoop::main().cancelPerforms(this);
}

std::string MediaDetailsViewController::lastPlayedText(const std::optional<Date>& date) {
    if (!date || *date <= Date::distantPast()) return "Never played";
    static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    std::time_t t = std::time_t(date->unixTime());
    std::tm tm{};
    // Local time, so the date is the day on the user's own calendar, and the caller's buffer is
    // used instead of the shared one of localtime.
    localtime_r(&t, &tm);
    // tm_mon counts from 0 and tm_year from 1900: month 2, day 14, year 111 gives "March 14,
    // 2011".
    return std::string(months[tm.tm_mon]) + " " + std::to_string(tm.tm_mday) + ", " + std::to_string(tm.tm_year + 1900);
}

void MediaDetailsViewController::loadView() {
    // The table is the whole view and is made in code. viewDidUnload drops it, which is why the
    // edit handlers test table_ before they reload.
    table_ = std::make_shared<TableView>(Rect(0, 0, 320, 450), TableView::Style::Plain);
    table_->setDataSource(this);
    table_->setDelegate(this);
    setView(table_);
}

void MediaDetailsViewController::viewDidLoad() {
    setTitle("Song Details");
    setContentSizeForViewInPopover(Size(320, 450));
}

// Also runs when a pushed editor is popped, so the facts are read again and the table goes back to
// its top.
void MediaDetailsViewController::viewWillAppear(bool) {
    if (auto* nav = navigationController()) nav->setToolbarHidden(true, true);
    setContentSizeForViewInPopover(Size(320, 450));
    table_->setContentOffset(Point(0, 0), false);
    table_->reloadData();
}

TableViewCellPtr MediaDetailsViewController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    if (!mediaItem_) return nullptr;
    if (ip.section == 0) {
        // The two kinds of row hold different subviews under the same tags, so each needs its own
        // reuse identifier; with a shared one, the casts below would meet a label where they
        // expect the cover button.
        auto cell = t.dequeueReusableCell("TitleCellId");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "TitleCellId");
            cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
            auto cover = std::make_shared<Button>(Rect(8, 5, 64, 64));
            cover->setTag(kNameTag);
            cover->addHandler([this](Control*, Event*) { onImageTapped(); }, TouchUpInside);
            cell->contentView()->addSubview(cover);
            auto label = std::make_shared<Label>(Rect(80, 5, 232, 64));
            label->setTag(kValueTag);
            label->setNumberOfLines(2);
            label->setFont(Font::boldSystemFont(16));
            cell->contentView()->addSubview(label);
        }
        // Filled on each call, not only when the cell is made, because a reused cell still shows
        // what it held before.
        if (auto* cover = dynamic_cast<Button*>(cell->viewWithTag(kNameTag))) cover->setBackgroundImage(mediaItem_->getSquareCoverImage());
        if (auto* label = dynamic_cast<Label*>(cell->viewWithTag(kValueTag)))
            label->setText(mediaItem_->title() + " - " + mediaItem_->artist());
        return cell;
    }
    auto cell = t.dequeueReusableCell("TvCell");
    if (!cell) {
        cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "TvCell");
        auto name = std::make_shared<Label>(Rect(10, 4, 200, 18));
        name->setTag(kNameTag);
        name->setFont(Font::systemFont(13));
        name->setTextColor(Color::gray());
        cell->contentView()->addSubview(name);
        auto value = std::make_shared<Label>(Rect(10, 24, 260, 26));
        value->setTag(kValueTag);
        value->setFont(Font::boldSystemFont(17));
        cell->contentView()->addSubview(value);
    }
    // Cleared first, since a reused cell may bring the disclosure button of row 0 to a row that
    // has no editor, such as the duration.
    cell->setAccessoryType(TableViewCell::Accessory::None);
    // The order is shared with the switch below and with the row numbers in accessoryTappedForRow;
    // a fact put in between moves all three, and the row count in the header.
    static const char* names[] = {"title", "artist", "duration", "bpm", "play count", "last played"};
    std::string value;
    switch (ip.row) {
        case 0: value = mediaItem_->title(); break;
        case 1: value = mediaItem_->artist(); break;
        case 2: value = mediaItem_->durationString(); break;
        case 3: value = mediaItem_->bpmString(); break;
        case 4: value = mediaItem_->playCountString(); break;
        case 5: value = lastPlayedText(mediaItem_->dateLastPlayed()); break;
        // Leaves before names is indexed, so that a row past 5 never reads beyond the array.
        default: return nullptr;
    }
    if (ip.row == 0 || ip.row == 1 || ip.row == 3) cell->setAccessoryType(TableViewCell::Accessory::DetailDisclosureButton);
    if (auto* l = dynamic_cast<Label*>(cell->viewWithTag(kNameTag))) l->setText(names[ip.row]);
    if (auto* l = dynamic_cast<Label*>(cell->viewWithTag(kValueTag))) l->setText(value);
    return cell;
}

void MediaDetailsViewController::accessoryTappedForRow(int row) {
    // Rows 0, 1 and 3 are the ones given a disclosure button in cellForRowAtIndexPath. The BPM
    // editor is handed to the main run loop instead of being opened inside the tap's own call.
    if (row == 0) showTextEditor(false, "Edit Title");
    else if (row == 1) showTextEditor(true, "Edit Artist");
    else if (row == 3) RunLoop::main().perform([this] { showBPMEditor(); });
}

void MediaDetailsViewController::showTextEditor(bool artist, const std::string& title) {
    if (!mediaItem_) return;
    if (!textEditor_) {
        textEditor_ = std::make_shared<TextEditorViewController>("TextEditor");
        // Registered once, together with the editor, and only for this editor as sender: a second
        // registration would write and save each edit twice.
        NotificationCenter::defaultCenter().addObserver(this, TextEditorViewController::kDone, textEditor_.get(),
                                                        [this](const Notification&) { onTextEdited(); });
    }
    // One editor serves both fields and still carries the flags of its last use, so both are set
    // each time; onTextEdited reads them to choose the field to write.
    textEditor_->setEditingArtist(artist);
    textEditor_->setEditingTitle(!artist);
    textEditor_->setDefaultValue(artist ? mediaItem_->artist() : mediaItem_->title());
    textEditor_->setTitle(title);
    if (auto* nav = navigationController()) nav->pushViewController(textEditor_, true);
}

void MediaDetailsViewController::onTextEdited() {
    if (!mediaItem_ || !textEditor_) return;
    std::string text = textEditor_->textField()->text();
    if (textEditor_->editingTitle()) mediaItem_->setTitle(text);
    else mediaItem_->setArtist(text);
    saveLibrary();
    trackChanged();
    if (table_) table_->reloadData();
}

void MediaDetailsViewController::showBPMEditor() {
    if (!mediaItem_) return;
    if (!bpmEditor_) {
        bpmEditor_ = std::make_shared<BPMEditorViewController>("BPMEditor");
        NotificationCenter::defaultCenter().addObserver(this, BPMEditorViewController::kDone, bpmEditor_.get(),
                                                        [this](const Notification&) { onBpmEdited(); });
    }
    // 0 is the starting value for a track that has no BPM.
    bpmEditor_->setInitBpmValue(mediaItem_->hasBpm() ? mediaItem_->bpm() : 0.0f);
    if (auto* nav = navigationController()) nav->pushViewController(bpmEditor_, true);
}

void MediaDetailsViewController::onBpmEdited() {
    if (!mediaItem_ || !bpmEditor_) return;
    mediaItem_->setBpm(bpmEditor_->getTextFieldValue());
    // Popped only while the editor is the top screen, so that a late notification does not take
    // away another one.
    if (auto* nav = navigationController(); nav && nav->topViewController() == bpmEditor_.get()) nav->popViewControllerAnimated(true);
    saveLibrary();
    trackChanged();
    if (table_) table_->reloadData();
}

void MediaDetailsViewController::trackChanged() {
    // The lists showing the track (the iPad library, the playlists) redraw from the new values:
    // the editors' own notifications come before the values are written.
    if (mediaItem_) Utils::sendNotification("trackUpdated", mediaItem_);
}

void MediaDetailsViewController::onImageTapped() {
    auto& factory = PlaylistViewController2::coverArtChooserFactory();
    // The connection is asked about last, so the question comes up only when there is a chooser
    // and a track to use it on.
    if (!factory || !mediaItem_ || !appUtils().canConnectToInternetVerbose()) return;
    auto& nc = NotificationCenter::defaultCenter();
    // Drops the observer of a chooser that never reported, so that one "done" is handled once.
    nc.removeObserver(this, "CoverArtSelectorDone");
    cas = factory(mediaItem_);
    if (!cas) return;
    nc.addObserver(this, "CoverArtSelectorDone", nullptr, [this](const Notification&) {
        NotificationCenter::defaultCenter().removeObserver(this, "CoverArtSelectorDone");
        if (table_) table_->reloadData();
        cas.reset();
    });
    // On the iPad the library shows these details in a popover, so the chooser is presented in
    // that context.
    if (Utils::isiPad()) {
        cas->setModalPresentationStyle(ModalPresentationStyle::CurrentContext);
        cas->setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
    }
    presentModalViewController(cas, true);
}
