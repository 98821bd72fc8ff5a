// What the chart and library scans share: the background thread they run on and the alert they
// show when only a carrier connection is left.
#pragma once

#include <functional>
#include <string>

namespace ScanSupport {
// Runs work on a new detached thread.
void runDetached(std::function<void()> work);
bool canConnectToInternet();
// YES when the probe host is reached through the carrier data network only.
bool carrierOnly();
void showNoWiFiAlert(const std::string& message);
}  // namespace ScanSupport
