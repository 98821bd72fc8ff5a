// LoopbackServiceRegistry: the service directory of one machine, kept as files in a folder.
//
// Format: every published service is one UTF-8 JSON file "<anything>.json" in the folder, holding
// one object:
//   {"name": "Headphones on Studio", "type": "_kelvora-earphone._tcp.", "domain": "local.",
//    "host": "127.0.0.1", "port": 50123, "txt": {"key": "value"}, "pid": 4242}
// "name", "type" and "port" are required; "domain" defaults to "local.", "host" to "127.0.0.1",
// "txt" to none. "pid", when present, is the publishing process: an entry whose process no longer
// exists is stale and ignored (a crashed publisher leaves no ghost). Writers write a temporary
// file that does not end in ".json" and rename it into place, so a reader never sees half a
// record; withdrawing a service deletes its file. Files that do not parse are ignored.
// This backend writes "<percent-encoded name>.<percent-encoded type>.json"; other writers may
// use any name ending in ".json".
// Browsers look at the folder every 0.1 s; resolving reads it every 0.05 s until the timeout.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/net/ServiceDirectory.h"

namespace platform {

class LoopbackServiceRegistry : public ServiceDirectory {
public:
    static constexpr double kBrowseIntervalSec = 0.1;
    static constexpr double kResolveIntervalSec = 0.05;

    explicit LoopbackServiceRegistry(std::string folder);

    ServiceOperationPtr publish(const ServiceRecord& record, bool allowRename, PublishHandler handler) override;
    ServiceOperationPtr browse(const std::string& type, const std::string& domain, BrowseHandlers handlers) override;
    ServiceOperationPtr resolve(const ServiceRecord& service, double timeoutSec, ResolveHandler handler) override;
    std::string listenAddress() const override { return "127.0.0.1"; }
    const char* backendName() const override { return "loopback"; }

    const std::string& folder() const { return folder_; }
    // The live records now in the folder (stale and unreadable files left out). Any thread.
    std::vector<ServiceRecord> liveRecords() const;
    // The file this backend writes for a record.
    std::string pathForRecord(const ServiceRecord& record) const;

    // The JSON text of a record, and a record read back from one (nullopt when malformed).
    static std::string formatRecord(const ServiceRecord& record, long pid);
    static std::optional<ServiceRecord> parseRecord(const std::string& json, long* pid = nullptr);

private:
    bool ensureFolder(NetError* error) const;
    std::string folder_;
};

}  // namespace platform
