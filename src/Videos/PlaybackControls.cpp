/*
 * Keeps the overlay's text in a string of its own and mirrors it into the label once the view has
 * been loaded.
 */
#include "Videos/PlaybackControls.h"

using namespace platform;

PlaybackControls::PlaybackControls() : ViewController("PlaybackControls") {}

void PlaybackControls::loadView() {
    auto root = std::make_shared<View>(Rect{0, 0, 320, 480});
    root->setBackgroundColor(Color(0, 0, 0, 0.7));
    root->setOpaque(false);
    textView_ = std::make_shared<Label>(Rect{8, 8, 304, 464});
    textView_->setNumberOfLines(0);
    textView_->setFont(Font::systemFont(12));
    textView_->setTextColor(Color::whiteColor());
    textView_->setBackgroundColor(std::nullopt);
    // Shows the lines that were appended before the view existed.
    textView_->setText(text_);
    root->addSubview(textView_);
    setView(root);
}

void PlaybackControls::appendLine(const std::string& line) {
    // The line break comes first, so the text starts with an empty line.
    text_ += "\r\n" + line;
    if (textView_) textView_->setText(text_);
}

void PlaybackControls::clearText() {
    text_.clear();
    if (textView_) textView_->setText(text_);
}
