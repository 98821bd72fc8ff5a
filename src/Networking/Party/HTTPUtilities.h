// HTTPUtilities: the text and address helpers of the party protocol, shared by the DJ's server and
// the guests: header parameters and values, query parameters (percent-encoded on the way out and
// decoded on the way in), the multipart song upload, and the authority and identity of a party
// service found in the service directory.
//
// Multipart framing is the standard one: every delimiter after the first is preceded by CR LF,
// which belongs to the delimiter, not to the part before it. Readers remove exactly one CR LF in
// front of each delimiter when one is there, so a body without those line breaks is read too.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Networking/Party/HTTPPostFile.h"
#include "platform/net/ServiceDirectory.h"

// --- Headers and queries ---------------------------------------------------------------------
// The value of a parameter of a header value ("boundary" of a Content-Type, "name" of a
// Content-Disposition): the value is split at ";" (outside double quotes) and the parameter is
// matched by its whole name, in any case; double quotes around the value are removed. None when
// the parameter is not there.
std::optional<std::string> stringForHTTPHeaderParameter(const std::string& headerValue, const std::string& name);
// The text after the first ":" of a header line, trimmed of white space and line breaks; the
// whole line when it holds no ":".
std::string stringForHTTPHeaderValue(const std::string& headerLine);
// The query of a request URI as keys and values: the text after the first "?" (up to a second
// "?" or a "#") split at "&"; in each piece the key runs to the first "=" and the value to a
// second "=" or the end (an unencoded "=" cuts the value); keys and values are percent-decoded
// ("+" stays a plus sign); a later key replaces an earlier one; a piece without "=" is ignored.
std::map<std::string, std::string> dictionaryWithHTTPGetParameters(const std::string& uri);
// Percent-encodes everything but the unreserved characters (letters, digits, "-", ".", "_", "~").
std::string percentEncodeQueryValue(const std::string& value);

// --- The multipart upload --------------------------------------------------------------------
// The 62 characters a boundary is drawn from: a-z, A-Z, 0-9.
extern const char* const kBoundaryAlphabet;
// A string of the given length, each character drawn uniformly from the alphabet.
std::string randomBoundaryWithLength(size_t length);

// A form field's value: a text part or a file part.
using HTTPFormValue = std::variant<std::string, HTTPPostFilePtr>;
using HTTPFormFields = std::vector<std::pair<std::string, HTTPFormValue>>;  // in sending order

// A request to send (the stand-in for the platform's mutable URL request): a URL, a method,
// header fields and a body made of pieces that are bytes or whole files read at send time.
struct HTTPRequest {
    struct Piece {
        std::string bytes;      // written as they are, when filePath is empty
        std::string filePath;   // a file streamed from disk
        uint64_t fileSize = 0;  // its size when the request was built
    };
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<Piece> body;

    std::string header(const std::string& name) const;  // "" when absent; name in any case
    void setHeader(const std::string& name, const std::string& value);
    uint64_t contentLength() const;
    // Hands the body to sink in order, files in pieces of at most 64 KiB. False when the sink
    // answers false or a file cannot be read or no longer has the size it had (nothing is then
    // guessed: the receiver sees a short body and refuses it).
    bool writeBody(const std::function<bool(const char* bytes, size_t count)>& sink) const;
    // The whole body in memory (small bodies, tests); none when a file cannot be read.
    std::optional<std::string> bodyBytes() const;
};

// Makes request a multipart POST of the fields, in their order, with a new 16-character
// boundary: "POST", "Content-Type: multipart/form-data; boundary=B", "Content-Length", and the
// body "--B" CR LF, the part's header lines, an empty line, the part's bytes, then CR LF "--B"
// CR LF before each further part and CR LF "--B--" CR LF at the end. A file part's header is
// Content-Disposition: form-data; name="N"; filename="F" and its content type
// ("application/octet-stream" when not given); a text part's is Content-Disposition: form-data;
// name="N" and "Content-Type: text/plain". Double quotes, CR and LF in names are replaced by
// "_" so a name can never end the header line early. The boundary is kept in *boundary.
void buildHTTPMultiPartPostRequest(HTTPRequest& request, const HTTPFormFields& fields,
                                   std::string* boundary = nullptr);
// The same with a given boundary (tests).
void buildHTTPMultiPartPostRequest(HTTPRequest& request, const HTTPFormFields& fields, const std::string& boundary);

// --- Party services ---------------------------------------------------------------------------
// The IPv4 addresses a resolved service may carry: its host when that is a dotted-decimal
// address (the directory's record holds one address).
std::vector<std::string> serviceIPv4Addresses(const platform::ServiceRecord& service);
// "http://A:P" with the first IPv4 address and the port; none without an IPv4 address or port.
std::optional<std::string> httpURIAuthority(const platform::ServiceRecord& service);
std::optional<std::string> httpURIAuthority(const std::vector<std::string>& addresses, uint16_t port);
// Two found services are the same server when both have an authority and the authorities are
// equal (the same object is compared by the caller with pointers).
bool isSameServer(const platform::ServiceRecord& a, const platform::ServiceRecord& b);
// Every IPv4 address of every interface of this machine, as (interface name, address), in the
// order the system lists them; empty when the list cannot be read.
std::vector<std::pair<std::string, std::string>> localHostAddresses();
// YES when any IPv4 address of the service is one of this machine's addresses.
bool isLocalHost(const platform::ServiceRecord& service);
bool isLocalHost(const std::vector<std::string>& serviceAddresses,
                 const std::vector<std::pair<std::string, std::string>>& localAddresses);
