#include "Library/LibraryServices.h"

#include <mutex>

#include "Library/ConfirmChannelPlayingAlert.h"
#include "platform/foundation/Log.h"

namespace {
std::mutex gMutex;
std::shared_ptr<LibraryServices> gServices;
std::vector<std::shared_ptr<LibraryServices>> gRetired;  // kept for readers that still hold one
}  // namespace

LibraryServices& LibraryServices::shared() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gServices) gServices = std::make_shared<LibraryServices>();
    return *gServices;
}

void LibraryServices::setShared(std::shared_ptr<LibraryServices> services) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gServices) gRetired.push_back(gServices);
    gServices = std::move(services);
}

void LibraryServices::presentAlert(const std::shared_ptr<ConfirmChannelPlayingAlert>& alert) {
    // Without an alert view to show it, the question gets the cautious answer: do not disturb
    // the audible deck.
    QV_LOG("alert \"%s\": %s (answered \"%s\")", alert->title().c_str(), alert->message().c_str(),
           alert->cancelButtonTitle().c_str());
    alert->clickButton(0);
}

void LibraryServices::logEvent(const std::string& name, const platform::Value& parameters) {
    QV_DEBUG("analytics event %s %s", name.c_str(), parameters.describe().c_str());
}
