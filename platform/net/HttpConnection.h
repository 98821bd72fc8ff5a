// HttpConnection: one accepted TCP connection of an HttpServer, and the hooks through which a
// server decides what its requests mean. Subclass it and override the hooks; the server makes one
// object per connection (HttpServer::setConnectionClass) and destroys it when the connection
// closes. Every hook runs on the server thread (see HttpServer.h).
//
// The request being served (method, target, headers, declared body length) is readable from the
// hooks through request(); it stays valid until the next request on this connection begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/HttpResponse.h"

namespace platform::net {

class HttpServer;

struct HttpRequest {
    std::string method;  // as sent ("GET", "POST")
    std::string uri;     // the request target as sent, query included
    std::string path;    // the target up to "?"
    std::string version = "HTTP/1.1";
    // Header fields by lower-cased name; repeated fields are joined with ", ".
    std::map<std::string, std::string> headers;

    // The value of a header field ("" when absent); the name in any case.
    std::string header(std::string_view name) const;
    // A parameter of a header value such as Content-Type's "boundary" (quotes removed); none when
    // absent. Parameter names match in any case.
    static std::optional<std::string> headerParameter(std::string_view value, std::string_view name);
    // The longest multipart boundary there is (RFC 2046); a longer one only makes every byte of
    // the body dearer to search.
    static constexpr size_t kMaxMultipartBoundaryLength = 70;
};

class HttpConnection {
public:
    // The kit reads bodies in pieces of at most this many bytes.
    static constexpr size_t kMaxBodyPiece = 32768;

    HttpConnection() = default;
    virtual ~HttpConnection() = default;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // --- Hooks (server thread) -----------------------------------------------------------------
    // Whether the method is served for the path; false answers 405. Default: GET and HEAD.
    virtual bool supportsMethod(const std::string& method, const std::string& path);
    // A request with a body of this many bytes begins (after supportsMethod). Answer a response to
    // refuse the body: it is sent instead of reading the body, and the connection closes.
    virtual HttpResponsePtr prepareForBodyWithSize(uint64_t contentLength);
    // The next piece of the body, in order, at most kMaxBodyPiece bytes; the pieces add up to the
    // declared length before httpResponseForMethod is asked.
    virtual void processBodyData(const uint8_t* data, size_t size);
    // The response to the request, once its whole body has arrived; none answers 404. Default: a
    // GET or HEAD of a regular file directly inside the document root (a path of one component),
    // else none.
    virtual HttpResponsePtr httpResponseForMethod(const std::string& method, const std::string& uri);
    // The connection ended (peer gone, idle, server stopping) while a request was being read: the
    // pending request will never get httpResponseForMethod. Clean up partial work here.
    virtual void connectionDidDie() {}

    // --- What the hooks may read ----------------------------------------------------------------
    HttpServer& server() const { return *server_; }
    const HttpRequest& request() const { return request_; }
    // The declared body length of the request being served; 0 for one without body. A subclass
    // may set it back to 0 once it has dealt with the body.
    uint64_t requestContentLength() const { return requestContentLength_; }
    void setRequestContentLength(uint64_t n) { requestContentLength_ = n; }
    // The peer's numeric address.
    const std::string& remoteAddress() const { return remoteAddress_; }
    // In connectionDidDie(): the body stopped coming (it fell behind the server's least rate or
    // sent nothing for the idle time) and the server closed the connection, rather than the peer.
    bool cutOffAsTooSlow() const { return cutOffAsTooSlow_; }

private:
    friend class HttpServer;
    friend struct HttpSession;
    HttpServer* server_ = nullptr;
    HttpRequest request_;
    uint64_t requestContentLength_ = 0;
    std::string remoteAddress_;
    bool cutOffAsTooSlow_ = false;
};

}  // namespace platform::net
