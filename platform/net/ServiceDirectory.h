// ServiceDirectory: publishing, browsing and resolving named network services (the zero-
// configuration service discovery of a local network).
//
// Two backends answer the same interface:
// - the loopback registry, used when the environment variable QV_SERVICE_REGISTRY names a folder:
//   one JSON file per published service in that folder, so that processes on one machine (and
//   test peers written in any language) find each other without multicast. Its format is
//   described in LoopbackServiceRegistry.h;
// - Avahi (the avahi-daemon of the machine) otherwise, for a real local network. Without a
//   running daemon every operation fails with a clear error (domain "Avahi").
//
// Threads: each operation reports on the run loop of the thread that started it (that thread must
// serve its run loop); handlers are never called from inside the starting call. A handle's
// stop() (or its destruction) on that thread ends the operation: no handler runs after it.
// Service types are written "_name._tcp." (a missing trailing dot is accepted); the domain ""
// means the default domain, "local.".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/net/NetError.h"

namespace platform {

struct ServiceRecord {
    std::string name;
    std::string type;    // "_kelvora-earphone._tcp."
    std::string domain;  // "local."
    std::string host;    // after resolving: an address or host name to connect to
    uint16_t port = 0;   // after resolving (and when publishing)
    std::map<std::string, std::string> txt;

    // The identity of a service: name, type and domain (normalised).
    std::string key() const;
};

// Normalised forms: a type ends with one dot; "" and "local" are "local.".
std::string normaliseServiceType(const std::string& type);
std::string normaliseServiceDomain(const std::string& domain);

// Domain and codes of the errors the directory reports itself.
inline constexpr const char* kServiceDirectoryErrorDomain = "ServiceDirectory";
enum ServiceDirectoryError : int {
    kServiceErrorNameCollision = -72001,  // the name is taken and renaming was not allowed
    kServiceErrorNotFound = -72002,       // resolving timed out
    kServiceErrorBadArgument = -72003,    // an empty name or a malformed type
    kServiceErrorUnavailable = -72004,    // the backend cannot work (no daemon, no folder)
};

class ServiceOperation {
public:
    virtual ~ServiceOperation() = default;
    // Ends the operation; on the starting thread. A publication is withdrawn.
    virtual void stop() = 0;
};
using ServiceOperationPtr = std::shared_ptr<ServiceOperation>;

class ServiceDirectory {
public:
    static constexpr const char* kRegistryEnvironmentVariable = "QV_SERVICE_REGISTRY";

    virtual ~ServiceDirectory() = default;

    // The process's directory: the loopback registry when QV_SERVICE_REGISTRY is set (read at
    // each call, so tests may set it), else Avahi. Any thread.
    static std::shared_ptr<ServiceDirectory> shared();

    // published(record, nullptr) once the service is visible (the record carries the final
    // name), or published(record, error) when it could not be. With allowRename false a name
    // already taken fails with kServiceErrorNameCollision.
    using PublishHandler = std::function<void(const ServiceRecord&, const NetError*)>;
    virtual ServiceOperationPtr publish(const ServiceRecord& record, bool allowRename, PublishHandler handler) = 0;

    struct BrowseHandlers {
        std::function<void()> willSearch;
        std::function<void(const ServiceRecord&)> found;    // name, type, domain
        std::function<void(const ServiceRecord&)> removed;  // name, type, domain
        std::function<void(const NetError&)> failed;        // the search could not run
        std::function<void()> stopped;                      // after failed (not after stop())
    };
    virtual ServiceOperationPtr browse(const std::string& type, const std::string& domain, BrowseHandlers handlers) = 0;

    // resolved(record with host and port, nullptr), or resolved(record, error) after timeoutSec.
    using ResolveHandler = std::function<void(const ServiceRecord&, const NetError*)>;
    virtual ServiceOperationPtr resolve(const ServiceRecord& service, double timeoutSec, ResolveHandler handler) = 0;

    // The address a server that this directory publishes should listen on: the loopback address
    // for the loopback registry (nothing off the machine can reach it anyway), any address else.
    virtual std::string listenAddress() const = 0;
    virtual const char* backendName() const = 0;
};

}  // namespace platform
