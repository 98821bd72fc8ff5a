#include "Networking/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "Networking/MyHttpServer.h"

Server::Server() = default;

Server::~Server() { stopWebServer(); }

int Server::listenOn(const std::string& port) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(value));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!bindAddress_.empty() && inet_pton(AF_INET, bindAddress_.c_str(), &address.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a restart finds the port free
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Server::startWebServer() {
    std::lock_guard lock(mutex_);
    stopWebServer_ = false;
    if (serverStarted_) return true;
    if (acceptThread_.joinable()) acceptThread_.join();  // a loop that ended by a failed accept
    for (const auto& port : ports_) {
        serverPort_ = port;
        int fd = listenOn(port);
        if (fd < 0) continue;
        if (listenfd_ >= 0) ::close(listenfd_);
        listenfd_ = fd;
        serverStarted_ = true;
        acceptThread_ = std::thread([this] { beginAcceptingConnections(); });
        return true;
    }
    return false;
}

void Server::beginAcceptingConnections() {
    while (!stopWebServer_) {
        int fd = ::accept4(listenfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            break;  // a failed accept ends the loop (and stopWebServer's shutdown makes it fail)
        }
        socketfd_ = fd;
        ++accepted_;
        if (!stopWebServer_) handleWebRequest();
        // Nothing keeps the connection after its handling: it is closed, not leaked.
        ::close(fd);
    }
    serverStarted_ = false;
}

void Server::stopWebServer() {
    std::lock_guard lock(mutex_);
    stopWebServer_ = true;
    // The accept loop would wait for one more connection; shutting the socket down wakes it now.
    if (listenfd_ >= 0) ::shutdown(listenfd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenfd_ >= 0) ::close(listenfd_);
    listenfd_ = -1;
    serverStarted_ = false;
}

void Server::handleWebRequest() {}

std::optional<std::string> Server::localAddressForInterface(const std::string& interfaceName) {
    return MyHttpServer::localAddressForInterface(interfaceName);
}

std::optional<std::string> Server::localWiFiIPAddress() { return localAddressForInterface("en0"); }
