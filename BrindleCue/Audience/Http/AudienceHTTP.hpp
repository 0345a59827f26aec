#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace brindlecue {

/// One audience request, as the parser read it. Header names are lower-case; the path is the
/// target before the first "?", verbatim; query values are percent-decoded.
struct AudienceHTTPRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;
    std::string body;
    /// The peer's address text; filled in by the server, empty from the parser.
    std::string remoteIP;

    /// The query value under `key`, or "" when absent.
    const std::string& queryValue(const std::string& key) const;

    friend bool operator==(const AudienceHTTPRequest&, const AudienceHTTPRequest&) = default;
};

/// One reply. The body is shared, so that a large file is never copied per request.
struct AudienceHTTPResponse {
    int status = 200;
    std::string contentType;
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
    /// Extra header fields, written after the fixed ones in code-point order of their names.
    std::map<std::string, std::string> headers;

    AudienceHTTPResponse() = default;
    AudienceHTTPResponse(int status_, std::string contentType_, std::string body_,
                         std::map<std::string, std::string> headers_ = {})
        : status(status_),
          contentType(std::move(contentType_)),
          body(std::make_shared<const std::string>(std::move(body_))),
          headers(std::move(headers_)) {}
    AudienceHTTPResponse(int status_, std::string contentType_, std::shared_ptr<const std::string> body_,
                         std::map<std::string, std::string> headers_ = {})
        : status(status_), contentType(std::move(contentType_)), body(std::move(body_)), headers(std::move(headers_)) {}

    /// The status line and header lines, ending with the empty line; the body follows them.
    std::string serializedHead() const;
    /// Head and body, as sent on the wire.
    std::string serialized() const;
};

/// The reason phrase written after a status; "Error" for any status without its own.
std::string_view reasonPhrase(int status);

/// The parser's verdict on the bytes received so far.
struct AudienceHTTPParseResult {
    struct Error {
        int status;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Complete {
        AudienceHTTPRequest request;
        friend bool operator==(const Complete&, const Complete&) = default;
    };
    struct Incomplete {
        friend bool operator==(const Incomplete&, const Incomplete&) = default;
    };
    std::variant<Error, Complete, Incomplete> value;

    bool isIncomplete() const { return std::holds_alternative<Incomplete>(value); }
    /// The error status, or 0 when the result is not an error.
    int errorStatus() const;
    const AudienceHTTPRequest* request() const;
    friend bool operator==(const AudienceHTTPParseResult&, const AudienceHTTPParseResult&) = default;
};

/// Reads one request from the bytes received so far. A pure function: the same bytes always
/// give the same verdict, and once a prefix of a byte stream has a verdict other than
/// incomplete, every longer prefix has the same verdict, so the answer never depends on where
/// the reads happened to end.
AudienceHTTPParseResult parseHTTPRequest(std::string_view bytes, std::size_t headerLimit = 8192,
                                         std::size_t bodyLimit = 8192);

/// Percent-decoding of a query key or value: nothing when a "%" lacks two hex digits or the
/// decoded bytes are not valid UTF-8.
bool percentDecode(std::string_view text, std::string& out);

}  // namespace brindlecue
