// NetworkInterfaces: what the machine's network interfaces say about reachability (the stand-in
// for the platform's reachability service). Reading them is cheap and never touches the network
// or the name resolver, so any thread may ask.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct NetworkInterface {
    std::string name;
    bool up = false;            // administratively up and running
    bool loopback = false;
    bool hasAddress = false;    // an IPv4 address, or an IPv6 address beyond link-local
    bool wireless = false;      // a Wi-Fi device
    bool cellular = false;      // a carrier data link (PPP, WWAN modems)
    bool defaultRoute = false;  // the default route (IPv4 or IPv6) goes out here
};

std::vector<NetworkInterface> readNetworkInterfaces();

// Resolves a host name through the system resolver. Blocks for as long as the resolver takes:
// never call it on the main thread.
bool hostNameResolves(const std::string& host);

}  // namespace platform
