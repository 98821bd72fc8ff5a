// Server: a plain web listener that nothing in the application starts: it listens on the first
// port of its list that it can bind ("80", "81", "95" in that order, on any local IPv4 address,
// backlog 64) and accepts connections one after another on a background thread, handing each to
// handleWebRequest, which answers nothing; the connection is then closed.
//
// Threads: start, stop and the accessors on any one thread; the accept loop on its own thread.
// stopWebServer wakes the accept loop (the listening socket is shut down) and joins it, so no
// thread or socket is left behind; the destructor stops a running server.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Object.h"

class Server : public platform::Object {
public:
    Server();  // init
    ~Server() override;
    std::string className() const override { return "Server"; }

    // YES once listening (at once when already started); NO when no port of the list can be bound.
    bool startWebServer();
    void stopWebServer();
    // The IPv4 address of "en0", the device's Wi-Fi interface, only.
    static std::optional<std::string> localWiFiIPAddress();
    static std::optional<std::string> localAddressForInterface(const std::string& interfaceName);
    // Given each accepted connection (socketfd); answers nothing.
    virtual void handleWebRequest();

    bool serverStarted() const { return serverStarted_.load(); }
    const std::vector<std::string>& ports() const { return ports_; }
    const std::string& serverPort() const { return serverPort_; }
    int socketfd() const { return socketfd_.load(); }
    int listenfd() const { return listenfd_; }
    uint64_t acceptedConnections() const { return accepted_.load(); }

    // Tests: another port list, and an address to bind instead of any ("127.0.0.1"). Before start.
    void setPorts(std::vector<std::string> ports) { ports_ = std::move(ports); }
    void setBindAddress(std::string address) { bindAddress_ = std::move(address); }

private:
    void beginAcceptingConnections();
    int listenOn(const std::string& port);  // the listening socket, or -1

    std::atomic<int> socketfd_{-1};
    int listenfd_ = -1;
    std::atomic<bool> stopWebServer_{false};
    std::atomic<bool> serverStarted_{false};
    std::vector<std::string> ports_{"80", "81", "95"};
    std::string serverPort_;
    std::string bindAddress_;  // "": any
    std::atomic<uint64_t> accepted_{0};
    std::thread acceptThread_;
    std::mutex mutex_;  // start and stop
};
