// The two small editors of the track details screen, each pushed on the same navigation
// controller and reporting by a notification whose object is the editor:
// - TextEditorViewController: one line of text (a title or an artist); Done (or Return) posts
//   "TextEditorDone" and pops itself; any text, empty included, is accepted; Escape pops it
//   without posting.
// - BPMEditorViewController: a tempo with halve and double buttons; Done posts "BPMEditorDone"
//   only for a tempo a track may have (MediaItem::isAcceptableBpm: 0 < bpm <= 400), otherwise
//   "Invalid BPM" and the editor stays. The presenter pops it. Return is Done; Escape pops the
//   editor without posting.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class TextEditorViewController : public platform::ViewController, private platform::TextFieldDelegate {
public:
    static constexpr const char* kDone = "TextEditorDone";
    explicit TextEditorViewController(std::string nibName = "TextEditor");
    std::string className() const override { return "TextEditorViewController"; }

    bool editingTitle() const { return editingTitle_; }
    void setEditingTitle(bool v) { editingTitle_ = v; }
    bool editingArtist() const { return editingArtist_; }
    void setEditingArtist(bool v) { editingArtist_ = v; }
    const std::string& defaultValue() const { return defaultValue_; }
    void setDefaultValue(std::string v) { defaultValue_ = std::move(v); }
    const platform::TextFieldPtr& textField() { view(); return textField_; }
    void onDoneTapped();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override { textField_.reset(); }

private:
    void textFieldDidCancelEditing(platform::TextField& f) override;
    platform::TextFieldPtr textField_;
    bool editingTitle_ = false, editingArtist_ = false;
    std::string defaultValue_;
};

class BPMEditorViewController : public platform::ViewController, private platform::TextFieldDelegate {
public:
    static constexpr const char* kDone = "BPMEditorDone";
    explicit BPMEditorViewController(std::string nibName = "BPMEditor");
    std::string className() const override { return "BPMEditorViewController"; }

    float initBpmValue() const { return initBpmValue_; }
    void setInitBpmValue(float v) { initBpmValue_ = v; }
    // The field's text as a number; 0 when it is not one.
    float getTextFieldValue();
    // 0: empty; a whole number: "%d"; else "%0.4f".
    void setTextFieldValue(float value);
    const platform::TextFieldPtr& bpmTextField() { view(); return bpmTextField_; }
    const platform::ButtonPtr& halfBPMButton() { view(); return halfBPMButton_; }
    const platform::ButtonPtr& doubleBPMButton() { view(); return doubleBPMButton_; }

    void onHalfBPMButtonClicked();
    void onDoubleBPMButtonClicked();
    void onDoneClicked();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;

private:
    void textFieldDidCancelEditing(platform::TextField& f) override;
    float initBpmValue_ = 0;
    platform::TextFieldPtr bpmTextField_;
    platform::ButtonPtr halfBPMButton_, doubleBPMButton_;
};
