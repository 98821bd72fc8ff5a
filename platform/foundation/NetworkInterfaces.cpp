/*
 * Builds one record per interface name by merging the getifaddrs list (flags and addresses), the
 * route tables under /proc/net and the device entries under /sys/class/net. The records gather in
 * a local map, so calls share no state and the result comes out sorted by name. A separate
 * function asks the system resolver about a host name.
 */
#include "platform/foundation/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/foundation/Files.h"

namespace platform {

namespace {

std::set<std::string> defaultRouteInterfaces() {
    std::set<std::string> out;
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream in(line);
        std::string iface, dest, gateway;
        unsigned flags = 0;
        in >> iface >> dest >> gateway >> std::hex >> flags;
        // The flags were read as hex, and bit 0x1 marks a route that is up: 0003 passes, 0002 does
        // not.
        if (dest == "00000000" && (flags & 0x1)) out.insert(iface);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream in(line);
        std::string dest, destLen, src, srcLen, next, metric, refs, use, flags, iface;
        in >> dest >> destLen >> src >> srcLen >> next >> metric >> refs >> use >> flags >> iface;
        // The kernel can list a ::/0 entry on lo that leads nowhere, so lo is left out.
        if (dest == std::string(32, '0') && destLen == "00" && iface != "lo") out.insert(iface);
    }
    return out;
}

bool isCellularName(const std::string& name) {
    for (const char* prefix : {"ppp", "wwan", "wwp", "rmnet", "usb"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

std::vector<NetworkInterface> readNetworkInterfaces() {
    std::map<std::string, NetworkInterface> byName;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_name) continue;
            // The list has a node per address, so one interface can come up several times; each
            // node finds the same record, and hasAddress, once set, stays set.
            NetworkInterface& i = byName[a->ifa_name];
            i.name = a->ifa_name;
            i.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
            i.loopback = a->ifa_flags & IFF_LOOPBACK;
            if (!a->ifa_addr) continue;
            if (a->ifa_addr->sa_family == AF_INET) {
                i.hasAddress = true;
            } else if (a->ifa_addr->sa_family == AF_INET6) {
                auto* six = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
                if (!IN6_IS_ADDR_LINKLOCAL(&six->sin6_addr)) i.hasAddress = true;
            }
        }
        freeifaddrs(list);
    }
    auto routes = defaultRouteInterfaces();
    std::vector<NetworkInterface> out;
    for (auto& [name, i] : byName) {
        std::string sys = "/sys/class/net/" + name;
        i.wireless = files::exists(sys + "/wireless") || files::exists(sys + "/phy80211");
        // The name is only asked when sysfs shows no Wi-Fi device, so a wireless adapter named
        // "usb0" is not taken for a carrier link.
        i.cellular = !i.wireless && isCellularName(name);
        i.defaultRoute = routes.count(name) > 0;
        out.push_back(i);
    }
    return out;
}

bool hostNameResolves(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host.c_str(), "80", &hints, &result);
    if (result) freeaddrinfo(result);
    return rc == 0;
}

}  // namespace platform
