/*
 * Shows a small form asking for a playlist's name and answers by notification, leaving the
 * playlist itself unchanged. openedName_ selects the mode: set, the form renames that playlist;
 * empty, it names a new one. It must be set before the form appears, when prepareView() fills in
 * the title and field. Done and the return key both lead to onDoneTapped(), which trims and checks
 * the text and keeps it in playlistName_; cancelling clears both names.
 */
#include "Library/PlaylistNameEditor.h"

#include "Library/Playlists.h"
#include "Support/AppUtils.h"
#include "Support/Utils.h"

using namespace platform;

PlaylistNameEditor::PlaylistNameEditor(std::string nibName) : ViewController(std::move(nibName)) {
    addAction("onDoneTapped", [this] { onDoneTapped(); });
    addAction("onCancelTapped", [this] { onCancelTapped(); });
    addAction("textFieldDoneEditing:", [this](Object* s, Event*) { textFieldDoneEditing(s); });
}

PlaylistNameEditor::~PlaylistNameEditor() {
    // nameField() goes through view(), so isViewLoaded() is asked first to avoid building the form
    // during destruction. The field may outlive this object and must not keep it as delegate.
    if (auto* f = isViewLoaded() ? nameField() : nullptr) f->setDelegate(nullptr);
}

TextField* PlaylistNameEditor::nameField() { return dynamic_cast<TextField*>(view()->viewWithTag(kNameFieldTag)); }

void PlaylistNameEditor::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 460));
    root->setBackgroundColor(Color::fromRGB24(0xDADDE2));
    auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, NavigationBar::kHeight));
    titleItem_ = std::make_shared<NavigationItem>();
    auto cancel = BarButtonItem::withTitle("Cancel", BarButtonItem::Style::Bordered);
    cancel->setHandler([this](BarButtonItem*) { onCancelTapped(); });
    auto done = BarButtonItem::withTitle("Done", BarButtonItem::Style::Done);
    done->setHandler([this](BarButtonItem*) { onDoneTapped(); });
    titleItem_->setLeftBarButtonItem(cancel);
    titleItem_->setRightBarButtonItem(done);
    bar->setItems({titleItem_});
    root->addSubview(bar);
    auto field = std::make_shared<TextField>(Rect(20, 64, 280, 31));
    field->setTag(kNameFieldTag);
    field->setPlaceholder("Playlist name");
    root->addSubview(field);
    setView(root);
}

void PlaylistNameEditor::viewDidLoad() {
    if (auto* f = nameField()) f->setDelegate(this);
}

// loadView() makes a new item along with the next view; until then prepareView() finds null and
// skips it.
void PlaylistNameEditor::viewDidUnload() { titleItem_.reset(); }

void PlaylistNameEditor::viewWillAppear(bool) { prepareView(); }

void PlaylistNameEditor::prepareView() {
    // Called for its side effect: it loads the form if needed, so titleItem_ and the field exist
    // below.
    view();
    std::string t = openedName_ ? "Rename playlist" : "New playlist";
    setTitle(t);
    if (titleItem_) titleItem_->setTitle(t);
    if (auto* f = nameField()) {
        f->setText(openedName_.value_or(""));
        f->becomeFirstResponder();
    }
}

void PlaylistNameEditor::onDoneTapped() {
    auto* f = nameField();
    std::string name = trimmedName(f ? f->text() : "");
    // A refused name leaves the field taking the typing, for another name.
    if (name.empty()) {
        if (f) f->becomeFirstResponder();
        appUtils().showAlert("Name missing", "Please enter a name for your playlist and try again.");
        return;
    }
    bool renaming = openedName_.has_value();
    // A new playlist passes "" as its own name, which turns off the exemption for an unchanged
    // name.
    if (auto lib = library_.lock(); lib && nameIsTaken(*lib, name, renaming ? openedName_.value_or("") : "")) {
        if (f) f->becomeFirstResponder();
        showNameTakenAlert();
        return;
    }
    if (f && f->isFirstResponder()) f->resignFirstResponder();
    // Stored before posting, because the notification carries just this object and observers read
    // the name from it.
    playlistName_ = name;
    Utils::sendNotification(renaming ? kPlaylistNameChanged : kNewPlaylistNamed, shared_from_this());
}

void PlaylistNameEditor::onCancelTapped() {
    playlistName_.reset();
    // Without this, the next appearance would still be a rename of the old playlist.
    openedName_.reset();
    if (auto* f = nameField(); f && f->isFirstResponder()) f->resignFirstResponder();
    Utils::sendNotification(kNameCancelled, shared_from_this());
}

// Just ends typing; the name is neither checked nor posted here.
void PlaylistNameEditor::textFieldDoneEditing(Object*) {
    if (auto* f = nameField(); f && f->isFirstResponder()) f->resignFirstResponder();
}

void PlaylistNameEditor::textFieldDidCancelEditing(TextField&) { onCancelTapped(); }

bool PlaylistNameEditor::textFieldShouldReturn(TextField&) {
    onDoneTapped();
    return true;
}

// Blanks inside the name stay: for " My Mix\n", from is 1 and to is 6, so six characters, "My
// Mix", are kept. Text of blanks alone gives "".
std::string PlaylistNameEditor::trimmedName(const std::string& text) {
    const char* ws = " \t\r\n\v\f";
    size_t from = text.find_first_not_of(ws);
    if (from == std::string::npos) return "";
    size_t to = text.find_last_not_of(ws);
    return text.substr(from, to - from + 1);
}

bool PlaylistNameEditor::isReservedName(const std::string& name) {
    for (const char* reserved : {"All Songs", "My Playlist", "WiFi Party", "iPod Tracks"})
        if (name == reserved) return true;
    return false;
}

bool PlaylistNameEditor::nameIsTaken(const Playlists& playlists, const std::string& name, const std::string& ownName) {
    // Keeping its own name changes nothing, even for one of the library's own playlists.
    if (!ownName.empty() && name == ownName) return false;
    // Refused even when the library holds no playlist of that name. The comparison is exact,
    // including case.
    if (isReservedName(name)) return true;
    return playlists.playlistExits(name);
}

void PlaylistNameEditor::showNameTakenAlert() {
    appUtils().showAlert("Playlist exists", "You already have a playlist with this name. Please try a different name.");
}
