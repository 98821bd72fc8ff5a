// NetworkStatus: whether the Internet, a probe host and the local network can be reached, each as
// 0 (not reachable), 1 (through a carrier data link) or 2 (through Wi-Fi or another local
// network link; a desktop's wired network counts as 2).
//
// Threads: any thread may ask. The Internet and local-network answers come from the machine's
// interfaces at each call. The probe host's answer comes from a name lookup made on the probe's
// own lookup thread, never on the caller's: until the first lookup has answered, the host counts
// as reachable whenever the Internet is; a lookup older than 30 s is renewed in the background.
//
// Tests (and the headless host) install fixed answers with setFakeStatuses().
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NetworkInterfaces.h"
#include "platform/foundation/Thread.h"

struct NetworkStatuses {
    int internet = 0;
    int remoteHost = 0;
    int localWiFi = 0;
};

class NetworkStatus {
public:
    static NetworkStatus& sharedNetworkStatus();
    ~NetworkStatus();

    int internetConnectionStatus();
    int remoteHostStatus();
    int localWiFiConnectionStatus();
    bool canConnectToInternet();
    bool canConnectToHost();
    const std::string& hostName() const { return hostName_; }

    // The probe host: $QUORVANE_PROBE_HOST, else the Info.plist "NetworkProbeHost", else a
    // well-known public web host.
    static std::string probeHostName();

    // The status rules over a set of interfaces.
    static int internetStatusOf(const std::vector<platform::NetworkInterface>& interfaces);
    static int localWiFiStatusOf(const std::vector<platform::NetworkInterface>& interfaces);

    // Fixed answers instead of the machine's (nullopt: the machine's again). Any thread.
    static void setFakeStatuses(std::optional<NetworkStatuses> statuses);

private:
    explicit NetworkStatus(std::string host) : hostName_(std::move(host)) {}
    static std::optional<NetworkStatuses> fake();

    std::string hostName_;
    std::mutex mutex_;
    bool lookupPending_ = false;
    bool hostKnown_ = false;
    bool hostResolves_ = false;
    uint64_t lastLookupHostNs_ = 0;
    platform::WorkerThread lookupThread_;
};
