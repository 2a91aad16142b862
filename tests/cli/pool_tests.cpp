// Batches over a pool of routes: a route the service blocks rests and its page goes out
// through another; requests go out in parallel, never two at once through one route; the
// output stays byte for byte what one request at a time over one route gives.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "command_fixture.h"
#include "standin/relay_proxy.h"
#include "store/harvest_store.h"

namespace {

using namespace std::chrono_literals;
using sh::clitest::CommandTest;
using sh::clitest::Result;
using sh::clitest::readBytes;
using sh::clitest::urlsOf;
using sh::clitest::writeBytes;
using sh::standin::RelayProxy;
using sh::standin::StandinServer;
using sh::testing::expectedListing;

// An HTTP proxy that answers every request with 407: it wants credentials.
class CredentialsProxy {
public:
    CredentialsProxy() {
        m_server.set_pre_routing_handler([this](const auto&, auto& res) {
            ++m_requests;
            res.status = 407;
            res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
            return httplib::Server::HandlerResponse::Handled;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~CredentialsProxy() {
        m_server.stop();
        m_thread.join();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }
    int requests() const { return m_requests; }

private:
    std::atomic<int> m_requests{0};
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

// A loopback port where nothing listens (it was free a moment ago).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class PoolTest : public CommandTest {
protected:
    std::vector<std::string> batch(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"search", "-p", "5", "x", "y"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::string whole() const {
        return urlsOf(expectedListing("x", 5)) + urlsOf(expectedListing("y", 5));
    }
};

TEST_F(PoolTest, RouteSituations) {
    RelayProxy first(RelayProxy::Kind::Http);
    RelayProxy second(RelayProxy::Kind::Http);
    CredentialsProxy wantsCredentials;
    const std::string dead = "socks5://127.0.0.1:1";
    struct Case {
        const char* name;
        std::optional<StandinServer::ClientBlock> block;
        std::vector<std::string> options;
        int status;
        bool allRows;
        const char* message;
    };
    const Case cases[] = {
        {"a route blocked after 2 searches: its pages go out through the other",
         StandinServer::ClientBlock{2, 60s, first.name(), sh::standin::ServiceKind::Search},
         {"--proxy", first.address(), "--proxy", second.address()}, 0, true, ""},
        {"every route blocked", StandinServer::ClientBlock{3, 60s, {}, sh::standin::ServiceKind::Search},
         {"--proxy", first.address(), "--proxy", second.address()}, 3, false,
         "the search service blocked every route; the first route comes back at "},
        {"blocked, but waited for", StandinServer::ClientBlock{2, 1s, {}, sh::standin::ServiceKind::Search},
         {"--proxy", first.address(), "--proxy", second.address(), "--cooldown", "1s", "--wait"},
         0, true, ""},
        {"a proxy that cannot be reached beside one that works", std::nullopt,
         {"--proxy", dead, "--proxy", first.address()}, 0, true,
         "warning: proxy 'socks5://127.0.0.1:1' could not be reached 3 times in a row"},
        {"a proxy that wants credentials beside one that works", std::nullopt,
         {"--proxy", wantsCredentials.address(), "--proxy", first.address()}, 0, true,
         "asks for credentials (HTTP 407); it is not used again in this run"},
        {"no proxy works", std::nullopt, {"--proxy", dead, "--proxy", wantsCredentials.address()},
         1, false, "no proxy can be used: 'socks5://127.0.0.1:1' could not be reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setClientBlock(c.block);
        server.clearRequests();
        std::filesystem::remove(dir / "out.txt");
        auto args = batch(c.options);
        args.insert(args.end(), {"-o", path("out.txt")});
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.allRows) {
            EXPECT_EQ(readBytes(dir / "out.txt"), whole());
            // Every page once, and once more for each block.
            int blocks = 0;
            for (const auto& [client, count] : server.blocksByClient()) blocks += count;
            EXPECT_EQ(searchCount(), 10u + static_cast<std::size_t>(blocks));
        }
    }
}

// Four proxies, four requests at once: the output is byte for byte the sequential one,
// and no route ever carries two requests at once.
TEST_F(PoolTest, ParallelRequestsWriteWhatSequentialOnesWrite) {
    const std::vector<std::string> search = {"search", "-p", "6", "-f", "tsv", "北京公司", "seo",
                                             "上海"};
    const Result sequential = run(search);
    ASSERT_EQ(sequential.status, 0);

    std::vector<std::unique_ptr<RelayProxy>> proxies;
    auto parallel = search;
    for (int i = 0; i < 4; ++i) {
        proxies.push_back(std::make_unique<RelayProxy>(RelayProxy::Kind::Http));
        parallel.insert(parallel.end(), {"--proxy", proxies.back()->address()});
    }
    parallel.insert(parallel.end(), {"-j", "4", "--store", path("s.db")});
    server.setDelay(100ms);
    server.clearRequests();
    const Result r = run(parallel);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sequential.out);
    EXPECT_EQ(searchCount(), 18u);
    for (const auto& [client, most] : server.mostAtOnceByClient())
        EXPECT_EQ(most, 1) << client;
    EXPECT_GE(server.mostAtOnce(), 2);
    EXPECT_LE(server.mostAtOnce(), 4);
}

// A page in the current markup without a next-page link is the service's last: the
// keyword stops there, and a resumed run knows it.
TEST_F(PoolTest, AKeywordStopsAtTheServicesLastPage) {
    server.setMarkup(sh::standin::Markup::Current);
    server.setLastPage(3);
    Result r = run({"search", "-p", "6", "--store", path("s.db"), "-f", "tsv", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(searchedWords(), (std::vector<std::string>{"x@10", "x@20", "x@30"}));
    const std::string three = r.out;

    server.clearRequests();
    r = run({"search", "-p", "8", "--store", path("s.db"), "-f", "tsv", "x"});
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(r.out, three);

    // --all-pages asks for the rest all the same.
    r = run({"search", "-p", "5", "--all-pages", "-f", "tsv", "x"});
    EXPECT_EQ(searchedWords(), (std::vector<std::string>{"x@10", "x@20", "x@30", "x@40", "x@50"}));
    EXPECT_EQ(r.out, three);
}

TEST_F(PoolTest, RepliesAreAskedCompressedUnlessTurnedOff) {
    const Result compressed = run({"search", "-p", "2", "-f", "tsv", "x"});
    ASSERT_EQ(compressed.status, 0);
    const std::string asked = server.requests().back().header("Accept-Encoding");
    EXPECT_NE(asked.find("gzip"), std::string::npos) << asked;
    const Result plain = run({"search", "-p", "2", "-f", "tsv", "--no-compress", "x"});
    EXPECT_EQ(server.requests().back().header("Accept-Encoding"), "");
    EXPECT_EQ(plain.out, compressed.out);
}

TEST_F(PoolTest, AProxyFileGivesOneRouteALine) {
    RelayProxy relay(RelayProxy::Kind::Http);
    writeBytes(dir / "proxies.txt", "# the office's proxies\n\n  " + relay.address() +
                                        "  \r\n# " + relay.address() + "\n");
    Result r = run({"search", "-p", "2", "--proxy-file", path("proxies.txt"), "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(relay.targets().size(), 2u);

    writeBytes(dir / "proxies.txt", relay.address() + "\n\n127.0.0.1:8080\n");
    r = run({"search", "-p", "2", "--proxy-file", path("proxies.txt"), "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("proxies.txt', line 3: '127.0.0.1:8080' is not an http://"),
              std::string::npos)
        << r.err;
}

}  // namespace

namespace {

// One proxy spelled two ways is one route: never two requests through it at once, and a
// proxy that wants credentials is asked once and named once.
TEST_F(PoolTest, OneProxyListedTwiceIsOneRoute) {
    RelayProxy relay(RelayProxy::Kind::Http);
    const std::string at = "127.0.0.1:" + std::to_string(relay.port());
    server.setDelay(100ms);
    Result r = run({"search", "-p", "4", "-j", "2", "--proxy", "http://" + at + "/", "--proxy",
                    "HTTP://" + at, "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, urlsOf(expectedListing("x", 4)));
    EXPECT_EQ(server.mostAtOnceByClient()[relay.name()], 1);
    server.setDelay(0ms);

    CredentialsProxy wantsCredentials;
    writeBytes(dir / "proxies.txt", wantsCredentials.address() + "/\n");
    r = run({"search", "-p", "3", "--proxy", wantsCredentials.address(), "--proxy-file",
             path("proxies.txt"), "x"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(wantsCredentials.requests(), 1);
    EXPECT_EQ(occurrences(r.err, wantsCredentials.address()), 1u) << r.err;
}

// A password is used to connect, and nowhere else: not in a message, not in the store, not
// in status.
TEST_F(PoolTest, PasswordsAreNeitherShownNorStored) {
    RelayProxy relay(RelayProxy::Kind::Http);
    CredentialsProxy wantsCredentials;
    const std::string asking =
        "http://alice:secret1@127.0.0.1:" + std::to_string(wantsCredentials.port());
    const std::string dead = "socks5://dave:secret2@127.0.0.1:" + std::to_string(freePort());
    const std::string relayed = "http://carol:secret3@127.0.0.1:" + std::to_string(relay.port());
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"alone, asking for credentials", {"--proxy", asking}, 1,
         {"the proxy refused the credentials given: 'http://alice:***@127.0.0.1:"}},
        {"alone, unreachable", {"--proxy", dead}, 1,
         {"could not get through the proxy 'socks5://dave:***@127.0.0.1:"}},
        {"in a pool, with notes",
         {"--proxy", asking, "--proxy", dead, "--proxy", relayed, "-v"}, 3,
         {"warning: proxy 'http://alice:***@127.0.0.1:", "warning: proxy 'socks5://dave:***@",
          "route http://carol:***@127.0.0.1:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setClientBlock(
            StandinServer::ClientBlock{1, 60s, relay.name(), sh::standin::ServiceKind::Search});
        std::filesystem::remove(dir / "s.db");
        auto args = batch(c.options);
        args.insert(args.end(), {"--store", path("s.db")});
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& part : c.shown)
            EXPECT_NE(r.err.find(part), std::string::npos) << part << "\nin:\n" << r.err;
        const Result status = run({"status", "--store", path("s.db")});
        for (const std::string& text : {r.err, status.out, readBytes(dir / "s.db")}) {
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        }
    }
    // The store knows a route by its user name, host and port.
    const Result status = run({"status", "--store", path("s.db")});
    EXPECT_NE(status.out.find("route http://carol@127.0.0.1:" + std::to_string(relay.port()) +
                              " rests until "),
              std::string::npos)
        << status.out;
}

// A store written before routes were kept without their password: its entry is read as
// the route's, whatever password is given now, and shown without the old one.
TEST_F(PoolTest, AnOlderStoresRestIsTheRoutesWhateverItsPassword) {
    RelayProxy relay(RelayProxy::Kind::Http);
    const std::string at = "127.0.0.1:" + std::to_string(relay.port());
    {
        sh::store::StoreError error;
        auto store = sh::store::HarvestStore::open(dir / "s.db",
                                                   sh::store::HarvestStore::Mode::Write, error);
        ASSERT_TRUE(store) << error.message;
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        ASSERT_FALSE(store->benchRoute("http://alice:old@" + at + "/", now + 3600,
                                       "block: HTTP 429"));
        ASSERT_FALSE(store->addKeywords({sh::text::Text("y")}, 1, now));
        sh::store::PageRecord page;
        page.keyword = sh::text::Text("y");
        page.page = 1;
        page.fetchedAt = now;
        page.route = "HTTP://alice:old@" + at;
        ASSERT_FALSE(store->recordPage(page));
    }
    const Result status = run({"status", "--store", path("s.db")});
    EXPECT_NE(status.out.find("route http://alice@" + at + " rests until "), std::string::npos)
        << status.out;
    EXPECT_EQ(status.out.find("old"), std::string::npos) << status.out;

    const Result r =
        run({"search", "-p", "2", "--store", path("s.db"), "--proxy", "http://alice:new@" + at, "x"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("still rests after a block of an earlier run"), std::string::npos)
        << r.err;
    EXPECT_TRUE(relay.targets().empty());
    // A run that writes the store rewrites the older entries without their password.
    EXPECT_EQ(readBytes(dir / "s.db").find("alice:old"), std::string::npos);

    // Once the route is used again (the rest cut short), the old entry is gone too.
    const Result again = run({"search", "-p", "2", "--store", path("s.db"), "--cooldown", "1s",
                              "--wait", "--proxy", "http://alice:new@" + at, "x"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(run({"status", "--store", path("s.db")}).out.find("rests until"), std::string::npos);
}

// A route that answers a page well rests no more: the next run, with the default cooldown,
// uses it at once.
TEST_F(PoolTest, ARouteThatWorksAgainRestsNoMore) {
    server.setPageFailure(10, sh::standin::Failure::Status429);
    Result r = run({"search", "-p", "2", "--store", path("s.db"), "x"});
    EXPECT_EQ(r.status, 3) << r.err;
    server.setPageFailure(10, sh::standin::Failure::None);

    r = run({"search", "-p", "2", "--store", path("s.db"), "--cooldown", "1s", "--wait", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"status", "--store", path("s.db")}).out.find("rests until"), std::string::npos);

    server.clearRequests();
    r = run({"search", "-p", "3", "--store", path("s.db"), "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(searchedWords(), (std::vector<std::string>{"x@30"}));
}

// --verbose counts pages, not attempts, and names a proxy that does not work once, not at
// every request that failed through it.
TEST_F(PoolTest, VerboseCountsPagesAndNamesEachFailingProxyOnce) {
    RelayProxy first(RelayProxy::Kind::Http);
    RelayProxy second(RelayProxy::Kind::Http);
    std::vector<std::string> dead;
    for (int i = 0; i < 6; ++i) dead.push_back("socks5://127.0.0.1:" + std::to_string(freePort()));
    struct Case {
        const char* name;
        std::optional<StandinServer::ClientBlock> block;
        std::vector<std::string> proxies;
        const char* summary;
    };
    const Case cases[] = {
        // Six proxies fail three times each before they rest: 18 more requests.
        {"proxies that cannot be reached", std::nullopt,
         {dead[0], dead[1], dead[2], first.address(), dead[3], dead[4], dead[5]},
         "x: 5 pages fetched in 23 requests, 0 failed, "},
        {"a route blocked once", StandinServer::ClientBlock{1, 60s, first.name(),
                                                            sh::standin::ServiceKind::Search},
         {first.address(), second.address()}, "x: 5 pages fetched in 6 requests, 0 failed, "},
        {"nothing in the way", std::nullopt, {first.address()},
         "x: 5 pages fetched, 0 failed, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setClientBlock(c.block);
        std::vector<std::string> args = {"search", "-p", "5", "-v", "x"};
        for (const std::string& proxy : c.proxies) args.insert(args.end(), {"--proxy", proxy});
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string rows = std::to_string(expectedListing("x", 5).size()) + " rows\n";
        EXPECT_NE(r.err.find(c.summary + rows), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("x: page "), std::string::npos) << r.err;
        for (const std::string& proxy : dead) EXPECT_LE(occurrences(r.err, proxy), 1u) << r.err;
    }

    // When none works, the closing message lists a few; the warnings named every one.
    std::vector<std::string> args = {"search", "-p", "5", "-v", "x"};
    for (const std::string& proxy : dead) args.insert(args.end(), {"--proxy", proxy});
    const Result r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("; and 1 more, named in the warnings above."), std::string::npos)
        << r.err;
    for (const std::string& proxy : dead) EXPECT_LE(occurrences(r.err, proxy), 2u) << r.err;
    EXPECT_EQ(r.err.find("x: page "), std::string::npos) << r.err;
}

// Through a socks5 proxy the search host is looked up here: a name that does not resolve
// is the name's fault, and the proxy is not benched for it. A socks5h proxy looks it up
// itself and only says it could not reach the server, so the message names both causes.
TEST_F(PoolTest, ASearchHostThatDoesNotResolveIsNotBlamedOnTheProxyAlone) {
    RelayProxy socks(RelayProxy::Kind::Socks5);
    // A label of 64 letters is longer than a name may have: the look-up fails here without
    // asking any name server.
    const std::string host = std::string(64, 'a') + ".invalid";
    setenv("SITEHARVEST_SEARCH_HOST", (host + ":" + std::to_string(server.port())).c_str(), 1);
    const std::string at = "127.0.0.1:" + std::to_string(socks.port());
    struct Case {
        const char* name;
        std::string proxy;
        std::string message;
        std::size_t proxyAsked;
    };
    const Case cases[] = {
        {"socks5: the name is looked up here", "socks5://" + at,
         "nothing could be fetched: all 2 requests to " + host + ":" +
             std::to_string(server.port()) + " through 'socks5://" + at +
             "' failed or timed out",
         0},
        {"socks5h: the proxy looks it up", "socks5h://" + at,
         "could not get through the proxy 'socks5h://" + at +
             "' 3 times in a row (the proxy could not reach the server: its name may not "
             "resolve, or the proxy may be at fault",
         3},
    };
    std::size_t asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run({"search", "-p", "2", "--proxy", c.proxy, "x"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        asked += c.proxyAsked;
        EXPECT_EQ(socks.targets().size(), asked);
    }
}

}  // namespace
