// HttpServer: the embedded HTTP/1.1 server kit the system's servers stand on (the desktop-transfer
// server, the party server). It owns the listening socket, the connections, the parsing of request
// lines and headers (Boost.Beast's parser) and the writing of responses; what a request means is
// decided by an HttpConnection subclass, made by the server for every accepted TCP connection.
//
// Threads: start() opens the listening socket on the calling thread (so a bind failure is
// reported there) and then runs every socket of the server on one thread of its own, the server
// thread. Every HttpConnection hook, and the destruction of every connection object, happens on
// that thread, one at a time across all connections, so a subclass needs no lock for its own
// state or for state it shares only with other connections of the same server. stop() may be
// called from any thread except the server thread (it joins it): it closes the listening socket
// and every open connection, waits until every connection object is gone, and unpublishes the
// service. The settings are read by start(): change them while the server is stopped.
//
// Requests: one at a time per connection, keep-alive as the client asks. A body needs a
// Content-Length (a chunked body is answered 411 and the connection closed). The hooks run in
// this order for each request: supportsMethod (false: 405), prepareForBodyWithSize (only for a
// request with a body; a response from it refuses the body), then "100 Continue" when the client
// asked for it, processBodyData for each piece in order, httpResponseForMethod once the whole body
// has arrived (none: 404). A refused or failed request whose body was not read closes the
// connection after the response, so the unread bytes can never be taken for a request.
//
// Caps (each a setting): open connections, open connections per peer address (one more gets a
// 503 and is closed), request header size (431), body size (413), the header time (the
// connection is closed when it runs out): a new connection's first request must be whole that long
// after the connection opened, and a later request's header that long after its first byte; and
// idle time: a connection that sends nothing for that long while the server waits for it is
// closed, and its connection object learns of it through connectionDidDie(). A share of the
// connections (a quarter of the cap unless set) is kept for peers that have none open, so one
// peer holding many slow connections never shuts the others out. When every connection is taken,
// a newcomer within its peer's cap takes the place of the connection that has waited longest for
// a request and has none arrived unread (closed without an answer), or else of the request whose
// body is furthest behind the least rate, by more than kBehindSlackSec (closed the same way);
// only when neither is there does it get the 503: slow connections and trickles from many
// addresses, opened again the moment they are cut, cannot keep the server from the clients that
// talk. A peer that lately held a place without talking (a body behind the least rate, or a
// request not whole in the header time) takes no one's place for a minute. A body must keep coming at the least rate (minBodyBytesPerSec()): it may fall behind
// by minBodyRateWindowSec() at most, bytes ahead of the rate counting for that long at most, or
// the connection is closed as an idle one is; a trickle far below any real peer's rate (a few
// bytes every little while, each resetting the idle time) cannot hold a place for long, and
// while it lasts it is not counted among the peers with a request under way once it has fallen
// behind (numberOfPeersWithRequestsUnderWay).
// A refused request whose body is on its way is answered and the rest of the body read
// and dropped (up to kRefusedBodyDrainBytes), so the client reads the refusal rather than a reset.
//
// Slow work: a response made with HttpResponse::later() is made by its work on the server's worker
// threads (one unless set: works then run one at a time, in the order asked), while the server
// thread goes on serving every other connection. The connection waits: no other hook of it runs
// until its work has answered, and its work may use the connection's own state; state shared
// with other connections needs a lock there (and, with several worker threads, with the other
// works). stop() waits for the works under way; works asked for and not yet begun are not run
// (their connections are closed unanswered).
//
// Publication: with a service type set, start() publishes the server in the process's service
// directory (ServiceDirectory::shared(); an empty name publishes under the machine's host name,
// renamed on a collision) and stop() withdraws it. The directory reports on the run loop of the
// thread that called start(), which must serve its run loop; call stop() on that thread too.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/HttpConnection.h"
#include "platform/net/ServiceDirectory.h"

namespace platform::net {

class HttpServer {
public:
    using PublishHandler = ServiceDirectory::PublishHandler;
    using ConnectionFactory = std::function<std::unique_ptr<HttpConnection>()>;

    static constexpr size_t kDefaultMaxConnections = 64;
    static constexpr size_t kDefaultMaxHeaderBytes = 16 * 1024;
    static constexpr double kDefaultIdleTimeoutSec = 60.0;
    // Enough for a browser's parallel connections to one host.
    static constexpr size_t kDefaultMaxConnectionsPerPeer = 8;
    static constexpr double kDefaultHeaderTimeoutSec = 10.0;
    // A song over the slowest Wi-Fi still comes at hundreds of KB a second; a body slower than
    // this over 10 s is a peer holding a place.
    static constexpr uint64_t kDefaultMinBodyBytesPerSec = 16 * 1024;
    static constexpr double kDefaultMinBodyRateWindowSec = 10.0;
    // The most of a refused body read and dropped before the connection is closed anyway.
    static constexpr uint64_t kRefusedBodyDrainBytes = 256ull * 1024 * 1024;

    HttpServer();
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The connection class: each accepted TCP connection gets a new T. Default: HttpConnection.
    template <class T>
    void setConnectionClass() {
        factory_ = [] { return std::unique_ptr<HttpConnection>(new T()); };
    }
    void setConnectionFactory(ConnectionFactory f) { factory_ = std::move(f); }

    // Port to listen on; 0 takes any free port (port() tells which after start()).
    void setPort(uint16_t port) { port_ = port; }
    uint16_t port() const { return port_; }
    // Address to listen on: "" listens on every interface (IPv4 and IPv6); else a numeric address
    // such as "127.0.0.1".
    void setInterface(std::string address) { interface_ = std::move(address); }
    const std::string& interface() const { return interface_; }
    // The folder the default GET handler serves files from (a path or a "file://" URL).
    void setDocumentRoot(std::string root);
    const std::string& documentRoot() const { return documentRoot_; }

    void setDomain(std::string v) { domain_ = std::move(v); }
    const std::string& domain() const { return domain_; }
    void setType(std::string v) { type_ = std::move(v); }
    const std::string& type() const { return type_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::string& name() const { return name_; }
    // Told whether the publication succeeded (and under which name); on start()'s thread.
    void setPublishHandler(PublishHandler h) { publishHandler_ = std::move(h); }
    // Whether the service is published now.
    bool isPublished() const { return published_; }

    void setMaxConnections(size_t n) { maxConnections_ = n; }
    size_t maxConnections() const { return maxConnections_; }
    void setMaxHeaderBytes(size_t n) { maxHeaderBytes_ = n; }
    size_t maxHeaderBytes() const { return maxHeaderBytes_; }
    void setMaxBodyBytes(uint64_t n) { maxBodyBytes_ = n; }
    uint64_t maxBodyBytes() const { return maxBodyBytes_; }
    void setIdleTimeoutSec(double s) { idleTimeoutSec_ = s; }
    double idleTimeoutSec() const { return idleTimeoutSec_; }
    void setMaxConnectionsPerPeer(size_t n) { maxConnectionsPerPeer_ = n; }
    size_t maxConnectionsPerPeer() const { return maxConnectionsPerPeer_; }
    // Connections kept for peers with none open; SIZE_MAX: a quarter of maxConnections().
    void setConnectionsKeptForNewPeers(size_t n) { keptForNewPeers_ = n; }
    size_t connectionsKeptForNewPeers() const {
        return keptForNewPeers_ == SIZE_MAX ? maxConnections_ / 4 : std::min(keptForNewPeers_, maxConnections_);
    }
    // The least rate of a request body (bytes a second) and how far behind it a body may fall
    // (seconds; see above); 0 for either: no least rate.
    void setMinBodyRate(uint64_t bytesPerSec, double windowSec) {
        minBodyBytesPerSec_ = bytesPerSec;
        minBodyRateWindowSec_ = windowSec;
    }
    uint64_t minBodyBytesPerSec() const { return minBodyBytesPerSec_; }
    double minBodyRateWindowSec() const { return minBodyRateWindowSec_; }
    // The time from a request's first byte to the end of its header, and from a connection's
    // opening to the end of its first request's header (0: only the idle time).
    void setHeaderTimeoutSec(double s) { headerTimeoutSec_ = s; }
    double headerTimeoutSec() const { return headerTimeoutSec_; }

    // Threads that run late responses' works (at least one).
    void setLateWorkThreads(size_t n) { lateWorkThreads_ = std::max<size_t>(n, 1); }
    size_t lateWorkThreads() const { return lateWorkThreads_; }

    // Opens the listening socket and starts serving. False with a description in *error (when
    // given) when the socket cannot be opened or the server already runs.
    bool start(std::string* error = nullptr);
    // Closes everything (see above). Nothing when stopped.
    void stop();
    bool isRunning() const { return running_.load(); }
    // The connections open now, any thread.
    size_t numberOfHTTPConnections() const { return openConnections_.load(); }
    // The connections whose request has arrived and is not yet answered (read, its body being
    // read, or being answered), any thread: those open and silent are not among them.
    size_t numberOfRequestsUnderWay() const { return requestsUnderWay_.load(); }
    // The peer addresses with a request under way that keeps up, any thread: a peer's several
    // requests count once, and a request whose body has fallen behind the least rate by more
    // than kBehindSlackSec (a trickle, from then until it is cut) counts for no one. A few
    // addresses' trickles, cut and opened again, hold no more than a place each, and only while
    // each is new.
    size_t numberOfPeersWithRequestsUnderWay() const;
    static constexpr double kBehindSlackSec = 3.0;

private:
    struct Impl;
    friend struct Impl;
    friend struct HttpSession;

    ConnectionFactory factory_;
    uint16_t port_ = 0;
    std::string interface_;
    std::string documentRoot_;
    std::string domain_ = "local.", type_, name_;
    size_t maxConnections_ = kDefaultMaxConnections;
    size_t maxHeaderBytes_ = kDefaultMaxHeaderBytes;
    uint64_t maxBodyBytes_ = UINT64_MAX;
    double idleTimeoutSec_ = kDefaultIdleTimeoutSec;
    size_t maxConnectionsPerPeer_ = kDefaultMaxConnectionsPerPeer;
    size_t keptForNewPeers_ = SIZE_MAX;
    double headerTimeoutSec_ = kDefaultHeaderTimeoutSec;
    uint64_t minBodyBytesPerSec_ = kDefaultMinBodyBytesPerSec;
    double minBodyRateWindowSec_ = kDefaultMinBodyRateWindowSec;
    size_t lateWorkThreads_ = 1;

    std::mutex lifecycle_;  // start/stop
    std::atomic<bool> running_{false};
    std::atomic<size_t> openConnections_{0};
    std::atomic<size_t> requestsUnderWay_{0};
    // Requests under way: their peer, and until when each counts (see
    // numberOfPeersWithRequestsUnderWay); kept here, not in Impl, as late works ask after the
    // server thread has ended.
    struct UnderWay {
        std::string peer;
        std::chrono::steady_clock::time_point countsUntil;
    };
    mutable std::mutex underWayLock_;
    std::map<const void*, UnderWay> underWay_;  // underWayLock_
    void noteUnderWay(const void* request, const std::string& peer, std::chrono::steady_clock::time_point countsUntil);
    void dropUnderWay(const void* request);
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    PublishHandler publishHandler_;
    ServiceOperationPtr publication_;
    bool published_ = false;
};

}  // namespace platform::net
