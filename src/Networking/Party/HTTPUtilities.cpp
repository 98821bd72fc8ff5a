/*
 * Turns party protocol text into values and back, and builds and sends the upload body. The
 * multipart builder lays a request out as pieces, with framing and text in memory and files by
 * path; the length header and the body writer both go through those pieces using the sizes
 * recorded at build time, so they agree unless a file changes. The service helpers reduce a record
 * to its IPv4 addresses, then to an authority string, and compare servers by that string.
 */
#include "Networking/Party/HTTPUtilities.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Strings.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A name or file name inside a quoted header parameter.
std::string quotable(std::string s) {
    // Replaced one for one instead of escaped, so a reader that knows no escapes finds the same
    // closing quote.
    for (auto& c : s)
        if (c == '"' || c == '\r' || c == '\n') c = '_';
    return s;
}

// inet_pton takes four decimal numbers and nothing else, so host names and IPv6 addresses are
// refused.
bool isDottedIPv4(const std::string& s) {
    in_addr a{};
    return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

// For the value form-data; name="a;b" and the name NAME, the pieces are form-data, which has no
// "=" and is passed over, and name="a;b", which gives a;b. The first piece that matches wins.
std::optional<std::string> stringForHTTPHeaderParameter(const std::string& headerValue, const std::string& name) {
    const std::string want = platform::asciiLowercase(trimmed(name));
    // Split at ";" outside double quotes.
    std::vector<std::string> pieces;
    std::string piece;
    bool quoted = false;
    for (char c : headerValue) {
        // The quotes stay in the piece and are taken off once the value is known. A backslash has
        // no special meaning here.
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    for (const auto& p : pieces) {
        size_t eq = p.find('=');
        if (eq == std::string::npos) continue;
        if (platform::asciiLowercase(trimmed(p.substr(0, eq))) != want) continue;
        std::string value = trimmed(p.substr(eq + 1));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        // An opening quote without a partner is dropped, so "abc gives abc.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        else if (!value.empty() && value.front() == '"') value.erase(0, 1);
        return value;
    }
    return std::nullopt;
}

std::string stringForHTTPHeaderValue(const std::string& headerLine) {
    size_t colon = headerLine.find(':');
    if (colon == std::string::npos) return headerLine;
    return trimmed(headerLine.substr(colon + 1));
}

std::string percentEncodeQueryValue(const std::string& value) {
    return platform::percentEncode(value, platform::kUrlUnreserved);
}

std::map<std::string, std::string> dictionaryWithHTTPGetParameters(const std::string& uri) {
    std::map<std::string, std::string> out;
    size_t q = uri.find('?');
    if (q == std::string::npos) return out;
    // For /p?x=1=2&y#z the query is x=1=2&y; x becomes 1, and y is ignored because it has no "=".
    size_t end = uri.find_first_of("?#", q + 1);
    std::string query = uri.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
    size_t start = 0;
    // After a trailing "&", start equals the size; substr allows that and gives an empty piece,
    // which is ignored.
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        size_t eq = piece.find('=');
        if (eq != std::string::npos) {
            size_t eq2 = piece.find('=', eq + 1);
            std::string value = piece.substr(eq + 1, eq2 == std::string::npos ? std::string::npos : eq2 - eq - 1);
            // Decoding comes after the splitting, so an encoded "&" or "=" stays part of its key
            // or value.
            out[platform::percentDecode(piece.substr(0, eq))] = platform::percentDecode(value);
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

const char* const kBoundaryAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string randomBoundaryWithLength(size_t length) {
    // One generator per thread, so concurrent callers need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // Both ends are included: 0 to 61 covers the 62 characters of the alphabet, and a longer or
    // shorter alphabet needs a new upper bound.
    std::uniform_int_distribution<int> pick(0, 61);
    std::string s(length, 'a');
    for (auto& c : s) c = kBoundaryAlphabet[pick(rng)];
    return s;
}

std::string HTTPRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (platform::asciiLowercase(k) == platform::asciiLowercase(name)) return v;
    return "";
}

// Replacing keeps the field's place and the spelling of its first use; a name not yet there goes
// to the end.
void HTTPRequest::setHeader(const std::string& name, const std::string& value) {
    for (auto& [k, v] : headers)
        if (platform::asciiLowercase(k) == platform::asciiLowercase(name)) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

uint64_t HTTPRequest::contentLength() const {
    uint64_t n = 0;
    // Files count with their recorded size, not with what is on disk now, because writeBody holds
    // them to that same number.
    for (const auto& p : body) n += p.filePath.empty() ? p.bytes.size() : p.fileSize;
    return n;
}

// A false answer can come after part of the body has already reached the sink, so the caller
// cannot take it as nothing sent.
bool HTTPRequest::writeBody(const std::function<bool(const char*, size_t)>& sink) const {
    std::vector<char> buffer(64 * 1024);
    for (const auto& p : body) {
        if (p.filePath.empty()) {
            if (!p.bytes.empty() && !sink(p.bytes.data(), p.bytes.size())) return false;
            continue;
        }
        std::ifstream in(p.filePath, std::ios::binary);
        if (!in) return false;
        uint64_t left = p.fileSize;
        while (left > 0) {
            // A file of 150000 bytes goes out as 65536, 65536 and 18928 bytes.
            size_t want = size_t(std::min<uint64_t>(left, buffer.size()));
            in.read(buffer.data(), std::streamsize(want));
            // A short read means the file shrank or could not be read on; the incomplete piece is
            // not handed over.
            if (size_t(in.gcount()) != want) return false;
            if (!sink(buffer.data(), want)) return false;
            left -= want;
        }
        if (in.peek() != std::char_traits<char>::eof()) return false;  // the file grew meanwhile
    }
    return true;
}

std::optional<std::string> HTTPRequest::bodyBytes() const {
    std::string out;
    out.reserve(size_t(contentLength()));
    // This sink accepts whatever it gets, so a missing result comes from a file.
    if (!writeBody([&](const char* b, size_t n) {
            out.append(b, n);
            return true;
        }))
        return std::nullopt;
    return out;
}

// Framing, part headers and in-memory values gather in pending, which is flushed as a piece just
// before a streamed file. A text field followed by a streamed file thus gives three pieces: text
// with framing, the file, and the closing delimiter. The old body is dropped first, while other
// header fields of the request stay.
void buildHTTPMultiPartPostRequest(HTTPRequest& request, const HTTPFormFields& fields, const std::string& boundary) {
    request.method = "POST";
    request.body.clear();
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    std::string pending;
    bool first = true;
    for (const auto& [name, value] : fields) {
        pending += first ? "--" + boundary + "\r\n" : "\r\n--" + boundary + "\r\n";
        first = false;
        if (const auto* file = std::get_if<HTTPPostFilePtr>(&value)) {
            const HTTPPostFilePtr& f = *file;
            // A null file pointer still yields a part, with an empty file name and no bytes.
            pending += "Content-Disposition: form-data; name=\"" + quotable(name) + "\"; filename=\"" +
                       quotable(f ? f->fileName() : "") + "\"\r\n";
            std::string type = f && !f->contentType().empty() ? f->contentType() : "application/octet-stream";
            pending += "Content-Type: " + quotable(type) + "\r\n\r\n";
            if (f && f->fileData()) {
                pending += *f->fileData();
            } else if (f && !f->filePath().empty()) {
                request.body.push_back({std::move(pending), "", 0});
                // A moved-from string has unspecified content, so it is emptied before more
                // framing is added.
                pending.clear();
                request.body.push_back({"", f->filePath(), f->size()});
            }
        } else {
            pending += "Content-Disposition: form-data; name=\"" + quotable(name) + "\"\r\n";
            pending += "Content-Type: text/plain\r\n\r\n";
            pending += std::get<std::string>(value);
        }
    }
    pending += "\r\n--" + boundary + "--\r\n";
    request.body.push_back({std::move(pending), "", 0});
    // This has to come last, since the length covers the closing delimiter too.
    request.setHeader("Content-Length", std::to_string(request.contentLength()));
}

void buildHTTPMultiPartPostRequest(HTTPRequest& request, const HTTPFormFields& fields, std::string* boundary) {
    std::string b = randomBoundaryWithLength(16);
    // Passing the string itself, not its address, selects the overload above; an address would
    // call this function again.
    buildHTTPMultiPartPostRequest(request, fields, b);
    if (boundary) *boundary = b;
}

std::vector<std::string> serviceIPv4Addresses(const platform::ServiceRecord& service) {
    if (isDottedIPv4(service.host)) return {service.host};
    return {};
}

// Addresses that are not dotted IPv4 are skipped, and the first one that is decides.
std::optional<std::string> httpURIAuthority(const std::vector<std::string>& addresses, uint16_t port) {
    if (port == 0) return std::nullopt;
    for (const auto& a : addresses)
        if (isDottedIPv4(a)) return "http://" + a + ":" + std::to_string(port);
    return std::nullopt;
}

std::optional<std::string> httpURIAuthority(const platform::ServiceRecord& service) {
    return httpURIAuthority(serviceIPv4Addresses(service), service.port);
}

// A record without an IPv4 host or with port 0 equals nothing here, not even itself.
bool isSameServer(const platform::ServiceRecord& a, const platform::ServiceRecord& b) {
    auto x = httpURIAuthority(a), y = httpURIAuthority(b);
    return x && y && *x == *y;
}

std::vector<std::pair<std::string, std::string>> localHostAddresses() {
    std::vector<std::pair<std::string, std::string>> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // The system lists interfaces that have no address with a null pointer, and may list one
        // interface several times, once per address.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(i->ifa_name ? i->ifa_name : "", text);
    }
    ::freeifaddrs(list);
    return out;
}

// Addresses are compared as text; the local ones come in the form inet_ntop writes.
bool isLocalHost(const std::vector<std::string>& serviceAddresses,
                 const std::vector<std::pair<std::string, std::string>>& localAddresses) {
    for (const auto& a : serviceAddresses) {
        if (!isDottedIPv4(a)) continue;
        for (const auto& [name, local] : localAddresses)
            if (local == a) return true;
    }
    return false;
}

// The interfaces are listed anew on each call, so a changed network is noticed.
bool isLocalHost(const platform::ServiceRecord& service) {
    return isLocalHost(serviceIPv4Addresses(service), localHostAddresses());
}
