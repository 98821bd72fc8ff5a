/*
 * Registers a callback with Utils that builds a new alert for each message and shows it at once.
 */
#include "Support/ToolkitAlerts.h"

#include <memory>

#include "Support/Utils.h"
#include "platform/ui/Alert.h"

void installToolkitAlertPresenter() {
    Utils::setAlertPresenter([](const std::string& title, const std::string& message) {
        auto alert = std::make_shared<platform::AlertView>(title, message, nullptr, "OK");
        alert->show();
    });
}
