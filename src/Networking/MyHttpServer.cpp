/*
 * Opens the desktop-transfer service on the first usable port of a text list, closes it again, and
 * finds the IPv4 address a user would type to reach it. The constructor configures the kit's
 * server once; each start then only sets a port and tries it, collecting a reason per refused port
 * into startError_. The address search is independent of the server's state and can be replaced as
 * a whole through lookupOverride.
 */
#include "Networking/MyHttpServer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <mutex>

#include "Library/MediaItem.h"
#include "Networking/MyHTTPConnection.h"
#include "Networking/TransferImports.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NetworkInterfaces.h"

namespace {

// Held while the override itself runs, so an override must not call setAddressLookup or
// localWiFiIPAddress: std::mutex is not recursive.
std::mutex lookupMutex;
std::function<std::optional<std::string>()> lookupOverride;

// A port text as the 16-bit number it names ("0": any free port); none for anything else.
std::optional<uint16_t> portNumber(const std::string& text) {
    // The digit check refuses signs and spaces, which strtoul would accept. Five characters keep
    // the value far from overflow, so "00080" is read as 80 while "000080" is refused.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    // "65536" to "99999" pass the check above and would wrap in the cast: 65536 would become 0,
    // which asks for any free port.
    if (v > 65535) return std::nullopt;
    return uint16_t(v);
}

}  // namespace

const std::vector<std::string>& MyHttpServer::defaultPorts() {
    static const std::vector<std::string> ports = {"8080", "8074", "192", "7532"};
    return ports;
}

MyHttpServerPtr MyHttpServer::init() { return std::make_shared<MyHttpServer>(); }

MyHttpServer::MyHttpServer() {
    httpServer_.setType(kServiceType);
    httpServer_.setDomain("local.");
    httpServer_.setName("");
    httpServer_.setConnectionClass<MyHTTPConnection>();
    httpServer_.setDocumentRoot("file://" + MediaItem::documentsPath());
}

MyHttpServer::~MyHttpServer() { startStopServer(false); }

bool MyHttpServer::startStopServer(bool start) {
    if (!start) {
        // A song's answer that waits for its import's end, which the main thread (the one that
        // stops the server) delivers, is given now.
        if (httpServer_.isRunning()) TransferImports::stopWaiting(true);
        httpServer_.stop();
        return true;
    }
    // A running server keeps its port: a list changed by setPorts counts only after a stop and a
    // new start.
    if (httpServer_.isRunning()) return true;
    TransferImports::stopWaiting(false);
    // Why each port could not be had, for the user: "port 8080 is in use by another program".
    std::vector<std::string> reasons;
    for (const auto& text : ports_) {
        auto port = portNumber(text);
        if (!port) {
            reasons.push_back("\"" + text + "\" is no port number (0 to 65535)");
            continue;
        }
        httpServer_.setPort(*port);
        std::string error;
        if (httpServer_.start(&error)) {
            QV_LOG("Desktop-transfer server listening on port %u", unsigned(httpServer_.port()));
            startError_.clear();
            return true;
        }
        // The kit's text is matched loosely; "ermission" fits both "Permission" and "permission".
        // Any other error stays as the kit worded it.
        if (error.find("in use") != std::string::npos) error = "in use by another program";
        else if (error.find("ermission") != std::string::npos) error = "reserved for the system (permission denied)";
        reasons.push_back("port " + text + " is " + error);
    }
    startError_.clear();
    // No reasons after the loop means that it never ran, since each refused entry adds one.
    if (reasons.empty()) startError_ = "its list of ports is empty";
    for (const auto& r : reasons) startError_ += (startError_.empty() ? "" : "; ") + r;
    QV_WARN("Desktop-transfer server: no port of its list could be opened: %s", startError_.c_str());
    return false;
}

uint16_t MyHttpServer::port() const {
    return httpServer_.isRunning() ? httpServer_.port() : 0;
}

void MyHttpServer::setAddressLookup(std::function<std::optional<std::string>()> lookup) {
    std::lock_guard lock(lookupMutex);
    lookupOverride = std::move(lookup);
}

std::optional<std::string> MyHttpServer::localAddressForInterface(const std::string& interfaceName) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is tested before its
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        if (a->ifa_flags & IFF_LOOPBACK) continue;
        if (interfaceName != a->ifa_name) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    freeifaddrs(list);
    return found;
}

std::optional<std::string> MyHttpServer::localWiFiIPAddress() {
    {
        std::lock_guard lock(lookupMutex);
        // The override's answer is final: an empty one is returned as it is, with no search of the
        // real interfaces.
        if (lookupOverride) return lookupOverride();
    }
    // The device names its Wi-Fi "en0" (or "en1"); on a desktop host the wireless interface, then
    // any interface that is up, stands in for it.
    for (const char* name : {"en0", "en1"})
        if (auto a = localAddressForInterface(name)) return a;
    auto interfaces = platform::readNetworkInterfaces();
    // The first pass takes only wireless interfaces, the second any that is up, so a wireless one
    // listed after a wired one still wins if it has an IPv4 address.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& i : interfaces) {
            if (!i.up || i.loopback || (pass == 0 && !i.wireless)) continue;
            if (auto a = localAddressForInterface(i.name)) return a;
        }
    return std::nullopt;
}
