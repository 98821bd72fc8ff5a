// The command popover: CommandsController lists a few command titles (44 points a row); a tap
// either performs the named action of the target (when actions are given) or posts "ccitp" with
// the 0-based row as "value" (object: the controller). The controller never closes its popover:
// the commands, or the "ccitp" observer, dismiss it.
//
// OptionsPopover is the one process-wide popover that shows a CommandsController next to a tapped
// row or cover; asking for it while it is shown first closes it (without animation), so a screen
// always starts from a closed popover.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class CommandsController : public platform::ViewController,
                           private platform::TableViewDataSource,
                           private platform::TableViewDelegate {
public:
    static constexpr const char* kCommandTapped = "ccitp";
    static constexpr double kRowHeight = 44;  // points

    CommandsController();
    std::string className() const override { return "CommandsController"; }

    // Titles; action names of the target (or none: taps post "ccitp"); the target (not a weak
    // reference: it stays until the next commands replace it); the popover's width in points.
    void setCommands(std::vector<std::string> titles, std::optional<std::vector<std::string>> actions,
                     platform::ObjectPtr target, double width);
    platform::Size getContentSizeForViewInPopover() const;
    platform::Size contentSizeForViewInPopover() const override { return getContentSizeForViewInPopover(); }
    const std::vector<std::string>& titles() const { return _titles; }
    platform::TableView* table() const { return table_.get(); }
    // What a tap on a row does.
    void selectRow(int row);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

private:
    int numberOfRowsInSection(platform::TableView&, int) override { return int(_titles.size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override { selectRow(ip.row); }

    std::vector<std::string> _titles;
    std::optional<std::vector<std::string>> _actions;
    platform::ObjectPtr _target;
    double w = 0;  // points
    std::shared_ptr<platform::TableView> table_;
};

class OptionsPopover : public platform::PopoverController {
public:
    explicit OptionsPopover(std::shared_ptr<CommandsController> content);
    std::string className() const override { return "OptionsPopover"; }
    // The process-wide instance; closed at once (no animation) when it is shown.
    static std::shared_ptr<OptionsPopover> sharedPopover();
    void setCommands(std::vector<std::string> titles, std::optional<std::vector<std::string>> actions,
                     platform::ObjectPtr target, double width);
    const std::shared_ptr<CommandsController>& commandsController() const { return commandsController_; }
    void setCommandsController(std::shared_ptr<CommandsController> c);

private:
    std::shared_ptr<CommandsController> commandsController_;
};
