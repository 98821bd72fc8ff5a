/*
 * Keeps one current headphones connection behind a listening socket, with a published service that
 * leads mixers to it. start() has to listen before it publishes, because the record carries the
 * port the listener obtained. The outcome of publishing arrives through a callback, so a true
 * result from start() does not yet mean the service can be found. accept() makes each new socket
 * the current connection, and stop() ends the connection, the service and the socket in that
 * order.
 */
#include "EarphoneCueing/EarphoneConnectionServer.h"

#include <unistd.h>

#include "EarphoneCueing/HeadphonesProtocol.h"
#include "Support/Utils.h"
#include "platform/foundation/Log.h"

using namespace headphones_protocol;

std::string EarphoneConnectionServer::serviceNameForDevice() {
    return "Headphones on " + Utils::deviceFacts().deviceName;
}

bool EarphoneConnectionServer::start() {
    auto directory = platform::ServiceDirectory::shared();
    platform::NetError error;
    if (!listener_.start(directory->listenAddress(), 0, [this](int fd) { accept(fd); }, &error)) {
        QV_LOG("headphones server: %s", error.description.c_str());
        return false;
    }
    platform::ServiceRecord record;
    record.name = serviceNameForDevice();
    record.type = kServiceType;
    record.domain = kServiceDomain;
    record.port = listener_.port();
    serviceName_ = record.name;
    setNetService(directory->publish(record, false, [this](const platform::ServiceRecord& r, const platform::NetError* e) {
        if (e) {
            // A service nobody can find is no service: withdraw it and say why.
            setNetService(nullptr);
            if (delegate_) delegate_->earphoneConnectionServerDidNotPublish(this, *e);
            return;
        }
        if (delegate_) delegate_->earphoneConnectionServer(this, r);
    }));
    return true;
}

void EarphoneConnectionServer::stop() {
    // connection_ is emptied before close() runs, so nothing reached from there finds a connection
    // that is going away; the local pointer keeps the object alive until close() returns.
    if (connection_) {
        auto c = std::move(connection_);
        c->close();
    }
    if (netService_) {
        netService_->stop();
        setNetService(nullptr);
    }
    listener_.close();
}

// Ends the current link as well, and because start() asks for port 0 the new port can differ from
// the old one.
bool EarphoneConnectionServer::restart() {
    stop();
    return start();
}

void EarphoneConnectionServer::accept(int fd) {
    auto pair = platform::makeStreamPairWithSocket(fd);
    if (!pair) {
        ::close(fd);
        return;
    }
    if (connection_) {
        // A second mixing device replaces the first.
        auto old = std::move(connection_);
        old->close();
    }
    auto c = EarphoneInputConnection::connectionWithInputStream(pair.input, pair.output);
    c->setServer(this);
    connection_ = c;
    if (delegate_) delegate_->earphoneConnectionServer(this, c);
}

void EarphoneConnectionServer::setNetService(platform::ServiceOperationPtr service) {
    netService_ = std::move(service);
    serviceRunning_ = netService_ != nullptr;
}

// Compares by address, so a late report from a connection already replaced leaves its successor in
// place.
void EarphoneConnectionServer::connectionEnded(EarphoneInputConnection* c) {
    if (connection_.get() == c) connection_.reset();
}
