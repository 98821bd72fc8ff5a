/*
 * Shows a short list of commands in a popover and turns a tap into an action or a notification.
 * OptionsPopover passes titles, actions, target and width to its CommandsController, then takes
 * its own size from what the controller computes. The controller serves as data source and
 * delegate of its table, so the titles it holds decide both the rows and the height. Commands can
 * be set before the table exists, since the table is made only in loadView.
 */
#include "Support/CommandsController.h"

#include "Support/Utils.h"
#include "platform/foundation/Value.h"

using namespace platform;

CommandsController::CommandsController() : ViewController("") {}

void CommandsController::setCommands(std::vector<std::string> titles, std::optional<std::vector<std::string>> actions,
                                     ObjectPtr target, double width) {
    _titles = std::move(titles);
    _actions = std::move(actions);
    _target = std::move(target);
    if (table_) table_->reloadData();
    w = width;
    // Comes after the titles and width are stored, as the size is computed from both.
    setContentSizeForViewInPopover(getContentSizeForViewInPopover());
}

// Three titles at a width of 200 give 200 by 132 points.
Size CommandsController::getContentSizeForViewInPopover() const { return Size(w, kRowHeight * double(_titles.size())); }

void CommandsController::loadView() {
    table_ = std::make_shared<TableView>(Rect(0, 0, 320, 44), TableView::Style::Plain);
    table_->setDataSource(this);
    table_->setDelegate(this);
    // The content size has room for every row, so there is nothing to scroll to.
    table_->setScrollEnabled(false);
    setView(table_);
}

void CommandsController::viewWillAppear(bool) {
    setContentSizeForViewInPopover(getContentSizeForViewInPopover());
    if (table_) table_->reloadData();
}

TableViewCellPtr CommandsController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    auto cell = t.dequeueReusableCell("Cell");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "Cell");
    // A row outside the titles gets an empty text. The text is set on reused cells as well, which
    // would otherwise keep the title of an earlier row.
    cell->textLabel().setText(ip.row >= 0 && size_t(ip.row) < _titles.size() ? _titles[size_t(ip.row)] : "");
    return cell;
}

void CommandsController::selectRow(int row) {
    // Deselects first, so the highlight goes away even for rows that lead to no action.
    if (table_) table_->deselectRowAtIndexPath(IndexPath{0, row}, true);
    if (row < 0) return;
    // An actions list that is present but shorter than the titles leaves the extra rows without
    // effect; they do not fall back to the notification. A target that is not Connectable is
    // passed over silently.
    if (_actions) {
        if (size_t(row) >= _actions->size()) return;
        if (auto* c = dynamic_cast<Connectable*>(_target.get())) c->performAction((*_actions)[size_t(row)], this, nullptr);
        return;
    }
    Utils::sendNotificationValue(kCommandTapped, shared_from_this(), Value(int64_t(row)));
}

// Base classes are initialised before members, so the base has its copy of content before the
// pointer is moved from.
OptionsPopover::OptionsPopover(std::shared_ptr<CommandsController> content)
    : PopoverController(content), commandsController_(std::move(content)) {}

std::shared_ptr<OptionsPopover> OptionsPopover::sharedPopover() {
    // Lives for the whole process (never destroyed at exit, when the view tree is gone).
    static auto& shared = *new std::shared_ptr<OptionsPopover>();
    if (!shared) {
        auto commands = std::make_shared<CommandsController>();
        shared = std::make_shared<OptionsPopover>(commands);
        shared->setCommandsController(commands);
    } else if (shared->isPopoverVisible()) {
        shared->dismissPopoverAnimated(false);
    }
    return shared;
}

void OptionsPopover::setCommands(std::vector<std::string> titles, std::optional<std::vector<std::string>> actions,
                                 ObjectPtr target, double width) {
    commandsController_->setCommands(std::move(titles), std::move(actions), std::move(target), width);
    // The controller must hold the new titles by now, or the popover would take the size of the
    // previous list.
    setPopoverContentSize(commandsController_->getContentSizeForViewInPopover());
}

void OptionsPopover::setCommandsController(std::shared_ptr<CommandsController> c) {
    commandsController_ = std::move(c);
    // Installs the controller only when it is not already the content, so passing the current one
    // again changes nothing on screen.
    if (commandsController_ && contentViewController() != commandsController_) setContentViewController(commandsController_);
}
