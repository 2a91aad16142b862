// A page source's request on the wire and the reply handed back to it, against a loopback
// server: the source's header lines with the route's agent in place of its own, and the
// reply's status, wholeness, final address, redirects, type and body.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/page_exchange.h"

namespace sh::batch {
namespace {

class Loopback {
public:
    Loopback() {
        // The reply's type carries a charset, so the test can check that the content type comes
        // back whole and not cut at the semicolon.
        m_server.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
            seen(req);
            res.set_content("page", "text/html; charset=gbk");
        });
        // httplib's set_redirect sends a 302 to /page. A client that follows it reports /page as
        // the final address and lists "/page" once in its redirects.
        m_server.Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
            seen(req);
            res.set_redirect("/page");
        });
        // A 503 that still has a body shows that an error status counts as a whole reply.
        m_server.Get("/busy", [this](const httplib::Request& req, httplib::Response& res) {
            seen(req);
            res.status = 503;
            res.set_content("busy", "text/plain");
        });
        // Binding before listening fixes the port, so url() works as soon as the constructor
        // returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks this thread until stop() is called in the destructor.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Loopback() {
        // stop() must come before join(), or join() would wait forever on the blocking listen.
        m_server.stop();
        m_thread.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The agent (with how many agent lines came) and the X-Source line of the first request
    // the server saw.
    std::pair<std::string, std::string> firstHeaders() {
        std::lock_guard lock(m_mutex);
        return m_first.value_or(std::pair<std::string, std::string>{});
    }
    void forget() {
        std::lock_guard lock(m_mutex);
        m_first.reset();
    }

private:
    // Only the first request is kept, so the follow-up request to /page after a redirect does not
    // overwrite what /moved received. The agent's line count is appended, as in "route-agent/2
    // (1)", so a second User-Agent line would show as (2).
    void seen(const httplib::Request& req) {
        std::lock_guard lock(m_mutex);
        if (!m_first)
            m_first = {req.get_header_value("User-Agent") + " (" +
                           std::to_string(req.get_header_value_count("User-Agent")) + ")",
                       req.get_header_value("X-Source")};
    }
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    // This stays empty until a request arrives, and firstHeaders() then returns two empty strings.
    std::optional<std::pair<std::string, std::string>> m_first;
};

TEST(PageExchange, TheSourcesRequestGoesOutAndItsReplyComesBackWhole) {
    Loopback server;
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> routeAgent;
        long status;
        std::string finalPath;
        std::vector<std::string> redirects;
        std::string contentType;
        std::string body;
        std::string agentSeen;
    };
    const Case cases[] = {
        {"a page, with the source's agent", "/page", std::nullopt, 200, "/page", {},
         "text/html; charset=gbk", "page", "source-agent/1 (1)"},
        {"a redirect, the route's agent in place of the source's", "/moved", "route-agent/2",
         200, "/page", {"/page"}, "text/html; charset=gbk", "page", "route-agent/2 (1)"},
        {"an error status is a whole reply too", "/busy", std::nullopt, 503, "/busy", {},
         "text/plain", "busy", "source-agent/1 (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This clears the record so that each case checks the first request of its own exchange.
        server.forget();
        sh::engines::PageRequest request;
        request.address = server.url(c.path);
        // The route's agent, when set, must replace this User-Agent line rather than add a second
        // one. X-Source must pass through unchanged.
        request.headers = {"User-Agent: source-agent/1", "X-Source: yes"};
        sh::harvest::ServiceSettings settings;
        settings.timeoutSeconds = 10;
        // With no route agent, the source's own agent goes out, as "source-agent/1 (1)" in the
        // cases expects.
        if (c.routeAgent)
            settings.userAgent = sh::text::Text(*c.routeAgent);
        sh::web::RequestDetails details;
        const sh::text::Bytes body = sendPageRequest(request, settings, details);
        // The reply is built from the details that sendPageRequest filled in and from the body
        // bytes it returned.
        const sh::engines::Reply reply = replyOf(details, body.view());
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.whole);
        EXPECT_EQ(reply.finalAddress, server.url(c.finalPath));
        EXPECT_EQ(reply.redirects, c.redirects);
        EXPECT_EQ(reply.contentType, c.contentType);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(server.firstHeaders(),
                  (std::pair<std::string, std::string>{c.agentSeen, "yes"}));
    }
}

// Nothing listening: no status, not whole, whatever the body holds.
TEST(PageExchange, NoReplyIsNotWhole) {
    sh::engines::PageRequest request;
    {
        // The server is destroyed at the end of this block and its port is closed before the
        // request is sent. That leaves nothing listening at the address.
        Loopback gone;
        request.address = gone.url("/page");
    }
    sh::harvest::ServiceSettings settings;
    settings.timeoutSeconds = 10;
    sh::web::RequestDetails details;
    const sh::text::Bytes body = sendPageRequest(request, settings, details);
    const sh::engines::Reply reply = replyOf(details, body.view());
    EXPECT_EQ(reply.status, 0);
    EXPECT_FALSE(reply.whole);
    EXPECT_TRUE(reply.redirects.empty());
    EXPECT_TRUE(reply.contentType.empty());
}

}  // namespace
}  // namespace sh::batch
