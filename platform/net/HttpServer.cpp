#include "platform/net/HttpServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"

namespace platform::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "quorvane";
    return buf;
}

bool isParseError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Room of a connection's read buffer.
constexpr size_t kReadBufferBytes = 64 * 1024;

// How long a refused connection's unread bytes are waited for before it is closed anyway.
constexpr auto kDrainTimeout = std::chrono::seconds(5);
// ... and how long it may stay silent before that.
constexpr auto kDrainQuiet = std::chrono::milliseconds(500);
// A refused body of known length is read to its end within these bounds (a client on a busy
// network may pause a while).
constexpr auto kBodyDrainTimeout = std::chrono::seconds(120);
constexpr auto kBodyDrainQuiet = std::chrono::seconds(3);

}  // namespace

// --- HttpRequest / HttpResponse ----------------------------------------------------------------

std::string HttpRequest::header(std::string_view name) const {
    auto it = headers.find(asciiLowercase(name));
    return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> HttpRequest::headerParameter(std::string_view value, std::string_view name) {
    std::string want = asciiLowercase(name);
    size_t i = value.find(';');
    while (i != std::string_view::npos) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        size_t eq = value.find('=', i);
        if (eq == std::string_view::npos) return std::nullopt;
        std::string key = asciiLowercase(value.substr(i, eq - i));
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        size_t v = eq + 1;
        std::string out;
        size_t next;
        if (v < value.size() && value[v] == '"') {
            size_t close = value.find('"', v + 1);
            if (close == std::string_view::npos) close = value.size();
            out = std::string(value.substr(v + 1, close - v - 1));
            next = value.find(';', close);
        } else {
            next = value.find(';', v);
            out = std::string(value.substr(v, (next == std::string_view::npos ? value.size() : next) - v));
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        }
        if (key == want) return out;
        i = next;
    }
    return std::nullopt;
}

const char* HttpResponse::reasonPhrase(int status) {
    auto s = http::obsolete_reason(http::int_to_status(unsigned(status)));
    static thread_local std::string keep;
    keep.assign(s.data(), s.size());
    return keep.c_str();
}

// --- HttpConnection defaults -----------------------------------------------------------------------

bool HttpConnection::supportsMethod(const std::string& method, const std::string&) {
    return method == "GET" || method == "HEAD";
}

HttpResponsePtr HttpConnection::prepareForBodyWithSize(uint64_t) { return nullptr; }

void HttpConnection::processBodyData(const uint8_t*, size_t) {}

HttpResponsePtr HttpConnection::httpResponseForMethod(const std::string& method, const std::string&) {
    if (method != "GET" && method != "HEAD") return nullptr;
    const std::string& root = server().documentRoot();
    const std::string& path = request_.path;
    if (root.empty() || path.size() < 2 || path[0] != '/') return nullptr;
    std::string name = path.substr(1);
    if (name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return nullptr;
    std::string full = root + "/" + name;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return HttpResponse::file(full);
}

// --- Sessions ----------------------------------------------------------------------------------------

struct HttpSession;

struct HttpServer::Impl {
    explicit Impl(HttpServer& o)
        : owner(o), acceptor(io), work(asio::make_work_guard(io)), worker(o.lateWorkThreads()) {}
    HttpServer& owner;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::set<HttpSession*> sessions;  // server thread only
    // Runs the works of late responses (see HttpServer.h).
    asio::thread_pool worker;
    // Set by stop(): works not yet begun are not run.
    std::atomic<bool> abandonWorks{false};
    std::map<std::string, size_t> openPerPeer;  // counted connections by peer address; server thread only
    // Peers that lately held a place without talking (a body behind the least rate, a request
    // not sent or its header not whole in time), and until when that is remembered: they take no
    // one's place, so that trickles cut and opened again at once cannot take each other's places
    // as fast as they come. Server thread only.
    std::map<std::string, std::chrono::steady_clock::time_point> slowPeers;
    void noteSlowPeer(const std::string& peer) {
        const auto now = std::chrono::steady_clock::now();
        if (slowPeers.size() >= kMaxSlowPeers)
            std::erase_if(slowPeers, [&](const auto& entry) { return entry.second <= now; });
        if (slowPeers.size() < kMaxSlowPeers) slowPeers[peer] = now + kSlowPeerMemory;
    }
    bool isSlowPeer(const std::string& peer) const {
        auto it = slowPeers.find(peer);
        return it != slowPeers.end() && it->second > std::chrono::steady_clock::now();
    }
    static constexpr auto kSlowPeerMemory = std::chrono::seconds(60);
    static constexpr size_t kMaxSlowPeers = 4096;
    bool stopping = false;            // server thread only
    static asio::awaitable<void> acceptLoop(Impl* impl, HttpServer* server, std::atomic<size_t>* open);
};

struct HttpSession : std::enable_shared_from_this<HttpSession> {
    HttpSession(HttpServer::Impl& i, tcp::socket s, bool counted, std::string peer)
        : impl(i), server(i.owner), stream(std::move(s)), counted(counted), peer(std::move(peer)) {}

    HttpServer::Impl& impl;
    HttpServer& server;
    beast::tcp_stream stream;
    bool counted;
    std::string peer;  // the peer's address, as counted in openPerPeer
    std::unique_ptr<HttpConnection> conn;
    beast::flat_buffer buffer;
    std::vector<uint8_t> piece = std::vector<uint8_t>(HttpConnection::kMaxBodyPiece);
    bool inRequest = false;  // a request was parsed and not yet answered
    bool underWay = false;   // counted in the server's requests under way
    // Since when the server waits for a request on this connection; none while one is under way.
    std::optional<std::chrono::steady_clock::time_point> waitingSince;
    // While a body is read at the least rate: until when it counts as keeping up (it is behind
    // the rate by more than the slack after that).
    std::optional<std::chrono::steady_clock::time_point> keepsUpUntil;

    void setUnderWay(bool on) {
        if (on == underWay) return;
        underWay = on;
        if (on) {
            server.requestsUnderWay_.fetch_add(1);
            server.noteUnderWay(this, peer, std::chrono::steady_clock::time_point::max());
        } else {
            server.requestsUnderWay_.fetch_sub(1);
            server.dropUnderWay(this);
        }
    }

    // Takes this connection out of the counts of open connections.
    void uncount() {
        if (!counted) return;
        counted = false;
        server.openConnections_.fetch_sub(1);
        auto it = impl.openPerPeer.find(peer);
        if (it != impl.openPerPeer.end() && --it->second == 0) impl.openPerPeer.erase(it);
    }

    // Gives this connection's place to a newcomer at once and closes it (its coroutine ends when
    // its read fails).
    void giveUpPlace() {
        uncount();
        close();
    }

    void armTimer() {
        double s = server.idleTimeoutSec();
        if (s > 0) stream.expires_after(std::chrono::microseconds(int64_t(s * 1e6)));
        else stream.expires_never();
    }

    // Reading a body: the idle time, and the time by which the body must have caught up with the
    // least rate (see serve()).
    void armBodyTimer(std::chrono::steady_clock::time_point windowEnd) {
        double s = server.idleTimeoutSec();
        auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> until;
        if (s > 0) until = now + std::chrono::microseconds(int64_t(s * 1e6));
        if (windowEnd != std::chrono::steady_clock::time_point::max() && (!until || windowEnd < *until)) until = windowEnd;
        if (until) stream.expires_at(*until);
        else stream.expires_never();
    }

    // The response's work, run on the worker thread; the coroutine waits on the server thread.
    asio::awaitable<HttpResponsePtr> made(std::function<HttpResponsePtr()> work) {
        auto done = std::make_shared<asio::steady_timer>(impl.io, asio::steady_timer::time_point::max());
        auto result = std::make_shared<HttpResponsePtr>();
        asio::post(impl.worker, [done, result, work = std::move(work), io = &impl.io, impl = &impl]() mutable {
            try {
                // A stopping server closes every connection: a work that has not begun is not
                // begun (stop() would wait for each, an upload's install and all).
                *result = impl->abandonWorks ? HttpResponse::data("The server is stopping\n", 503) : work();
            } catch (const std::exception& e) {
                QV_WARN("HTTP response failed: %s", e.what());
                *result = HttpResponse::data("The request could not be served\n", 500);
            }
            work = nullptr;  // what it holds goes on this thread, before the answer is sent
            asio::post(*io, [done] { done->cancel(); });
        });
        beast::error_code ec;
        co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return std::move(*result);
    }

    // A request's header must be whole this long after its first byte (and within the idle time).
    void armHeaderTimer() {
        double idle = server.idleTimeoutSec(), header = server.headerTimeoutSec();
        double s = idle > 0 && header > 0 ? std::min(idle, header) : std::max(idle, header);
        if (s > 0) stream.expires_after(std::chrono::microseconds(int64_t(s * 1e6)));
        else stream.expires_never();
    }

    // Bytes have arrived on the socket that the server has not read yet.
    bool hasUnreadBytes() {
        beast::error_code ec;
        return stream.socket().available(ec) > 0 && !ec;
    }

    void close() {
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream.socket().close(ec);
    }

    static asio::awaitable<void> run(std::shared_ptr<HttpSession> self) {
        self->impl.sessions.insert(self.get());
        if (self->impl.stopping) self->close();
        try {
            if (self->counted) co_await self->serve();
            else co_await self->refuse(HttpResponse::data("Too many connections\n", 503));
        } catch (const std::exception& e) {
            QV_WARN("HTTP connection ended by an error: %s", e.what());
        }
        if (self->inRequest && self->conn) self->conn->connectionDidDie();
        self->close();
        self->impl.sessions.erase(self.get());
        self->conn.reset();
        self->setUnderWay(false);
        self->uncount();
    }

    // Sends a response and closes, after reading what the client still sends, so that it reads
    // the response rather than a reset: the rest of a body of known length (`unreadBody` bytes, of
    // which the read buffer may hold some) up to kRefusedBodyDrainBytes while it keeps coming,
    // otherwise a little while.
    asio::awaitable<void> refuse(HttpResponsePtr response, bool head = false, uint64_t unreadBody = 0) {
        co_await send(std::move(response), head, false);
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        uint64_t want = std::min<uint64_t>(unreadBody, HttpServer::kRefusedBodyDrainBytes);
        uint64_t got = std::min<uint64_t>(buffer.size(), want);
        buffer.consume(buffer.size());
        std::vector<uint8_t> scratch(HttpConnection::kMaxBodyPiece);
        auto start = std::chrono::steady_clock::now();
        auto until = start + (want > 0 ? kBodyDrainTimeout : kDrainTimeout);
        while (!ec && std::chrono::steady_clock::now() < until && (want == 0 || got < want)) {
            stream.expires_after(want > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(kBodyDrainQuiet) : kDrainQuiet);
            size_t n = co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
            got += n;
        }
    }

    asio::awaitable<bool> send(HttpResponsePtr r, bool head, bool keepAlive) {
        FILE* file = nullptr;
        uint64_t length = r->sharedBody ? r->sharedBody->size() : r->body.size();
        if (!r->filePath.empty()) {
            file = std::fopen(r->filePath.c_str(), "rb");
            struct stat st {};
            if (!file || ::fstat(fileno(file), &st) != 0) {
                if (file) std::fclose(file);
                file = nullptr;
                r = HttpResponse::data("Not Found\n", 404);
                length = r->body.size();
            } else {
                length = uint64_t(st.st_size);
            }
        }
        std::string head_ = "HTTP/1.1 " + std::to_string(r->status) + " " + HttpResponse::reasonPhrase(r->status) + "\r\n";
        for (const auto& [k, v] : r->headers) head_ += k + ": " + v + "\r\n";
        head_ += "Content-Length: " + std::to_string(length) + "\r\n";
        if (!keepAlive) head_ += "Connection: close\r\n";
        head_ += "\r\n";
        beast::error_code ec;
        armTimer();
        // The body goes out from where it lies (a large reply is not copied once more).
        const std::string_view body = head || file ? std::string_view() : r->sharedBody ? std::string_view(*r->sharedBody) : std::string_view(r->body);
        const std::array<asio::const_buffer, 2> whole{asio::buffer(head_), asio::buffer(body)};
        co_await asio::async_write(stream, whole, asio::redirect_error(asio::use_awaitable, ec));
        if (file) {
            while (!ec && !head) {
                size_t n = std::fread(piece.data(), 1, piece.size(), file);
                if (n == 0) break;
                armTimer();
                co_await asio::async_write(stream, asio::buffer(piece.data(), n),
                                           asio::redirect_error(asio::use_awaitable, ec));
            }
            std::fclose(file);
        }
        co_return !ec;
    }

    asio::awaitable<void> serve() {
        // Beast reads as much as the buffer has room for; a small buffer would mean a system call
        // (and a timer reset) for every few hundred bytes of a large upload.
        buffer.reserve(kReadBufferBytes);
        conn = server.factory_ ? server.factory_() : std::make_unique<HttpConnection>();
        conn->server_ = &server;
        beast::error_code ec;
        auto remote = stream.socket().remote_endpoint(ec);
        if (!ec) conn->remoteAddress_ = remote.address().to_string();

        for (bool first = true;; first = false) {
            setUnderWay(false);
            waitingSince = std::chrono::steady_clock::now();
            http::request_parser<http::buffer_body> parser;
            parser.header_limit(uint32_t(std::min<size_t>(server.maxHeaderBytes(), UINT32_MAX)));
            parser.body_limit(UINT64_MAX);  // the server checks its own cap
            // A new connection's first request must be whole within the header time of the
            // opening, so a connection that never talks, or talks a byte at a time, cannot hold
            // its place for long. Waiting for a later request is idle time; once it begins, its
            // header has the header time of its own.
            if (first) armHeaderTimer();
            if (buffer.size() == 0) {
                if (!first) armTimer();
                size_t n = co_await stream.async_read_some(buffer.prepare(kReadBufferBytes),
                                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec) {
                    if (first && ec == beast::error::timeout) impl.noteSlowPeer(peer);  // never talked
                    co_return;
                }
                buffer.commit(n);
            }
            if (!first) armHeaderTimer();
            co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == beast::error::timeout) impl.noteSlowPeer(peer);  // its header trickled
            if (ec) {
                if (ec == http::error::header_limit) co_await refuse(HttpResponse::data("Request header too large\n", 431));
                else if (isParseError(ec)) {
                    QV_DEBUG("HTTP request refused: %s", ec.message().c_str());
                    co_await refuse(HttpResponse::data("Bad request\n", 400));
                }
                co_return;
            }
            waitingSince.reset();
            setUnderWay(true);
            auto& msg = parser.get();
            HttpRequest& req = conn->request_;
            req = HttpRequest{};
            req.method = std::string(msg.method_string());
            req.uri = std::string(msg.target());
            req.path = req.uri.substr(0, req.uri.find('?'));
            req.version = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
            for (const auto& f : msg) {
                std::string key = asciiLowercase(std::string(f.name_string()));
                auto [it, fresh] = req.headers.emplace(key, std::string(f.value()));
                if (!fresh) it->second += ", " + std::string(f.value());
            }
            bool head = req.method == "HEAD";
            uint64_t length = parser.content_length().value_or(0);
            conn->requestContentLength_ = length;
            bool keepAlive = parser.keep_alive();
            // The body bytes a refusal leaves unread.
            const uint64_t unread = length;
            if (parser.chunked()) {
                co_await refuse(HttpResponse::data("A body needs a Content-Length\n", 411), head);
                co_return;
            }
            if (!conn->supportsMethod(req.method, req.path)) {
                auto r = HttpResponse::data("Method Not Allowed\n", 405);
                if (length > 0) {
                    co_await refuse(std::move(r), head, unread);
                    co_return;
                }
                if (!co_await send(std::move(r), head, keepAlive) || !keepAlive) co_return;
                continue;
            }
            if (length > server.maxBodyBytes()) {
                co_await refuse(HttpResponse::data("Request body too large\n", 413), head, unread);
                co_return;
            }
            inRequest = true;
            if (length > 0) {
                if (auto refusal = conn->prepareForBodyWithSize(length)) {
                    inRequest = false;
                    co_await refuse(std::move(refusal), head, unread);
                    co_return;
                }
                if (beast::iequals(msg[http::field::expect], "100-continue")) {
                    static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
                    armTimer();
                    co_await asio::async_write(stream, asio::buffer(cont), asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) co_return;
                }
                // The body may fall behind the least rate by the window's time at most; bytes
                // ahead of it count for a window's time at most, so a burst does not pay for a
                // trickle after it. The idle time alone is reset by any byte.
                using Clock = std::chrono::steady_clock;
                const double window = server.minBodyRateWindowSec(), rate = double(server.minBodyBytesPerSec());
                const bool paced = window > 0 && rate > 0;
                const auto windowTime = std::chrono::microseconds(int64_t(window * 1e6));
                auto windowEnd = paced ? Clock::now() + windowTime : Clock::time_point::max();
                // The body has paid for its time up to windowEnd less the window; once it is
                // behind that by the slack it no longer counts as a peer's request.
                const auto slack = std::chrono::microseconds(int64_t(HttpServer::kBehindSlackSec * 1e6));
                auto noteRate = [&] {
                    if (!paced) return;
                    keepsUpUntil = windowEnd - windowTime + slack;
                    server.noteUnderWay(this, peer, *keepsUpUntil);
                };
                noteRate();
                while (!parser.is_done()) {
                    msg.body().data = piece.data();
                    msg.body().size = piece.size();
                    msg.body().more = true;
                    armBodyTimer(windowEnd);
                    // Each piece is handed on as it arrives (not once a whole piece is in), so
                    // the connection sees the start of a body that stops early, and its progress.
                    co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
                    if (ec == http::error::need_buffer) ec = {};
                    size_t got = piece.size() - msg.body().size;
                    if (got > 0) conn->processBodyData(piece.data(), got);
                    if (ec) {  // the peer went, or idled or trickled, mid-body
                        conn->cutOffAsTooSlow_ = ec == beast::error::timeout;
                        if (ec == beast::error::timeout && Clock::now() >= windowEnd) impl.noteSlowPeer(peer);
                        if (ec == beast::error::timeout && Clock::now() >= windowEnd)
                            QV_WARN("HTTP request from %s closed: its body came slower than %llu bytes a second", peer.c_str(),
                                    static_cast<unsigned long long>(server.minBodyBytesPerSec()));
                        co_return;
                    }
                    if (paced) {
                        windowEnd = std::min(windowEnd + std::chrono::microseconds(int64_t(double(got) / rate * 1e6)),
                                             Clock::now() + windowTime);
                        noteRate();
                    }
                }
                // Its answer may take a while (a late work): it counts meanwhile.
                keepsUpUntil.reset();
                if (paced) server.noteUnderWay(this, peer, Clock::time_point::max());
            }
            auto response = conn->httpResponseForMethod(req.method, req.uri);
            if (response && response->work) response = co_await made(std::move(response->work));
            inRequest = false;
            if (!response) response = HttpResponse::data("Not Found\n", 404);
            if (!co_await send(std::move(response), head, keepAlive) || !keepAlive) co_return;
        }
    }
};

// --- HttpServer ----------------------------------------------------------------------------------------

asio::awaitable<void> HttpServer::Impl::acceptLoop(Impl* impl, HttpServer* server, std::atomic<size_t>* open) {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket = co_await impl->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!impl->acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
            // Out of descriptors or a connection that died in the backlog: try again shortly.
            asio::steady_timer pause(impl->io, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        beast::error_code peerError;
        auto remote = socket.remote_endpoint(peerError);
        std::string peer = peerError ? std::string() : remote.address().to_string();
        auto mine = impl->openPerPeer.find(peer);
        size_t peerOpen = mine == impl->openPerPeer.end() ? 0 : mine->second;
        size_t now = open->load(), cap = server->maxConnections();
        // A peer that already has a connection may not take the share kept for the others.
        bool counted = now < cap && peerOpen < server->maxConnectionsPerPeer() &&
                       (peerOpen == 0 || now + server->connectionsKeptForNewPeers() < cap);
        // Every place taken: a newcomer within its peer's cap takes the place of the connection
        // that has waited longest for a request (one that talks sends its request at once),
        // unless its peer has lately trickled.
        if (!counted && now >= cap && peerOpen < server->maxConnectionsPerPeer() && !impl->stopping && !impl->isSlowPeer(peer)) {
            // Not one whose request has arrived and waits to be read: newcomers accepted faster
            // than the server reads would otherwise close a talking client before its request is
            // read.
            const auto now = std::chrono::steady_clock::now();
            HttpSession* longest = nullptr;
            for (HttpSession* s : impl->sessions)
                if (s->counted && s->waitingSince && !s->hasUnreadBytes() &&
                    (!longest || *s->waitingSince < *longest->waitingSince))
                    longest = s;
            if (longest) {
                QV_DEBUG("HTTP connection from %s closed while waiting for its request: a newcomer takes its place",
                         longest->peer.c_str());
                longest->giveUpPlace();
                counted = true;
            } else {
                // Else the place of the body furthest behind the least rate, when one is behind
                // by more than the slack: such a trickle is cut when its window ends anyway, and
                // trickles opened again the moment they are cut would otherwise hold every place
                // from the peers that talk.
                HttpSession* slowest = nullptr;
                for (HttpSession* s : impl->sessions)
                    if (s->counted && s->keepsUpUntil && *s->keepsUpUntil < now &&
                        (!slowest || *s->keepsUpUntil < *slowest->keepsUpUntil))
                        slowest = s;
                if (slowest) {
                    QV_WARN("HTTP request from %s closed: its body fell behind %llu bytes a second, and a newcomer takes its place",
                            slowest->peer.c_str(), static_cast<unsigned long long>(server->minBodyBytesPerSec()));
                    impl->noteSlowPeer(slowest->peer);
                    slowest->giveUpPlace();
                    counted = true;
                }
            }
        }
        if (counted) {
            open->fetch_add(1);
            ++impl->openPerPeer[peer];
        }
        // A flood beyond the cap is not even answered: each refusal holds a socket for a while.
        if (!counted && impl->sessions.size() >= 2 * server->maxConnections()) {
            beast::error_code ignored;
            socket.close(ignored);
            continue;
        }
        auto session = std::make_shared<HttpSession>(*impl, std::move(socket), counted, std::move(peer));
        asio::co_spawn(impl->io, HttpSession::run(session), asio::detached);
    }
}

void HttpServer::noteUnderWay(const void* request, const std::string& peer, std::chrono::steady_clock::time_point until) {
    std::lock_guard lock(underWayLock_);
    auto& entry = underWay_[request];
    if (entry.peer != peer) entry.peer = peer;
    entry.countsUntil = until;
}

void HttpServer::dropUnderWay(const void* request) {
    std::lock_guard lock(underWayLock_);
    underWay_.erase(request);
}

size_t HttpServer::numberOfPeersWithRequestsUnderWay() const {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(underWayLock_);
    std::set<std::string_view> peers;
    for (const auto& [request, u] : underWay_)
        if (u.countsUntil > now) peers.insert(u.peer);
    return peers.size();
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { stop(); }

void HttpServer::setDocumentRoot(std::string root) {
    if (root.rfind("file://", 0) == 0) root.erase(0, 7);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    documentRoot_ = std::move(root);
}

bool HttpServer::start(std::string* error) {
    std::lock_guard lock(lifecycle_);
    auto fail = [&](const std::string& why) {
        QV_WARN("Failed to start HTTP Server: %s", why.c_str());
        if (error) *error = why;
        impl_.reset();
        return false;
    };
    if (running_) {
        if (error) *error = "the server is already running";
        return false;
    }
    impl_ = std::make_unique<Impl>(*this);
    beast::error_code ec;
    tcp::endpoint ep;
    if (interface_.empty()) {
        ep = tcp::endpoint(tcp::v6(), port_);
        impl_->acceptor.open(ep.protocol(), ec);
        if (!ec) impl_->acceptor.set_option(asio::ip::v6_only(false), ec);
        if (ec) {  // no IPv6 on this machine
            ec = {};
            ep = tcp::endpoint(tcp::v4(), port_);
            impl_->acceptor.open(ep.protocol(), ec);
        }
    } else {
        auto address = asio::ip::make_address(interface_, ec);
        if (ec) return fail("not a numeric address: " + interface_);
        ep = tcp::endpoint(address, port_);
        impl_->acceptor.open(ep.protocol(), ec);
    }
    if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(ep, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(ec.message());
    port_ = impl_->acceptor.local_endpoint().port();

    asio::co_spawn(impl_->io, Impl::acceptLoop(impl_.get(), this, &openConnections_), asio::detached);
    running_ = true;
    thread_ = std::thread([impl = impl_.get()] { impl->io.run(); });

    if (!type_.empty()) {
        ServiceRecord record;
        record.name = name_.empty() ? hostName() : name_;
        record.type = type_;
        record.domain = domain_;
        record.port = port_;
        // A server bound to one address is reachable only there (the loopback registry hands
        // the host to peers; Avahi publishes the machine's own addresses and ignores it).
        if (!interface_.empty() && interface_ != "0.0.0.0" && interface_ != "::") record.host = interface_;
        publication_ = ServiceDirectory::shared()->publish(record, true, [this](const ServiceRecord& r, const NetError* e) {
            published_ = e == nullptr;
            if (e) QV_WARN("The HTTP server could not be published: %s", e->description.c_str());
            if (publishHandler_) publishHandler_(r, e);
        });
    }
    return true;
}

void HttpServer::stop() {
    std::lock_guard lock(lifecycle_);
    if (!running_) return;
    if (publication_) publication_->stop();
    publication_.reset();
    published_ = false;
    Impl* impl = impl_.get();
    impl->abandonWorks = true;
    asio::post(impl->io, [impl] {
        beast::error_code ec;
        impl->acceptor.close(ec);
        impl->stopping = true;
        for (HttpSession* s : impl->sessions) s->close();
        impl->work.reset();
    });
    if (thread_.joinable()) thread_.join();
    impl_.reset();
    running_ = false;
}

}  // namespace platform::net
