/*
 * Checks the HTTP request parser and the response serializer as plain functions on byte strings,
 * without sockets. A table fixes which inputs give a request, which are still incomplete and which
 * are refused with what status; further tests look at the parsed fields. The parser gets all bytes
 * from the start of the stream on each call, so one test feeds it growing prefixes and expects a
 * verdict, once reached, to stay. The last tests compare serialized responses and reason phrases
 * literally.
 */
#include <gtest/gtest.h>

#include <string>

#include "BrindleCue/Audience/Http/AudienceHTTP.hpp"

namespace brindlecue {
namespace {

// The input must use bare \n: a \r\n already in it would become \r\r\n. Newlines in a body grow as
// well, which a Content-Length has to allow for.
std::string crlf(std::string lines) {
    std::string out;
    for (char c : lines) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

/// A request whose header block (request line and header lines) is exactly `size` bytes.
std::string headerBlockOf(std::size_t size) {
    // The start is 19 bytes, so a size of 8192 gets 8173 letters; the four bytes of the terminator
    // come on top and do not count. A size below 19 would wrap around in the unsigned subtraction.
    std::string start = "GET / HTTP/1.1\r\nX: ";
    return start + repeat('a', size - start.size()) + "\r\n\r\n";
}

// Each status of the parser with the smallest request that causes it, beside its neighbours
// that do not.
struct Verdict {
    const char* name;
    std::string bytes;
    int status;  // 0: complete, -1: incomplete
};

class ParserVerdicts : public ::testing::TestWithParam<Verdict> {};

TEST_P(ParserVerdicts, GiveTheStatusOfTheirRow) {
    const auto& row = GetParam();
    auto result = parseHTTPRequest(row.bytes);
    if (row.status == 0) {
        EXPECT_NE(result.request(), nullptr) << row.name;
    } else if (row.status == -1) {
        EXPECT_TRUE(result.isIncomplete()) << row.name;
    } else {
        EXPECT_EQ(result.errorStatus(), row.status) << row.name;
    }
}

// Header block and body each may have 8192 bytes. A Content-Length of 8193 is refused with 413
// before any body byte arrives, while 8192 waits for its body. The largest int64 is still a
// number, hence 413; one more no longer parses, hence 400. Only CR LF CR LF ends the headers, so
// bare LFs run into the 431. In the rows with a cut terminator the received bytes exceed 8192, yet
// a trailing piece of the terminator does not count towards the block.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserVerdicts,
    ::testing::Values(
        Verdict{"smallest complete", "G /\r\n\r\n", 0},
        Verdict{"nothing yet", "", -1},
        Verdict{"one token", "GET\r\n\r\n", 400},
        Verdict{"empty request line", "\r\n\r\n", 400},
        Verdict{"spaces only", "   \r\n\r\n", 400},
        Verdict{"transfer-encoding identity", "G /\r\nTransfer-Encoding: identity\r\n\r\n", 400},
        Verdict{"transfer-encoding empty", "G /\r\ntransfer-encoding:\r\n\r\n", 400},
        Verdict{"content-length -1", "G /\r\nContent-Length: -1\r\n\r\n", 400},
        Verdict{"content-length letters", "G /\r\nContent-Length: 1a\r\n\r\n", 400},
        Verdict{"content-length empty", "G /\r\nContent-Length:\r\n\r\n", 400},
        Verdict{"content-length sign only", "G /\r\nContent-Length: +\r\n\r\n", 400},
        Verdict{"content-length beyond int64", "G /\r\nContent-Length: 9223372036854775808\r\n\r\n", 400},
        Verdict{"content-length int64 max", "G /\r\nContent-Length: 9223372036854775807\r\n\r\n", 413},
        Verdict{"content-length 8193", "G /\r\nContent-Length: 8193\r\n\r\n", 413},
        Verdict{"content-length 8192 waits", "G /\r\nContent-Length: 8192\r\n\r\n", -1},
        Verdict{"content-length +2", "G /\r\nContent-Length: +2\r\n\r\nab", 0},
        Verdict{"content-length -0", "G /\r\nContent-Length: -0\r\n\r\n", 0},
        Verdict{"8192 bytes without end", repeat('a', 8192), -1},
        Verdict{"8193 bytes without end", repeat('a', 8193), 431},
        Verdict{"LF-only lines never end", repeat('\n', 8193), 431},
        Verdict{"header block of 8192", headerBlockOf(8192), 0},
        Verdict{"header block of 8193", headerBlockOf(8193), 431},
        // The terminator of an exactly full block cut by a read: not refused, since its end
        // can still arrive.
        Verdict{"8192 block, terminator cut after CR", headerBlockOf(8192).substr(0, 8193), -1},
        Verdict{"8192 block, terminator cut after CR LF CR", headerBlockOf(8192).substr(0, 8195), -1},
        Verdict{"8193 block, terminator cut", headerBlockOf(8193).substr(0, 8196), 431}),
    [](const auto& row) {
        std::string name;
        // GoogleTest allows only letters, digits and underscores here, and the results must stay
        // distinct: "content-length -1" becomes content_length__1. The cast matters because
        // isalnum is undefined for negative char values.
        for (char c : std::string(row.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(Parser, ReadsMethodPathQueryHeadersAndBody) {
    // A repeated query key or header keeps its last value, a key without = gets an empty one, and
    // the empty pair in && is dropped. A malformed escape stays as text while the plus beside it
    // still becomes a space, so %zz+1 reads "%zz 1". Header names are lowercased, values are
    // trimmed even of a no-break space, and the line without a colon is skipped. The body ends
    // after its three declared bytes.
    auto result = parseHTTPRequest(crlf("get /state?v=a%20b&x=1+2&y&x=3&&k%zz=%zz+1 HTTP/1.1\n"
                                        "Host: a\nHOST:\t b \u00A0\nno colon here\nContent-Length: 3\n\nabcEXTRA"));
    ASSERT_NE(result.request(), nullptr);
    const auto& r = *result.request();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/state");
    EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"v", "a b"}, {"x", "3"}, {"y", ""}, {"k%zz", "%zz 1"}}));
    EXPECT_EQ(r.headers, (std::map<std::string, std::string>{{"host", "b"}, {"content-length", "3"}}));
    EXPECT_EQ(r.body, "abc");
    // The parser sees only bytes, so it leaves the peer's address empty.
    EXPECT_EQ(r.remoteIP, "");
}

TEST(Parser, PathsStayVerbatim) {
    struct Row {
        std::string target, path;
    };
    // An escaped slash stays escaped and so differs from a real separator; a target with nothing
    // before the ? gets the path "/".
    for (const auto& row : {Row{"/a%2Fb", "/a%2Fb"}, Row{"?v=1", "/"}, Row{"/x?", "/x"}, Row{"/+", "/+"}}) {
        auto result = parseHTTPRequest("GET " + row.target + " HTTP/1.1\r\n\r\n");
        ASSERT_NE(result.request(), nullptr) << row.target;
        EXPECT_EQ(result.request()->path, row.path) << row.target;
    }
}

TEST(Parser, QueryDecodingRefusesBrokenUTF8AndKeepsPlusInKeys) {
    // C3 A9 is one complete UTF-8 character, but C3 alone is not, so that value keeps its escaped
    // text, as does the cut-off %4.
    auto result = parseHTTPRequest("GET /?a+b=%C3%A9&bad=%C3&tail=%4 HTTP/1.1\r\n\r\n");
    ASSERT_NE(result.request(), nullptr);
    EXPECT_EQ(result.request()->query,
              (std::map<std::string, std::string>{{"a+b", "\xC3\xA9"}, {"bad", "%C3"}, {"tail", "%4"}}));
}

TEST(Parser, Latin1HeaderBytesBecomeUTF8) {
    auto result = parseHTTPRequest("GET / HTTP/1.1\r\nX-Name: Jos\xE9\r\n\r\n");
    ASSERT_NE(result.request(), nullptr);
    // The lone byte E9 is not valid UTF-8; read as Latin-1 it is U+00E9, which takes two bytes in
    // UTF-8.
    EXPECT_EQ(result.request()->headers.at("x-name"), "Jos\xC3\xA9");
}

// Once some prefix of a byte stream has a verdict, every longer prefix has the same one: the
// server's answer does not depend on how the bytes were cut into reads.
TEST(Parser, VerdictDoesNotDependOnWhereReadsEnd) {
    const std::string samples[] = {
        headerBlockOf(8192) + "tail",
        headerBlockOf(8193),
        "POST /vote HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345678",
        "POST /vote HTTP/1.1\r\nContent-Length: 9000\r\n\r\n" + repeat('b', 9000),
        repeat('x', 9000),
        "GET\r\n\r\nmore",
    };
    for (const auto& sample : samples) {
        AudienceHTTPParseResult first{AudienceHTTPParseResult::Incomplete{}};
        std::size_t decidedAt = 0;
        // Starts at the empty prefix and includes the full sample. The first vote has 42 bytes up
        // to its body and needs 5 more, so it is decided at 47; the three longer prefixes must
        // give an equal result, body included.
        for (std::size_t n = 0; n <= sample.size(); ++n) {
            auto result = parseHTTPRequest(std::string_view(sample).substr(0, n));
            if (first.isIncomplete()) {
                first = result;
                decidedAt = n;
            } else {
                ASSERT_EQ(result, first) << "prefix " << n << " after a verdict at " << decidedAt;
            }
        }
        // Without this, a sample that never got a verdict would pass with nothing compared.
        EXPECT_FALSE(first.isIncomplete());
    }
}

TEST(Response, LinesInTheirOrderWithSortedExtraHeaders) {
    // The extra headers are given as b, A and come out as A, b, between Cache-Control and the
    // closing fixed lines.
    AudienceHTTPResponse response(403, "text/plain", std::string("hi"), {{"b", "2"}, {"A", "1"}});
    EXPECT_EQ(response.serialized(),
              "HTTP/1.1 403 Error\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nCache-Control: no-store\r\n"
              "A: 1\r\nb: 2\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\nhi");
    // An empty body still gets its Content-Length of 0.
    AudienceHTTPResponse empty(204, "text/plain", std::string());
    EXPECT_EQ(empty.serialized(),
              "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
              "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
}

TEST(Response, ReasonPhrases) {
    // The last two rows show the fallback: a status without a phrase of its own reads "Error".
    const std::pair<int, std::string_view> rows[] = {
        {200, "OK"}, {204, "No Content"}, {400, "Bad Request"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {408, "Request Timeout"}, {409, "Conflict"}, {413, "Payload Too Large"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {503, "Service Unavailable"},
        {403, "Error"}, {500, "Error"}};
    for (auto [status, phrase] : rows) EXPECT_EQ(reasonPhrase(status), phrase) << status;
}

}  // namespace
}  // namespace brindlecue
