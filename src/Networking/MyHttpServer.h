// MyHttpServer: the desktop-transfer server. It configures the HTTP server kit for the desktop
// program (MyHTTPConnection answers its requests, files land in the tracks folder, the service is
// published as "_http._tcp.") and starts it on the first free port of its list.
//
// Threads: made, started and stopped on the main thread; the kit serves on its own thread (see
// platform/net/HttpServer.h), where MyHTTPConnection runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/HttpServer.h"

class MyHttpServer;
using MyHttpServerPtr = std::shared_ptr<MyHttpServer>;

class MyHttpServer {
public:
    static constexpr const char* kServiceType = "_http._tcp.";
    // The ports tried in order.
    static const std::vector<std::string>& defaultPorts();

    // init: the kit's server configured as above; not started.
    static MyHttpServerPtr init();
    MyHttpServer();
    ~MyHttpServer();

    platform::net::HttpServer& httpServer() { return httpServer_; }
    const std::vector<std::string>& ports() const { return ports_; }
    void setPorts(std::vector<std::string> ports) { ports_ = std::move(ports); }

    // YES: starts on the first port of the list that can be opened (answers NO when none can);
    // NO: stops (publication, listening socket, open connections) and answers YES.
    bool startStopServer(bool start);
    // Why the last start failed, each port of the list with its reason ("port 8080 is in use by
    // another program; \"abc\" is no port number (0 to 65535)"); "" after a start that succeeded.
    const std::string& startError() const { return startError_; }
    // The port listened on; 0 when stopped.
    uint16_t port() const;

    // The device's address on its Wi-Fi, as dotted-decimal text; none without one.
    static std::optional<std::string> localWiFiIPAddress();
    // The first IPv4 address of the named interface, loopback interfaces skipped.
    static std::optional<std::string> localAddressForInterface(const std::string& interfaceName);
    // Replaces the address lookup (tests); none restores it.
    static void setAddressLookup(std::function<std::optional<std::string>()> lookup);

private:
    platform::net::HttpServer httpServer_;
    std::vector<std::string> ports_ = defaultPorts();
    std::string startError_;
};
