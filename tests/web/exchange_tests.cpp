// One exchange against loopback servers: what the server receives, redirects, cookies,
// TLS, failures part-way.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "test_print.h"
#include "test_servers.h"
#include "web/cookie_jar.h"
#include "web/http_exchange.h"
#include "web/web_request.h"

namespace sh::web {
namespace {

using test::HttpServer;
using test::RawServer;

// The Accept line the exchange adds by default, CRLF included.
// ServerReceivesTheHeaderTextAsWritten compares whole request heads byte for byte, so this text
// must match what the request builder writes exactly. The third case there shows it is left out
// when the caller's headers carry Accept-Language.
const std::string kAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";
// The default User-Agent line. The second header case shows it is replaced when the caller's text
// starts with its own User-Agent line, and the other cases show it as the first line after Host.
const std::string kAgentLine =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)\r\n";

// What exchange reads back from the reply record: the body, the collected cookie text and the
// response header text.
struct Reply {
    Bytes body;
    Text cookies;
    Text headers;
};

// Runs one exchange on this thread, with the record webRequest would build.
Reply exchange(const std::string& address, const ExchangeOptions& options,
               bool followRedirects = true, const std::string& headers = {}) {
    // Fills the request record as webRequest would. Slot 1 holds the address, slot 2 the method,
    // slot 4 the caller's header text and slot 7 the follow flag. The reply record read at the end
    // gives its slots other meanings.
    RequestRecord record;
    record.slot(1) = Bytes(address);
    record.slot(2) = Bytes(std::string_view("GET"));
    record.slot(4) = Bytes(headers);
    // The follow flag travels as one of two fixed byte strings, not as a bool. The TLS tests pass
    // false here to show that a secure address is followed anyway.
    record.slot(7) = Bytes(std::string_view(followRedirects ? "\xD5\xE6" : "\xBC\xD9"));
    RecordStream stream;
    stream.write(record);
    // requestWorker runs the whole exchange on this thread. It consumes the record written above
    // and leaves its reply in the same stream, so the read below must come after it.
    requestWorker(stream, options);
    const RequestRecord back = stream.read();
    // In the reply record, slot 1 is the body, slot 2 the cookie text and slot 6 the response
    // headers, which fills Reply in field order.
    return {back.slot(1), Text(back.slot(2).view()), Text(back.slot(6).view())};
}

// Turns Bytes into std::string so that failed comparisons print readable text.
std::string str(const Bytes& bytes) {
    return bytes.bytes();
}

// The cookie jar is one instance for the whole process. Clearing it before and after each test
// keeps cookies stored by one test from being sent by a later test's exchanges.
class ExchangeTest : public ::testing::Test {
protected:
    // Runs before each test's own body, so a test starts with no stored cookies.
    void SetUp() override { CookieJar::instance().clear(); }
    void TearDown() override { CookieJar::instance().clear(); }
};

// A RawServer handler that ignores the request and answers 200 with the body "ok". RawServer keeps
// each request it read, so tests can check the exact bytes the client sent.
void answerOk(int socket, const std::string&) {
    RawServer::send(socket, RawServer::response("HTTP/1.1 200 OK", "", "ok"));
}

// Each case names the caller's header and cookie text and the exact lines expected between Host
// and the blank line that ends the head.
TEST_F(ExchangeTest, ServerReceivesTheHeaderTextAsWritten) {
    struct Case {
        const char* name;
        std::string path;
        Text headers;
        Text cookies;
        std::string expectedAfterHost;  // with {referer} standing for the Referer line
    };
    // The second case's "X-Two: 2" has no CRLF, so kAccept runs straight on after it on the same
    // line. In the fourth case the trailing "RefererNo" is never sent and no Referer line appears.
    // With the caller's own Accept-Language, the Referer line moves after it.
    const Case cases[] = {
        {"defaults only", "/p?q=1", "", "",
         kAgentLine + kAccept + "{referer}Accept-Language: zh-cn\r\n"},
        {"caller agent line and a line running into the next", "/",
         "User-Agent: Tester/2\r\nX-One: 1\r\nX-Two: 2", "",
         "User-Agent: Tester/2\r\nX-One: 1\r\nX-Two: 2" + kAccept +
             "{referer}Accept-Language: zh-cn\r\n"},
        {"caller Accept-Language: no Accept at all", "/", "Accept-Language: en\r\n", "",
         kAgentLine + "Accept-Language: en\r\n{referer}"},
        {"empty caller value is still sent", "/", "X-Empty:\r\nRefererNo", "",
         kAgentLine + "X-Empty:\r\n" + kAccept + "Accept-Language: zh-cn\r\n"},
        {"caller cookies", "/", "", "a=1; b=2",
         kAgentLine + kAccept + "{referer}Accept-Language: zh-cn\r\nCookie: a=1; b=2\r\n"},
    };
    // A fresh server per case, so each case sees exactly one request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(answerOk);
        const std::string address = server.url(c.path);
        // webRequest's positional arguments as used here: address, method, proxy, header text,
        // data, then cookie text.
        EXPECT_EQ(webRequest(Text(address), {}, {}, c.headers, {}, c.cookies),
                  Bytes(std::string_view("ok")));
        // A GET carries no body, so the expected request ends with the blank line after the
        // headers.
        std::string expected = "GET " + c.path +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                               "\r\n" + c.expectedAfterHost + "\r\n";
        // "{referer}" is 9 characters long. It is replaced by a Referer line that carries the
        // requested address itself, so the expected text follows the server's port.
        if (auto at = expected.find("{referer}"); at != std::string::npos)
            expected.replace(at, 9, "Referer: " + address + "\r\n");
        // One webRequest call makes one request, and no retry or second connection is expected.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], expected);
    }
}

// A method of 1 sends POST with the fifth argument as its body. Any other method sends GET and
// drops the data.
TEST_F(ExchangeTest, PostSendsItsDataWithTypeAndLength) {
    RawServer server(answerOk);
    // "k=v&x=1" is 7 bytes long, so a Content-Length of 7 is expected.
    EXPECT_EQ(
        str(webRequest(Text(server.url("/form")), 1, {}, {}, Bytes(std::string_view("k=v&x=1")))),
        "ok");
    EXPECT_EQ(str(webRequest(Text(server.url("/empty")), 1)), "ok");
    EXPECT_EQ(
        str(webRequest(Text(server.url("/get")), 2, {}, {}, Bytes(std::string_view("ignored")))),
        "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);

    // 21 is the length of "POST /form HTTP/1.1\r\n", so only the request line is compared.
    EXPECT_EQ(requests[0].substr(0, 21), "POST /form HTTP/1.1\r\n");
    // The form type and length follow Accept-Language, and the body comes right after the blank
    // line.
    EXPECT_NE(
        requests[0].find("\r\nAccept-Language: zh-cn\r\nContent-Type: "
                         "application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nk=v&x=1"),
        std::string::npos);

    // No data: no Content-Type, an empty body.
    EXPECT_EQ(requests[1].substr(0, 22), "POST /empty HTTP/1.1\r\n");
    // POST with no data sends no Content-Type at all.
    EXPECT_EQ(requests[1].find("Content-Type"), std::string::npos);
    // The request ends with the head's closing CRLFCRLF, so no body bytes follow.
    EXPECT_EQ(requests[1].substr(requests[1].size() - 4), "\r\n\r\n");

    // Any method but 1 is GET, which carries no body.
    EXPECT_EQ(requests[2].substr(0, 19), "GET /get HTTP/1.1\r\n");
    // Method 2 is sent as GET, and the data passed with it never reaches the server.
    EXPECT_EQ(requests[2].find("ignored"), std::string::npos);
}

// An error status is not treated as a failure to fetch: the error page's body comes back as it
// would for a 200.
TEST_F(ExchangeTest, ErrorStatusesReturnTheirBody) {
    HttpServer server;
    // Handlers are registered before start(), which begins serving.
    server.server().Get("/404", [](auto&, auto& res) {
        res.status = 404;
        res.set_content("missing", "text/plain");
    });
    server.server().Get("/500", [](auto&, auto& res) {
        res.status = 500;
        res.set_content("oops", "text/plain");
    });
    server.start();
    Text headers;
    // The eighth argument receives the response header text, starting with the status line.
    EXPECT_EQ(str(webRequest(Text(server.url("/404")), {}, {}, {}, {}, {}, {}, &headers)),
              "missing");
    // 22 is the length of "HTTP/1.1 404 Not Found".
    EXPECT_EQ(headers.view().substr(0, 22), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(str(webRequest(Text(server.url("/500")))), "oops");
}

// The server redirects /r to /final and /loop to itself.
TEST_F(ExchangeTest, RedirectsFollowedOrReturned) {
    HttpServer server;
    server.server().Get("/r", [](auto&, auto& res) {
        res.set_redirect("/final");
        res.set_content("moved", "text/plain");
    });
    server.server().Get("/final",
                        [](auto&, auto& res) { res.set_content("final body", "text/plain"); });
    server.server().Get("/loop", [](auto&, auto& res) { res.set_redirect("/loop"); });
    server.start();

    Text headers;
    // Followed: the body is /final's, and the header text is the final response's, not the
    // redirect's.
    EXPECT_EQ(str(webRequest(Text(server.url("/r")), {}, {}, {}, {}, {}, {}, &headers)),
              "final body");
    EXPECT_EQ(headers.view().substr(0, 15), "HTTP/1.1 200 OK");  // the final response's

    // The eleventh argument false stops at the first response, so the redirect's own body and
    // status come back.
    EXPECT_EQ(str(webRequest(Text(server.url("/r")), {}, {}, {}, {}, {}, {}, &headers, {}, nullptr,
                             false)),
              "moved");
    EXPECT_EQ(headers.view().substr(0, 12), "HTTP/1.1 302");

    // A loop ends at the redirect limit with nothing fetched.
    EXPECT_TRUE(webRequest(Text(server.url("/loop")), {}, {}, {}, {}, {}, 10).empty());
}

// What a caller that reads the reply itself needs besides the body: where the exchange
// ended, the redirects on the way and the final response's type (never a redirect's).
TEST_F(ExchangeTest, FinalAddressRedirectsAndContentType) {
    // Raw, so that a response can come without any Content-Type.
    std::string bare;
    // The handler picks its answer from the request line. The 301 sends its Location header in
    // lower case with blanks around an absolute address, so the client has to match the name
    // case-insensitively and trim the value.
    RawServer server([&bare](int socket, const std::string& request) {
        const auto asks = [&](const char* path) {
            return request.starts_with("GET " + std::string(path) + " ");
        };
        if (asks("/page"))
            RawServer::send(socket, RawServer::response("HTTP/1.1 200 OK",
                                                        "Content-Type: text/html; charset=utf-8\r\n",
                                                        "page"));
        else if (asks("/first"))
            RawServer::send(socket, RawServer::response("HTTP/1.1 302 Found",
                                                        "Location: /second\r\n"
                                                        "Content-Type: application/x-moved\r\n",
                                                        "moved"));
        else if (asks("/second"))
            RawServer::send(socket, RawServer::response("HTTP/1.1 301 Moved Permanently",
                                                        "location:  " + bare + " \r\n", ""));
        else
            RawServer::send(socket, RawServer::response("HTTP/1.1 200 OK", "", "bare"));
    });
    // bare can only be set once the server has a port. The handler captures it by reference, so
    // requests made after this line see the full address.
    bare = server.url("/bare");

    struct Case {
        const char* name;
        std::string path;
        bool follow;
        std::string finalPath;
        std::vector<std::string> redirects;
        std::string contentType;
    };
    // The redirects list holds each Location as the server sent it: a relative value stays
    // relative, and an absolute one appears trimmed.
    const Case cases[] = {
        {"no redirect", "/page", true, "/page", {}, "text/html; charset=utf-8"},
        // The redirects' own type is not the final response's.
        {"two redirects, relative then absolute", "/first", true, "/bare",
         {"/second", server.url("/bare")}, ""},
        {"a redirect not followed", "/first", false, "/first", {"/second"},
         "application/x-moved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestDetails details;
        // The twelfth argument receives the details. The body returned is not checked here.
        webRequest(Text(server.url(c.path)), {}, {}, {}, {}, {}, 10, nullptr, {}, nullptr,
                   c.follow, &details);
        EXPECT_EQ(details.outcome, RequestDetails::Outcome::Completed) << details.error;
        EXPECT_EQ(details.finalAddress, server.url(c.finalPath));
        EXPECT_EQ(details.redirects, c.redirects);
        // The case "two redirects, relative then absolute" expects "" because /bare sends no
        // Content-Type, even though the first redirect had one.
        EXPECT_EQ(details.contentType, c.contentType);
    }
}

// Two Set-Cookie headers on one reply; /echo sends back whatever Cookie header arrived.
TEST_F(ExchangeTest, CookiesCollectedStoredAndSentAgain) {
    HttpServer server;
    server.server().Get("/set", [](auto&, auto& res) {
        res.set_header("Set-Cookie", "a=1; path=/");
        res.set_header("Set-Cookie", "b=2; path=/");
        res.set_content("set", "text/plain");
    });
    server.server().Get("/echo", [](const httplib::Request& req, auto& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.start();

    // Preset to show that the tenth argument is overwritten rather than appended to.
    Text cookies = "untouched";
    EXPECT_EQ(
        str(webRequest(Text(server.url("/set")), {}, {}, {}, {}, {}, {}, nullptr, {}, &cookies)),
        "set");
    // The collected text keeps name=value pairs only, each followed by ';' with no blank, so "a=1;
    // path=/" and "b=2; path=/" become "a=1;b=2;".
    EXPECT_EQ(cookies, Text("a=1;b=2;"));

    // A later exchange with cookie handling on sends them.
    const std::string echoed = str(webRequest(Text(server.url("/echo"))));
    EXPECT_NE(echoed.find("a=1"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("b=2"), std::string::npos) << echoed;

    // The caller's own cookie text switches stored cookies off.
    EXPECT_EQ(str(webRequest(Text(server.url("/echo")), {}, {}, {}, {}, "c=3")), "c=3");
    // ... but cookies of blanks do not.
    EXPECT_NE(str(webRequest(Text(server.url("/echo")), {}, {}, {}, {}, " ")).find("a=1"),
              std::string::npos);

    // A response without Set-Cookie gives an empty cookie text.
    EXPECT_EQ(
        str(webRequest(Text(server.url("/echo")), {}, {}, {}, {}, {}, {}, nullptr, {}, &cookies))
            .empty(),
        false);
    // Overwritten with empty text, not left as "a=1;b=2;".
    EXPECT_EQ(cookies, Text());
}

// Cookies reach the store by two roads, and a later plain request must send what came
// by either: a redirect reply's cookie lives only in the handle's own list (the final
// reply's headers do not hold it), and a reply to a request that carried the caller's
// own cookie text is read only from its headers.
TEST_F(ExchangeTest, CookiesSetOnTheWayAreSentByTheNextPlainRequest) {
    // /moved sets r=1 on the redirect itself. /own sets g=3 and echoes the Cookie it got.
    HttpServer server;
    server.server().Get("/moved", [](auto&, auto& res) {
        res.set_header("Set-Cookie", "r=1; path=/");
        res.set_redirect("/landed");
    });
    server.server().Get("/landed",
                        [](auto&, auto& res) { res.set_content("landed", "text/plain"); });
    server.server().Get("/own", [](const httplib::Request& req, auto& res) {
        res.set_header("Set-Cookie", "g=3; path=/");
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.server().Get("/echo", [](const httplib::Request& req, auto& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.start();

    struct Case {
        const char* name;
        const char* path;
        Text cookies;
        const char* body;
        const char* sentNext;
    };
    // The second case sends "c=3", so /own echoes it, and g=3 must still be stored from that
    // reply.
    const Case cases[] = {
        {"set by a redirect reply", "/moved", {}, "landed", "r=1"},
        {"set while the caller sent its own cookie text", "/own", "c=3", "c=3", "g=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that sentNext is exactly the one cookie this case stored.
        // Otherwise the second echo would also carry r=1.
        CookieJar::instance().clear();
        // The first request's body is checked before the plain /echo request that shows what was
        // stored.
        EXPECT_EQ(str(webRequest(Text(server.url(c.path)), {}, {}, {}, {}, c.cookies)), c.body);
        EXPECT_EQ(str(webRequest(Text(server.url("/echo")))), c.sentNext);
    }
}

// The server promises 100000 bytes, sends 5000 and resets the connection. The 5000 bytes and the
// 200 headers still come back.
TEST_F(ExchangeTest, ServerThatResetsMidBodyGivesWhatArrived) {
    RawServer server([](int socket, const std::string&) {
        RawServer::send(
            socket, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x'));
        // Gives the client time to read the 5000 bytes before the reset arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RawServer::reset(socket);
    });
    Text headers;
    const Bytes body = webRequest(Text(server.url("/")), {}, {}, {}, {}, {}, 10, &headers);
    EXPECT_EQ(str(body), std::string(5000, 'x'));
    EXPECT_EQ(headers.view().substr(0, 15), "HTTP/1.1 200 OK");
}

// The cap is an ExchangeOptions field, so this test goes through exchange, which hands options to
// requestWorker.
TEST_F(ExchangeTest, BodyIsCapped) {
    RawServer server([](int socket, const std::string&) {
        RawServer::send(socket,
                        RawServer::response("HTTP/1.1 200 OK", "", std::string(50000, 'y')));
    });
    ExchangeOptions options;
    options.maxBodyBytes = 1000;
    // A 50000-byte body is cut to its first 1000 bytes.
    EXPECT_EQ(str(exchange(server.url("/"), options).body), std::string(1000, 'y'));
}

// The cap ends the transfer only when more would follow: a body of exactly the cap is
// whole.
TEST_F(ExchangeTest, BodyIsCutOnlyWhenItOutgrowsTheCap) {
    struct Case {
        std::size_t size;
        bool cut;
    };
    // Around a cap of 1000: a 999-byte body is whole, 1000 is whole and 1001 is cut to 1000 with
    // bodyCut set.
    for (const Case& c : {Case{999, false}, Case{1000, false}, Case{1001, true}}) {
        SCOPED_TRACE(c.size);
        // c is captured by reference. The server is destroyed at the end of each iteration, while
        // c still exists.
        RawServer server([&c](int socket, const std::string&) {
            RawServer::send(socket,
                            RawServer::response("HTTP/1.1 200 OK", "", std::string(c.size, 'y')));
        });
        // Builds the record by hand because the details pointer is requestWorker's third argument,
        // which exchange does not pass.
        RecordStream stream;
        RequestRecord record;
        record.slot(1) = Bytes(server.url("/"));
        record.slot(2) = Bytes(std::string_view("GET"));
        stream.write(record);
        ExchangeOptions options;
        options.maxBodyBytes = 1000;
        RequestDetails details;
        requestWorker(stream, options, &details);
        // For 1001 bytes, min gives 1000, so the cut shows in bodyCut and not in the length.
        EXPECT_EQ(stream.read().slot(1).size(), std::min<std::size_t>(c.size, 1000));
        EXPECT_EQ(details.outcome, RequestDetails::Outcome::Completed);
        EXPECT_EQ(details.bodyCut, c.cut);
        EXPECT_EQ(details.status, 200);
    }
}

// What the caller learns when nothing (or not all) came back. libcurl's own caps stay:
// a reply whose headers pass 300 KiB, or hold a line over 100 KiB, loses its body.
TEST_F(ExchangeTest, DetailsSayWhatBecameOfTheRequest) {
    using Outcome = RequestDetails::Outcome;
    // Each line is over 40 bytes, so 10000 of them pass 300 KiB (307200 bytes) by far.
    std::string manyCookies;  // 10,000 Set-Cookie lines, some 540 KB
    for (int i = 0; i < 10000; ++i)
        manyCookies += "Set-Cookie: visitor_" + std::to_string(i) + "=abcdefgh; path=/\r\n";
    // 101 KiB of 'a' is 103424 bytes, just over the 102400 of 100 KiB.
    const std::string longLine = "X-Long: " + std::string(101 * 1024, 'a') + "\r\n";
    struct Case {
        const char* name;
        std::string headers;
        Outcome outcome;
        long status;
        const char* body;
    };
    // A refused head still reports the 200 from the status line but brings no body.
    const Case cases[] = {
        {"an ordinary reply", "X-One: 1\r\n", Outcome::Completed, 200, "page"},
        {"headers past 300 KiB", manyCookies, Outcome::HeadersTooLarge, 200, ""},
        {"a header line past 100 KiB", longLine, Outcome::HeadersTooLarge, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&c](int socket, const std::string&) {
            RawServer::send(socket, RawServer::response("HTTP/1.1 200 OK", c.headers, "page"));
        });
        RequestDetails details;
        // Preset so the check below shows the error is emptied on completion and filled otherwise.
        details.error = "stale";
        EXPECT_EQ(str(webRequest(Text(server.url("/")), {}, {}, {}, {}, {}, 10, nullptr, {},
                                 nullptr, {}, &details)),
                  c.body);
        EXPECT_EQ(details.outcome, c.outcome);
        EXPECT_EQ(details.status, c.status);
        EXPECT_FALSE(details.bodyCut);
        EXPECT_EQ(details.error.empty(), c.outcome == Outcome::Completed) << details.error;
    }

    // Takes a port from a live server and then closes it, so nothing listens at that address.
    auto closed = std::make_unique<RawServer>(answerOk);
    const Text nowhere(closed->url("/"));
    closed.reset();
    RequestDetails details;
    EXPECT_TRUE(
        webRequest(nowhere, {}, {}, {}, {}, {}, 10, nullptr, {}, nullptr, {}, &details).empty());
    // No connection means no status: 0.
    EXPECT_EQ(details.outcome, Outcome::ConnectFailed);
    EXPECT_EQ(details.status, 0);
    EXPECT_FALSE(details.error.empty());

    // An address of blanks is never sent. The same details object is reused, so NotSent here shows
    // that outcome is overwritten.
    EXPECT_TRUE(
        webRequest("  ", {}, {}, {}, {}, {}, {}, nullptr, {}, nullptr, {}, &details).empty());
    EXPECT_EQ(details.outcome, Outcome::NotSent);
}

// requestFits agrees with libcurl to the byte: a head of exactly the cap is sent, one
// byte more is refused before anything reaches the server, and says so.
TEST_F(ExchangeTest, RequestHeadsUpToTheCapAreSentAndLongerOnesRefused) {
    // Works out a request head exactly at kMaxRequestHeadBytes with requestHeadBytes, then sends
    // it and one a byte longer.
    RawServer server(answerOk);
    // The address ends with '?', so the query added below follows it directly.
    const std::string base = server.url("/p?");
    // The query counts twice (request line and Referer line), the pad line once.
    auto headBytes = [&](const std::string& query, const std::string& pad) {
        // The header text is one "X-Pad:" line whose value grows a byte at a time.
        return requestHeadBytes(Text(base + query), {}, Text("X-Pad: " + pad + "\r\n"));
    };
    // Half the room goes to the query because it counts twice. With 1001 bytes of room, 500 q's
    // take 1000 of them and the pad takes up the last byte.
    const std::string query((kMaxRequestHeadBytes - headBytes("", "p")) / 2, 'q');
    std::string pad = "p";
    while (headBytes(query, pad) < kMaxRequestHeadBytes) pad += "p";
    ASSERT_EQ(headBytes(query, pad), kMaxRequestHeadBytes);

    struct Case {
        const char* name;
        std::string pad;
        bool fits;
    };
    const Case cases[] = {
        {"at the cap", pad, true},
        {"one byte past it", pad + "p", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Text address(base + query);
        const Text headers("X-Pad: " + c.pad + "\r\n");
        // requestFits must give the same answer as the send below: true at the cap, false one byte
        // past it.
        EXPECT_EQ(requestFits(address, {}, headers), c.fits);
        RequestDetails details;
        const Bytes body =
            webRequest(address, {}, {}, headers, {}, {}, 10, nullptr, {}, nullptr, {}, &details);
        EXPECT_EQ(str(body), c.fits ? "ok" : "");
        EXPECT_EQ(details.outcome, c.fits ? RequestDetails::Outcome::Completed
                                          : RequestDetails::Outcome::RequestTooLarge);
    }
    const auto requests = server.requests();
    // Counts non-empty entries: only the request that fitted reached the server.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& request) { return !request.empty(); }),
              1);  // the refused one never arrived
}

// Every way a request can end, told apart once: the caller decides from these what is a
// page, a failed page, a block or trouble with the proxy.
TEST_F(ExchangeTest, RepliesAreClassifiedOnce) {
    using Outcome = RequestDetails::Outcome;
    // A port with nothing listening, used for a dead verification host and a dead proxy.
    auto closed = std::make_unique<RawServer>(answerOk);
    const std::string deadHost = "127.0.0.1:" + std::to_string(closed->port());
    closed.reset();
    // A path under /static/captcha/, which isVerificationAddress accepts on any host.
    const std::string captcha = "/static/captcha/tuxing.html?ak=1&backurl=x";

    struct Case {
        const char* name;
        // Answers each connection: the request as read gives what to send.
        std::function<std::string(const std::string&)> answer;
        bool throughProxy;
        Outcome outcome;
        long status;
        bool verification;
        bool proxyFailed;
        long proxyStatus;
        std::size_t requests;  // connections the server saw
    };
    // always ignores the request and gives the same reply to every connection.
    auto always = [](std::string reply) {
        return [reply](const std::string&) { return reply; };
    };
    // Status replies carry a body, so a non-200 outcome cannot be blamed on an empty body.
    auto status = [&](const char* line) {
        return always(RawServer::response(line, "", "body of the error page"));
    };
    // Promises 5000 bytes but sends 1200 and closes, so the reply is CutOff while its status stays
    // 200.
    const std::string cutLength =
        "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" +
        std::string(1200, 'x');
    // The second chunk declares 0x10, which is 16 bytes, but only "0123" arrives and no closing
    // chunk follows.
    const std::string cutChunks =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "10\r\n0123456789abcdef\r\n10\r\n0123";
    const Case cases[] = {
        {"200", status("HTTP/1.1 200 OK"), false, Outcome::Completed, 200, false, false, 0, 1},
        {"404", status("HTTP/1.1 404 Not Found"), false, Outcome::Completed, 404, false, false,
         0, 1},
        {"429", status("HTTP/1.1 429 Too Many Requests"), false, Outcome::Completed, 429, false,
         false, 0, 1},
        {"503", status("HTTP/1.1 503 Service Unavailable"), false, Outcome::Completed, 503,
         false, false, 0, 1},
        {"a body shorter than its Content-Length", always(cutLength), false, Outcome::CutOff,
         200, false, false, 0, 1},
        {"a chunked body that stops", always(cutChunks), false, Outcome::CutOff, 200, false,
         false, 0, 1},
        {"a redirect to the verification page that loads",
         [&](const std::string& request) {
             // The first request is redirected to the captcha path. The second loads it, so two
             // connections are made and verification is flagged although the outcome is a 200.
             return request.find(" /static/captcha/") != std::string::npos
                        ? RawServer::response("HTTP/1.1 200 OK", "", "verify")
                        : RawServer::response("HTTP/1.1 302 Found",
                                              "Location: " + captcha + "\r\n", "");
         },
         false, Outcome::Completed, 200, true, false, 0, 2},
        {"a redirect to a verification address on a dead host",
         always(RawServer::response("HTTP/1.1 302 Found",
                                    "Location: http://" + deadHost + captcha + "\r\n", "")),
         false, Outcome::ConnectFailed, 302, true, false, 0, 1},
        {"a loop between the search and the verification page",
         [&](const std::string& request) {
             // Each answer redirects to the other address. The case expects TransferFailed with
             // status 302 after two connections.
             return RawServer::response(
                 "HTTP/1.1 302 Found",
                 "Location: " +
                     std::string(request.find(" /static/captcha/") != std::string::npos
                                     ? "/s?word=x"
                                     : captcha) +
                     "\r\n",
                 "");
         },
         false, Outcome::TransferFailed, 302, true, false, 0, 2},
        {"a proxy that asks for credentials",
         status("HTTP/1.1 407 Proxy Authentication Required"), true, Outcome::Completed, 407,
         false, false, 0, 1},
        {"a proxy that will not open a tunnel to the verification host",
         [](const std::string& request) {
             // Only a CONNECT gets the 403, so the plain request through the proxy gets its 302.
             // The tunnel to the https verification address is refused, which gives proxyStatus
             // 403, status 0 and proxyFailed.
             return request.starts_with("CONNECT ")
                        ? std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                        : RawServer::response(
                              "HTTP/1.1 302 Found",
                              "Location: https://wappass.baidu.com/static/captcha/"
                              "tuxing_v2.html?ak=2\r\n",
                              "");
         },
         true, Outcome::ConnectFailed, 0, true, true, 403, 2},
        {"a proxy that closes without a reply", always(""), true, Outcome::ConnectFailed, 0,
         false, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One server plays the site, or the proxy when throughProxy is set.
        RawServer server([&c](int socket, const std::string& request) {
            RawServer::send(socket, c.answer(request));
        });
        // Through a proxy, the address names a .invalid host, so only the proxy can answer it.
        const std::string address =
            c.throughProxy ? "http://search.invalid/s?word=x" : server.url("/s?word=x");
        const Text proxy(c.throughProxy ? "127.0.0.1:" + std::to_string(server.port()) : "");
        RequestDetails details;
        webRequest(Text(address), {}, proxy, {}, {}, {}, 10, nullptr, {}, nullptr, {}, &details);
        EXPECT_EQ(details.outcome, c.outcome) << details.error;
        EXPECT_EQ(details.status, c.status);
        // succeeded holds only for a Completed outcome with status 200. 404, 429 and 503 complete
        // without succeeding.
        EXPECT_EQ(details.succeeded(), c.outcome == Outcome::Completed && c.status == 200);
        EXPECT_EQ(details.verificationRedirect, c.verification);
        EXPECT_EQ(details.viaProxy, c.throughProxy);
        EXPECT_EQ(details.proxyFailed, c.proxyFailed);
        EXPECT_EQ(details.proxyStatus, c.proxyStatus);
        // Only the 407 case asks for credentials, and that case is Completed, not a proxy failure.
        EXPECT_EQ(details.proxyWantsCredentials(), c.status == 407);
        EXPECT_EQ(server.requests().size(), c.requests);
    }

    // Nothing listens where the proxy should be.
    RequestDetails details;
    // Nothing listens at the proxy's address: a failed connection, and it is the proxy's.
    webRequest("http://search.invalid/s", {}, Text(deadHost), {}, {}, {}, 10, nullptr, {},
               nullptr, {}, &details);
    EXPECT_EQ(details.outcome, Outcome::ConnectFailed);
    EXPECT_TRUE(details.proxyFailed);

    // A proxy that takes the request and never answers: the time limit ends it.
    RawServer silent([](int, const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    // The seventh argument of 1 is shorter than the handler's 1500 ms sleep, so the request ends
    // as TimedOut.
    webRequest("http://search.invalid/s", {}, Text("127.0.0.1:" + std::to_string(silent.port())),
               {}, {}, {}, 1, nullptr, {}, nullptr, {}, &details);
    EXPECT_EQ(details.outcome, Outcome::TimedOut);
    EXPECT_TRUE(details.viaProxy);
}

// A connection reset is told by when it comes: in the body it cuts the reply off (a failed
// page, not the proxy's fault); before any reply it is a failed connection, which through
// a proxy is the proxy's.
TEST_F(ExchangeTest, AResetIsACutOffReplyOrAFailedConnection) {
    using Outcome = RequestDetails::Outcome;
    // 5000 of 100000 promised bytes, then a reset: CutOff with status 200, and the 5000 bytes come
    // back.
    const auto midBody = [](int socket, const std::string&) {
        RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                    std::string(5000, 'x'));
        // Long enough for the client to read what was sent before the reset arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RawServer::reset(socket);
    };
    // A reset before any reply gives no status. It counts as the proxy's failure only when the
    // request went through one.
    const auto beforeReply = [](int socket, const std::string&) { RawServer::reset(socket); };
    struct Case {
        const char* name;
        RawServer::Handler handler;
        bool throughProxy;
        Outcome outcome;
        long status;
        bool proxyFailed;
    };
    // A mid-body reset never marks the proxy as failed, even when the request went through one.
    const Case cases[] = {
        {"mid-body", midBody, false, Outcome::CutOff, 200, false},
        {"before any reply", beforeReply, false, Outcome::ConnectFailed, 0, false},
        {"mid-body, through a proxy", midBody, true, Outcome::CutOff, 200, false},
        {"before any reply, through a proxy", beforeReply, true, Outcome::ConnectFailed, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.handler);
        const std::string address =
            c.throughProxy ? "http://search.invalid/s?word=x" : server.url("/s?word=x");
        const Text proxy(c.throughProxy ? "127.0.0.1:" + std::to_string(server.port()) : "");
        RequestDetails details;
        const Bytes body = webRequest(Text(address), {}, proxy, {}, {}, {}, 10, nullptr, {},
                                      nullptr, {}, &details);
        EXPECT_EQ(details.outcome, c.outcome) << details.error;
        EXPECT_EQ(details.status, c.status);
        EXPECT_EQ(details.viaProxy, c.throughProxy);
        EXPECT_EQ(details.proxyFailed, c.proxyFailed);
        EXPECT_FALSE(details.succeeded());
        EXPECT_FALSE(details.error.empty());
        // Only a cut-off reply brings back body bytes. A failed connection brings back none.
        EXPECT_EQ(str(body), c.outcome == Outcome::CutOff ? std::string(5000, 'x') : "");
    }
}

// The first host accepts any path, in any letter case and with a trailing dot, user part or port.
// On other hosts only a path starting with /static/captcha/ counts, and leading blanks are
// skipped.
TEST(VerificationAddress, ThePathUnderStaticCaptchaOnAnyHostOrAnyAddressOfWappass) {
    const struct {
        const char* address;
        bool verification;
    } cases[] = {
        {"https://wappass.baidu.com/static/captcha/tuxing.html?ak=1", true},
        {"https://WAPPASS.Baidu.com./passport/?login", true},
        {"/static/captcha/tuxing_v2.html?x", true},
        {"  http://m.example.test:8080/static/captcha/x", true},
        {"//user@wappass.baidu.com:443/", true},
        {"http://m.baidu.com/s?word=/static/captcha/", false},
        {"/static/captchas/x", false},
        {"static/captcha/x", false},
        {"http://wappass.baidu.com.example/", false},
        {"https://m.baidu.com/", false},
        {"", false},
    };
    // Negative cases: the path only in the query, "captchas", no leading slash, the host as a
    // prefix of a longer name, and an empty address.
    for (const auto& c : cases)
        EXPECT_EQ(isVerificationAddress(c.address), c.verification) << c.address;
}

// Headers and cookie text come back empty too, not only the body.
TEST_F(ExchangeTest, NothingReachableGivesEmptyResults) {
    auto server = std::make_unique<RawServer>(answerOk);
    // The port is kept after the server is gone so the address points at nothing.
    const std::string closed = "http://127.0.0.1:" + std::to_string(server->port());
    server.reset();  // nothing listens there any more
    const Reply reply = exchange(closed + "/", {});
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(reply.headers, Text());
    EXPECT_EQ(reply.cookies, Text());
}

TEST_F(ExchangeTest, ProxyCarriesPlainRequestsAndEnvironmentIsIgnored) {
    RawServer proxy(answerOk);
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    // The third argument is the proxy; the site's host is .invalid, so only the proxy answers.
    EXPECT_EQ(str(webRequest("http://site.invalid/page?x=1", {}, Text(proxyAddress))), "ok");
    ASSERT_EQ(proxy.requests().size(), 1u);
    const std::string request = proxy.requests()[0];
    // Through the proxy, the request line carries the absolute address, not just the path.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET http://site.invalid/page?x=1 HTTP/1.1");

    // Without a proxy the connection is direct, whatever the environment says.
    RawServer direct(answerOk);
    ::setenv("http_proxy", ("http://" + proxyAddress).c_str(), 1);
    // http_proxy points at the proxy server while this request runs. libcurl reads that variable
    // by default, and the request must still go direct.
    const Bytes body = webRequest(Text(direct.url("/")));
    ::unsetenv("http_proxy");
    EXPECT_EQ(str(body), "ok");
    // Still one request at the proxy, so the environment variable was not used.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

// TLS: "localhost:443" is mapped to the loopback TLS server, so the rule that a secure
// request goes to port 443 stays as it is in production.
class TlsExchangeTest : public ExchangeTest {
protected:
    // The base SetUp runs first, so the cookie jar is cleared here too.
    void SetUp() override {
        ExchangeTest::SetUp();
        m_tls.server().Get("/secure",
                           [](auto&, auto& res) { res.set_content("over tls", "text/plain"); });
        m_tls.server().Get("/r", [](auto&, auto& res) { res.set_redirect("/secure"); });
        m_plain.server().Get(
            "/up", [](auto&, auto& res) { res.set_redirect("https://localhost/secure"); });
        m_plain.server().Get("/final",
                             [](auto&, auto& res) { res.set_content("plain", "text/plain"); });
        m_plain.start();
        // /down redirects from the TLS server back to a plain address. Its handler reads m_plain's
        // url when a request comes in.
        m_tls.server().Get("/down",
                           [this](auto&, auto& res) { res.set_redirect(m_plain.url("/final")); });
        m_tls.start();
        // libcurl's connect-to form maps host:port to connecthost:connectport. Requests for
        // localhost:443 reach the TLS server's loopback port, while the address still says 443.
        m_options.connectTo = {"localhost:443:127.0.0.1:" + std::to_string(m_tls.port())};
    }
    HttpServer m_plain;
    // The true argument makes this server serve TLS, with a self-signed certificate.
    HttpServer m_tls{true};
    ExchangeOptions m_options;
};

// caFile is not set, so the test certificate is not trusted: no body and no headers.
TEST_F(TlsExchangeTest, SelfSignedCertificateIsRefused) {
    const Reply reply = exchange("https://localhost/secure", m_options);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(reply.headers, Text());
}

TEST_F(TlsExchangeTest, SecureMeansTlsOnPort443) {
    // Trusts the test certificate, so TLS exchanges can complete.
    m_options.caFile = test::certificateFile();
    struct Case {
        const char* address;
        bool follow;
    };
    const Case cases[] = {
        {"https://localhost/secure", true},
        {"https://localhost:9/secure", true},               // the named port is not used
        {"http://localhost/secure?back=https://x/", true},  // "https://" anywhere
        {"https://localhost/r", false},                     // secure always follows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(str(exchange(c.address, m_options, c.follow).body), "over tls");
    }
}

// A redirect from plain to secure is followed. A redirect from secure back to plain gives an empty
// body.
TEST_F(TlsExchangeTest, RedirectFromPlainToSecureIsFollowedButNotBack) {
    m_options.caFile = test::certificateFile();
    EXPECT_EQ(str(exchange(m_plain.url("/up"), m_options).body), "over tls");
    EXPECT_EQ(str(exchange(m_plain.url("/final"), m_options).body), "plain");
    EXPECT_TRUE(exchange("https://localhost/down", m_options).body.empty());
}

}  // namespace
}  // namespace sh::web
