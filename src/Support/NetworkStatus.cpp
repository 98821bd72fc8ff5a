/*
 * Answers reachability questions from fixed test values if installed, else from the machine's
 * network interfaces. For the probe host it adds a name lookup whose cached result is guarded by
 * mutex_ and renewed on a worker thread. Callers get the latest known answer at once, and a stale
 * one merely triggers the next lookup.
 */
#include "Support/NetworkStatus.h"

#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"

namespace {
std::mutex gFakeMutex;
std::optional<NetworkStatuses> gFake;
constexpr double kLookupLifetimeSec = 30.0;

int linkStatus(const platform::NetworkInterface& i) { return i.cellular ? 1 : 2; }
bool usable(const platform::NetworkInterface& i) { return i.up && !i.loopback && i.hasAddress; }
}  // namespace

NetworkStatus& NetworkStatus::sharedNetworkStatus() {
    static NetworkStatus status(probeHostName());
    return status;
}

// A queued lookup uses this object's members, so its thread is stopped before they are destroyed.
NetworkStatus::~NetworkStatus() { lookupThread_.stop(); }

std::string NetworkStatus::probeHostName() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("QUORVANE_PROBE_HOST"); env && *env) return env;
    std::string host = platform::bundle::infoValue("NetworkProbeHost").stringOr("");
    return host.empty() ? "www.google.com" : host;
}

void NetworkStatus::setFakeStatuses(std::optional<NetworkStatuses> statuses) {
    std::lock_guard lock(gFakeMutex);
    gFake = statuses;
}

std::optional<NetworkStatuses> NetworkStatus::fake() {
    std::lock_guard lock(gFakeMutex);
    return gFake;
}

int NetworkStatus::internetStatusOf(const std::vector<platform::NetworkInterface>& interfaces) {
    // The link that carries the default route decides; a local link wins over a carrier link.
    int best = 0;
    // Wi-Fi without the default route is passed over: beside a carrier link that has it, the
    // answer is 1.
    for (auto& i : interfaces)
        if (usable(i) && i.defaultRoute) best = std::max(best, linkStatus(i));
    return best;
}

int NetworkStatus::localWiFiStatusOf(const std::vector<platform::NetworkInterface>& interfaces) {
    // The default route is not asked for here, so Wi-Fi that leads nowhere further still gives 2.
    for (auto& i : interfaces)
        if (usable(i) && !i.cellular) return 2;
    return 0;
}

int NetworkStatus::internetConnectionStatus() {
    if (auto f = fake()) return f->internet;
    return internetStatusOf(platform::readNetworkInterfaces());
}

int NetworkStatus::localWiFiConnectionStatus() {
    if (auto f = fake()) return f->localWiFi;
    return localWiFiStatusOf(platform::readNetworkInterfaces());
}

int NetworkStatus::remoteHostStatus() {
    if (auto f = fake()) return f->remoteHost;
    int internet = internetConnectionStatus();
    // Without a link no lookup is started, so the cached answer is not overwritten by a failure
    // that says nothing about the host.
    if (internet == 0) return 0;
    std::lock_guard lock(mutex_);
    uint64_t now = platform::hostTime();
    bool stale = !hostKnown_ || platform::hostTimeToSeconds(int64_t(now - lastLookupHostNs_)) > kLookupLifetimeSec;
    // The pending flag, changed only under mutex_, keeps callers that arrive during a lookup from
    // queueing more.
    if (stale && !lookupPending_) {
        lookupPending_ = true;
        if (!lookupThread_.isRunning()) lookupThread_.start("net-probe");
        lookupThread_.perform([this] {
            // Resolved before taking the lock, so a slow lookup does not hold up callers.
            bool ok = platform::hostNameResolves(hostName_);
            std::lock_guard done(mutex_);
            hostResolves_ = ok;
            hostKnown_ = true;
            lastLookupHostNs_ = platform::hostTime();
            lookupPending_ = false;
        });
    }
    // After the first answer hostKnown_ stays true, so during a renewal the previous result is
    // still given.
    if (!hostKnown_) return internet;
    return hostResolves_ ? internet : 0;
}

bool NetworkStatus::canConnectToInternet() {
    int s = internetConnectionStatus();
    return s == 1 || s == 2;
}

bool NetworkStatus::canConnectToHost() {
    int s = remoteHostStatus();
    return s == 1 || s == 2;
}
