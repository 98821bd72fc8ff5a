// PartyServerBrowser: finds the parties on the network: browses the service directory for the
// party service type, resolves every service it finds and keeps those that resolved and are not
// this machine's own. Each change posts "partyServerListUpdated" (object: the browser; userInfo
// {"partyServerMoreComing": boolean}) on the main thread.
//
// Threads: main thread only (the directory reports on the run loop of the thread that started
// the search).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/net/ServiceDirectory.h"

class PartyServerBrowser : public platform::Object {
public:
    static std::shared_ptr<PartyServerBrowser> init() { return std::make_shared<PartyServerBrowser>(); }
    ~PartyServerBrowser() override;
    std::string className() const override { return "PartyServerBrowser"; }
    std::shared_ptr<PartyServerBrowser> self() { return std::static_pointer_cast<PartyServerBrowser>(shared_from_this()); }
    std::weak_ptr<PartyServerBrowser> weakSelf() { return self(); }

    // Clears both lists and searches, when not searching already.
    void start();
    // Ends the search; the last update says no more are coming.
    void stop();
    bool browserStarted() const { return _browserStarted; }
    // The services resolved to addresses, in the order they resolved.
    const std::vector<platform::ServiceRecord>& services() const { return _aResolvedServices; }
    const std::vector<platform::ServiceRecord>& foundServices() const { return _aFoundServices; }
    // The services passed over because they resolved to an address of this machine (its own
    // party, or one on the loopback that a one-machine registry announces), newest address.
    const std::vector<platform::ServiceRecord>& ownServices() const { return _aOwnServices; }
    // Why the last search could not run (no service directory answers, say); none while it runs
    // or when it ran. Set before the update that says no more are coming.
    const std::optional<platform::NetError>& searchError() const { return _searchError; }

    // Seconds a found service is given to resolve.
    static constexpr double kResolveTimeoutSec = 60.0;

private:
    void onFound(const platform::ServiceRecord& service);
    void onResolved(const platform::ServiceRecord& service);
    void onRemoved(const platform::ServiceRecord& service);
    void onStopped();
    void post(bool moreComing);

    platform::ServiceOperationPtr _browser;
    bool _browserStarted = false;
    std::vector<platform::ServiceRecord> _aFoundServices;
    std::vector<platform::ServiceRecord> _aResolvedServices;
    std::vector<platform::ServiceRecord> _aOwnServices;
    std::map<std::string, platform::ServiceOperationPtr> _resolves;  // by service key
    std::optional<platform::NetError> _searchError;
};
