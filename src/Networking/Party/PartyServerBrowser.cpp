/*
 * Keeps a live list of the parties that can be joined. A found service is first only noted, then
 * resolved; the resolved record goes to the offered list or, if its address is this machine's, to
 * a separate one. The directory callbacks hold weak pointers, so a search does not keep the
 * browser alive. Pending resolves are kept by service key so that a removal, a stop or a new start
 * can cancel them.
 */
#include "Networking/Party/PartyServerBrowser.h"

#include <algorithm>

#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/PartyServerNetService.h"
#include "Support/Utils.h"
#include "platform/foundation/Log.h"

namespace {
// Records are matched by key alone, so a newly resolved record can replace the older one of the
// same service.
bool sameService(const platform::ServiceRecord& a, const platform::ServiceRecord& b) { return a.key() == b.key(); }
}  // namespace

// Does not call stop(): that would post, and posting needs a shared pointer to this object, which
// can no longer be made during destruction.
PartyServerBrowser::~PartyServerBrowser() {
    for (auto& [key, op] : _resolves)
        if (op) op->stop();
    if (_browser) _browser->stop();
}

void PartyServerBrowser::start() {
    if (_browserStarted) return;
    _aFoundServices.clear();
    _aResolvedServices.clear();
    _aOwnServices.clear();
    _searchError.reset();
    for (auto& [key, op] : _resolves)
        if (op) op->stop();
    _resolves.clear();
    // Posted once the lists are empty, so that observers drop the results of the former search.
    post(true);
    std::weak_ptr<PartyServerBrowser> weak = weakSelf();
    platform::ServiceDirectory::BrowseHandlers h;
    h.willSearch = [weak] {
        if (auto self = weak.lock()) self->_browserStarted = true;
    };
    h.found = [weak](const platform::ServiceRecord& s) {
        if (auto self = weak.lock()) self->onFound(s);
    };
    h.removed = [weak](const platform::ServiceRecord& s) {
        if (auto self = weak.lock()) self->onRemoved(s);
    };
    h.failed = [weak](const platform::NetError& e) {
        QV_WARN("party: cannot search for parties: %s", e.description.c_str());
        if (auto self = weak.lock()) self->_searchError = e;
    };
    h.stopped = [weak] {
        if (auto self = weak.lock()) self->onStopped();
    };
    // A null result leaves the browser not started, so that start() can be tried again.
    _browser = platform::ServiceDirectory::shared()->browse(PartyServerNetService::netServiceType(),
                                                            PartyServerNetService::netServiceDomain(), std::move(h));
    // The search is under way from here: the browser reports its start on the run loop.
    _browserStarted = _browser != nullptr;
}

// The lists are kept, so services() and ownServices() can still be read after the search has
// ended.
void PartyServerBrowser::stop() {
    if (!_browserStarted) return;
    if (_browser) _browser->stop();
    _browser.reset();
    for (auto& [key, op] : _resolves)
        if (op) op->stop();
    _resolves.clear();
    onStopped();
}

void PartyServerBrowser::onFound(const platform::ServiceRecord& service) {
    // A service announced again is listed once but still resolved again, which may bring a newer
    // address.
    if (std::none_of(_aFoundServices.begin(), _aFoundServices.end(),
                     [&](const auto& s) { return sameService(s, service); }))
        _aFoundServices.push_back(service);
    std::weak_ptr<PartyServerBrowser> weak = weakSelf();
    auto op = platform::ServiceDirectory::shared()->resolve(
        service, kResolveTimeoutSec, [weak](const platform::ServiceRecord& resolved, const platform::NetError* error) {
            auto self = weak.lock();
            if (!self) return;
            // Forgotten on success and failure alike; a failed resolve adds the service to neither
            // the offered nor the own list.
            self->_resolves.erase(resolved.key());
            if (!error) self->onResolved(resolved);
        });
    if (op) _resolves[service.key()] = op;
}

// Only a change to the offered services is posted; this machine's own are recorded without an
// update.
void PartyServerBrowser::onResolved(const platform::ServiceRecord& service) {
    // This machine's own party is never offered to it.
    if (isLocalHost(service)) {
        auto own = std::find_if(_aOwnServices.begin(), _aOwnServices.end(), [&](const auto& s) { return sameService(s, service); });
        if (own == _aOwnServices.end()) _aOwnServices.push_back(service);
        else *own = service;
        return;
    }
    auto it = std::find_if(_aResolvedServices.begin(), _aResolvedServices.end(),
                           [&](const auto& s) { return sameService(s, service); });
    if (it == _aResolvedServices.end())
        _aResolvedServices.push_back(service);
    else
        *it = service;  // resolved again: the newest address
    post(true);
}

void PartyServerBrowser::onRemoved(const platform::ServiceRecord& service) {
    auto gone = [&](const platform::ServiceRecord& s) { return sameService(s, service); };
    _aFoundServices.erase(std::remove_if(_aFoundServices.begin(), _aFoundServices.end(), gone), _aFoundServices.end());
    _aResolvedServices.erase(std::remove_if(_aResolvedServices.begin(), _aResolvedServices.end(), gone),
                             _aResolvedServices.end());
    _aOwnServices.erase(std::remove_if(_aOwnServices.begin(), _aOwnServices.end(), gone), _aOwnServices.end());
    // Without this stop, a late answer could put the removed service back in the list.
    if (auto it = _resolves.find(service.key()); it != _resolves.end()) {
        if (it->second) it->second->stop();
        _resolves.erase(it);
    }
    post(false);
}

void PartyServerBrowser::onStopped() {
    // Cleared before posting, so an observer of the last update already sees the browser as
    // stopped.
    _browserStarted = false;
    post(false);
}

void PartyServerBrowser::post(bool moreComing) {
    platform::Value info = platform::Value::dict();
    info.set("partyServerMoreComing", platform::Value(moreComing));
    Utils::sendNotification("partyServerListUpdated", self(), info);
}
