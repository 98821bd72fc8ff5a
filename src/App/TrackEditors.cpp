/*
 * Implements two pushed editors that build their views in code and fill the field each time they
 * are about to appear, so the presenter must set the start value before that. Done posts a
 * notification with the editor as its object, and the observer reads the result from it. The text
 * editor then pops itself, whereas the tempo editor validates first and leaves the popping to its
 * presenter. The tempo lives only as text in the field: each button parses it, changes it and
 * writes it back.
 */
#include "App/TrackEditors.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Library/MediaItem.h"
#include "Support/AppUtils.h"
#include "Mixer/Controls.h"
#include "Support/Utils.h"

using namespace platform;

// ------------------------------------------------------------------------------------------- text

TextEditorViewController::TextEditorViewController(std::string nibName) : ViewController(std::move(nibName)) {
    addAction("onDoneTapped", [this] { onDoneTapped(); });
}

void TextEditorViewController::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 416));
    root->setBackgroundColor(Color::fromRGB24(0xDADDE2));
    textField_ = std::make_shared<TextField>(Rect(20, 20, 280, 31));
    // Return saves as Done does; Escape leaves without saving.
    textField_->addHandler([this](Control*, Event*) { onDoneTapped(); }, EditingDidEndOnExit);
    // Needed for Escape, which arrives as textFieldDidCancelEditing.
    textField_->setDelegate(this);
    root->addSubview(textField_);
    setView(root);
}

// Pops only while this editor is on top, so that no other screen is removed by mistake.
void TextEditorViewController::textFieldDidCancelEditing(TextField&) {
    if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->popViewControllerAnimated(true);
}

void TextEditorViewController::viewDidLoad() {
    // In the iPad's details popover the editor keeps the details' size.
    setContentSizeForViewInPopover(Size(320, 450));
    auto done = BarButtonItem::withTitle("Done", BarButtonItem::Style::Done);
    done->setHandler([this](BarButtonItem*) { onDoneTapped(); });
    navigationItem().setRightBarButtonItem(done);
}

// Overwrites whatever was typed before with defaultValue_ on each appearance.
void TextEditorViewController::viewWillAppear(bool) {
    textField_->becomeFirstResponder();
    textField_->setText(defaultValue_);
    if (auto* nav = navigationController()) nav->setToolbarHidden(true, true);
}

// Posts before popping, while the field still holds the text. The observer may pop the editor
// itself, hence the test for the top controller afterwards. shared_from_this needs the editor to
// be owned by a shared_ptr.
void TextEditorViewController::onDoneTapped() {
    Utils::sendNotification(kDone, shared_from_this());
    if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->popViewControllerAnimated(true);
}

// -------------------------------------------------------------------------------------------- BPM

BPMEditorViewController::BPMEditorViewController(std::string nibName) : ViewController(std::move(nibName)) {
    addAction("onHalfBPMButtonClicked", [this] { onHalfBPMButtonClicked(); });
    addAction("onDoubleBPMButtonClicked", [this] { onDoubleBPMButtonClicked(); });
    addAction("onDoneClicked", [this] { onDoneClicked(); });
}

void BPMEditorViewController::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 416));
    root->setBackgroundColor(Color::fromRGB24(0xDADDE2));
    bpmTextField_ = std::make_shared<TextField>(Rect(20, 20, 280, 31));
    // Return saves as Done does; Escape leaves without saving.
    bpmTextField_->addHandler([this](Control*, Event*) { onDoneClicked(); }, EditingDidEndOnExit);
    bpmTextField_->setDelegate(this);
    root->addSubview(bpmTextField_);
    halfBPMButton_ = std::make_shared<Button>(Rect(20, 66, 130, 40));
    halfBPMButton_->setTitle("Half");
    halfBPMButton_->addHandler([this](Control*, Event*) { onHalfBPMButtonClicked(); }, TouchUpInside);
    root->addSubview(halfBPMButton_);
    doubleBPMButton_ = std::make_shared<Button>(Rect(170, 66, 130, 40));
    doubleBPMButton_->setTitle("Double");
    doubleBPMButton_->addHandler([this](Control*, Event*) { onDoubleBPMButtonClicked(); }, TouchUpInside);
    root->addSubview(doubleBPMButton_);
    setView(root);
}

void BPMEditorViewController::viewDidLoad() {
    setContentSizeForViewInPopover(Size(320, 450));
    bpmTextField_->becomeFirstResponder();
    Controls::customizeButton(*halfBPMButton_, false, nullptr);
    Controls::customizeButton(*doubleBPMButton_, false, nullptr);
    setTitle("Edit BPM");
    auto done = BarButtonItem::withTitle("Done", BarButtonItem::Style::Done);
    done->setHandler([this](BarButtonItem*) { onDoneClicked(); });
    navigationItem().setRightBarButtonItem(done);
}

void BPMEditorViewController::textFieldDidCancelEditing(TextField&) {
    if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->popViewControllerAnimated(true);
}

// The accessors call view() before returning a control, so using one after this asks for the view
// again.
void BPMEditorViewController::viewDidUnload() {
    bpmTextField_.reset();
    halfBPMButton_.reset();
    doubleBPMButton_.reset();
}

void BPMEditorViewController::viewWillAppear(bool) { setTextFieldValue(initBpmValue_); }

// strtof stops at the first character that does not fit, so "120abc" reads as 120. Text without a
// leading number, "nan", "inf" and an overflow such as "1e99" all give 0.
float BPMEditorViewController::getTextFieldValue() {
    const std::string& text = bpmTextField()->text();
    char* end = nullptr;
    float v = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v)) return 0;
    return v;
}

// Writes 120 as "120", 62.5 as "62.5000" and 0 as an empty field. The 1e9 limit keeps the cast to
// int in range; larger whole numbers take the "%0.4f" form, and even the largest float fits in 64
// characters.
void BPMEditorViewController::setTextFieldValue(float value) {
    char buf[64] = "";
    if (value == 0) buf[0] = 0;
    else if (value == std::trunc(value) && std::fabs(value) < 1e9f) std::snprintf(buf, sizeof buf, "%d", int(value));
    else std::snprintf(buf, sizeof buf, "%0.4f", double(value));
    bpmTextField()->setText(buf);
}

// Works on the text, so results are rounded to four decimals between taps: 125 gives "62.5000",
// then "31.2500". An empty or unreadable field counts as 0 and ends up empty.
void BPMEditorViewController::onHalfBPMButtonClicked() { setTextFieldValue(getTextFieldValue() / 2); }
void BPMEditorViewController::onDoubleBPMButtonClicked() { setTextFieldValue(getTextFieldValue() * 2); }

// Unreadable text arrives here as 0, which is outside the accepted range, so it needs no test of
// its own.
void BPMEditorViewController::onDoneClicked() {
    float v = getTextFieldValue();
    if (MediaItem::isAcceptableBpm(v)) {
        Utils::sendNotification(kDone, shared_from_this());
        return;
    }
    appUtils().showAlert("Invalid BPM", "Please enter a tempo above 0 and up to 400 beats a minute, e.g. 120.");
}
