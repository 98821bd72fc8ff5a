// AvahiServiceDirectory: the service directory of a real local network, through the machine's
// avahi-daemon (libavahi-client).
//
// The client and its threaded poll are made on the first operation (and again on a later one
// after a failure). Avahi reports on its own poll thread; every report is handed to the run loop
// of the thread that started the operation, with the Avahi lock released. Without a reachable
// daemon each operation fails with domain "Avahi", the Avahi error code and a sentence that names
// the daemon; nothing is retried behind the caller's back.
// Services found on several interfaces or protocols are reported once per name; they resolve to
// an IPv4 address, as the servers this application publishes listen on IPv4.
#pragma once

#include <memory>
#include <mutex>

#include "platform/net/ServiceDirectory.h"

namespace platform {

class AvahiServiceDirectory : public ServiceDirectory {
public:
    AvahiServiceDirectory();
    ~AvahiServiceDirectory() override;

    ServiceOperationPtr publish(const ServiceRecord& record, bool allowRename, PublishHandler handler) override;
    ServiceOperationPtr browse(const std::string& type, const std::string& domain, BrowseHandlers handlers) override;
    ServiceOperationPtr resolve(const ServiceRecord& service, double timeoutSec, ResolveHandler handler) override;
    std::string listenAddress() const override { return "0.0.0.0"; }
    const char* backendName() const override { return "avahi"; }

    struct Context;

private:
    // The running client, or null with error set.
    std::shared_ptr<Context> context(NetError* error);
    std::mutex mutex_;
    std::shared_ptr<Context> context_;
};

inline constexpr const char* kAvahiErrorDomain = "Avahi";

}  // namespace platform
