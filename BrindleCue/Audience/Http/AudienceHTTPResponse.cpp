/*
 * Turns a response into HTTP/1.1 bytes: serializedHead() writes the status line and fields, and
 * serialized() appends the body to them in one string. The server instead sends the head and the
 * shared body as two buffers, which spares a copy of a large body.
 */
#include "BrindleCue/Audience/Http/AudienceHTTP.hpp"

namespace brindlecue {

std::string_view reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

std::string AudienceHTTPResponse::serializedHead() const {
    std::string head;
    head.reserve(192 + contentType.size());
    head += "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += reasonPhrase(status);
    head += "\r\nContent-Type: ";
    head += contentType;
    head += "\r\nContent-Length: ";
    // Counted in bytes, as the client needs to find the body's end; a null body counts as 0.
    head += std::to_string(body ? body->size() : 0);
    head += "\r\nCache-Control: no-store\r\n";
    // std::map orders names by bytes, which for UTF-8 is code-point order.
    for (const auto& [name, value] : headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    // The first CR LF pair here ends a field, the final doubled one adds the empty line that
    // closes the head.
    head += "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    return head;
}

std::string AudienceHTTPResponse::serialized() const {
    auto bytes = serializedHead();
    if (body) bytes += *body;
    return bytes;
}

}  // namespace brindlecue
