/*
 * Reduces service types and domains to one spelling so that equal services share a key, and
 * chooses the backend from the environment at each call, caching one instance per backend.
 */
#include "platform/net/ServiceDirectory.h"

#include <cstdlib>
#include <mutex>

#include "platform/net/AvahiServiceDirectory.h"
#include "platform/net/LoopbackServiceRegistry.h"

namespace platform {

std::string normaliseServiceType(const std::string& type) {
    if (type.empty() || type.back() == '.') return type;
    return type + ".";
}

std::string normaliseServiceDomain(const std::string& domain) {
    if (domain.empty() || domain == "local" || domain == "local.") return "local.";
    return normaliseServiceType(domain);
}

std::string ServiceRecord::key() const {
    // The separator keeps fields apart; without it "ab" + "c." and "a" + "bc." would collide.
    return name + '\x1f' + normaliseServiceType(type) + '\x1f' + normaliseServiceDomain(domain);
}

std::shared_ptr<ServiceDirectory> ServiceDirectory::shared() {
    static std::mutex mutex;
    static std::shared_ptr<LoopbackServiceRegistry> loopback;
    static std::shared_ptr<AvahiServiceDirectory> avahi;
    std::lock_guard lock(mutex);
    const char* folder = std::getenv(kRegistryEnvironmentVariable);
    if (folder && *folder) {
        // A changed folder replaces the cached registry; holders of the old pointer keep theirs.
        if (!loopback || loopback->folder() != folder) loopback = std::make_shared<LoopbackServiceRegistry>(folder);
        return loopback;
    }
    if (!avahi) avahi = std::make_shared<AvahiServiceDirectory>();
    return avahi;
}

}  // namespace platform
