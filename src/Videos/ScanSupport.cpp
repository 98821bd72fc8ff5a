/*
 * Small stateless helpers over the shared network status, the application's alert and a standard
 * thread, for the scans to call.
 */
#include "Videos/ScanSupport.h"

#include <thread>

#include "Support/AppUtils.h"
#include "Support/NetworkStatus.h"
#include "Support/Utils.h"

namespace ScanSupport {

void runDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

bool canConnectToInternet() { return NetworkStatus::sharedNetworkStatus().canConnectToInternet(); }

// Any status other than 1 gives false, so false alone does not mean WiFi.
bool carrierOnly() { return NetworkStatus::sharedNetworkStatus().remoteHostStatus() == 1; }

void showNoWiFiAlert(const std::string& message) { appUtils().showAlert("No WiFi Connection", message); }

}  // namespace ScanSupport
