// EarphoneConnectionServer: the headphones device's listening socket and its published service.
//
// start() listens on a TCP port of the system's choosing and publishes "Headphones on <device
// name>" of type "_kelvora-earphone._tcp." (no renaming); each accepted connection becomes an
// EarphoneInputConnection, replacing (and closing) the one before. start, stop and restart run
// on the headphones-mode screen's connection thread, which then serves the socket, the service
// and every connection; all delegate calls come on it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "EarphoneCueing/EarphoneInputConnection.h"
#include "platform/net/ServiceDirectory.h"
#include "platform/net/TcpStream.h"

class EarphoneConnectionServer;

class EarphoneConnectionServerDelegate {
public:
    virtual ~EarphoneConnectionServerDelegate() = default;
    virtual void earphoneConnectionServer(EarphoneConnectionServer* server,
                                          std::shared_ptr<EarphoneInputConnection> didOpenConnection) = 0;
    virtual void earphoneConnectionServer(EarphoneConnectionServer* server, const platform::ServiceRecord& didPublishNetService) = 0;
    // The service could not be published (its name is taken, or no service directory works).
    virtual void earphoneConnectionServerDidNotPublish(EarphoneConnectionServer* server, const platform::NetError& error) {}
};

class EarphoneConnectionServer {
public:
    EarphoneConnectionServer() = default;
    ~EarphoneConnectionServer() { stop(); }
    EarphoneConnectionServer(const EarphoneConnectionServer&) = delete;
    EarphoneConnectionServer& operator=(const EarphoneConnectionServer&) = delete;

    void setDelegate(EarphoneConnectionServerDelegate* delegate) { delegate_ = delegate; }

    // True when listening and the publication has been asked for.
    bool start();
    void stop();
    bool restart();
    // Any thread (the screen asks from the main thread).
    bool serviceRunning() const { return serviceRunning_.load(); }
    uint16_t port() const { return listener_.port(); }
    const std::string& serviceName() const { return serviceName_; }

    std::shared_ptr<EarphoneInputConnection> connection() const { return connection_; }
    void setConnection(std::shared_ptr<EarphoneInputConnection> c) { connection_ = std::move(c); }
    // Called by a connection whose stream ended: forgets it when it is the current one.
    void connectionEnded(EarphoneInputConnection* c);

    // The service's name on this device: "Headphones on <device name>".
    static std::string serviceNameForDevice();

private:
    void accept(int fd);

    void setNetService(platform::ServiceOperationPtr service);

    platform::ServiceOperationPtr netService_;
    std::atomic<bool> serviceRunning_{false};
    std::shared_ptr<EarphoneInputConnection> connection_;
    EarphoneConnectionServerDelegate* delegate_ = nullptr;
    platform::TcpListener listener_;
    std::string serviceName_;
};
