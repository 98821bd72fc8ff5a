/*
 * Draws a placeholder screen from data gathered beforehand: a name, a description, a list of
 * button specs and a status text. Buttons must be added before loadView, which turns each spec
 * into a real button; the status may be set at any time, as its text is kept apart from its label.
 * The load callback runs last, when the controls exist.
 */
#include "App/StandInScreen.h"

#include "platform/ui/Application.h"

using namespace platform;

StandInScreen::StandInScreen(std::string name, std::string what, Color background)
    : name_(std::move(name)), what_(std::move(what)), background_(background) {
    setTitle(name_);
}

// Only records the spec; its view stays null until loadView builds the button.
void StandInScreen::addButton(const std::string& title, std::function<void(StandInScreen&)> handler) {
    buttons_.push_back({title, std::move(handler), nullptr});
}

// Null for an unknown title and also before loading. With duplicate titles the first one added
// wins.
Button* StandInScreen::buttonTitled(const std::string& title) const {
    for (auto& b : buttons_)
        if (b.title == title) return b.view.get();
    return nullptr;
}

void StandInScreen::setStatus(const std::string& text) {
    status_ = text;
    if (statusLabel_) statusLabel_->setText(text);
}

void StandInScreen::loadView() {
    Rect frame = Application::shared().applicationFrame();
    auto v = std::make_shared<View>(Rect(0, 0, frame.size.width, frame.size.height));
    v->setBackgroundColor(background_);
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    double w = frame.size.width;
    double margin = w > 400 ? 40 : 12;
    auto title = std::make_shared<Label>(Rect(margin, 24, w - 2 * margin, 40));
    title->setText(name_);
    title->setFont(Font::boldSystemFont(w > 400 ? 30 : 22));
    title->setTextColor(Color::whiteColor());
    title->setBackgroundColor(Color(0, 0, 0, 0));
    title->setAutoresizingMask(FlexibleWidth);
    v->addSubview(title);
    auto text = std::make_shared<Label>(Rect(margin, 72, w - 2 * margin, 90));
    text->setText(what_);
    text->setNumberOfLines(0);
    text->setFont(Font::systemFont(w > 400 ? 18 : 14));
    text->setTextColor(Color(0.85, 0.85, 0.85));
    text->setBackgroundColor(Color(0, 0, 0, 0));
    text->setAutoresizingMask(FlexibleWidth);
    v->addSubview(text);
    double y = 176;
    int index = 0;
    // Each row takes 56 points, 44 for the button and 12 for the gap: two buttons sit at 176 and
    // 232, and the status label at 288 + 4 = 292.
    for (auto& b : buttons_) {
        auto button = std::make_shared<Button>(Rect(margin, y, 200, 44));
        button->setTitle(b.title);
        button->setTitleColor(Color(0.1, 0.1, 0.1));
        button->setBackgroundColor(Color(0.9, 0.9, 0.9));
        button->setTag(900 + index++);
        // The closure keeps its own copy, since a later push_back may reallocate buttons_ and
        // leave a reference to b dangling.
        auto handler = b.handler;
        button->addHandler([this, handler](Control*, Event*) {
            if (handler) handler(*this);
        }, TouchUpInside);
        b.view = button;
        v->addSubview(button);
        y += 56;
    }
    statusLabel_ = std::make_shared<Label>(Rect(margin, y + 4, w - 2 * margin, 28));
    // Shows a status that was set before the label existed.
    statusLabel_->setText(status_);
    statusLabel_->setTextColor(Color::whiteColor());
    statusLabel_->setBackgroundColor(Color(0, 0, 0, 0));
    statusLabel_->setAutoresizingMask(FlexibleWidth);
    v->addSubview(statusLabel_);
    setView(v);
}

void StandInScreen::viewDidLoad() {
    if (onLoad_) onLoad_(*this);
}
