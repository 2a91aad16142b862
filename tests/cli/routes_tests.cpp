// Proxy addresses taken apart, and the routes a batch makes of them: one route per scheme,
// user name, host and port, however the address is spelled; the password never shown.

#include <gtest/gtest.h>

#include <sstream>

#include "batch/proxy_address.h"
#include "batch/routes.h"
#include "cli/batch_options.h"
#include "cli/options.h"
#include "cli_test_support.h"

namespace {

using sh::cli::gatherRoutes;
using sh::cli::Options;
using sh::batch::parseProxyAddress;
using sh::cli::Reporter;
using sh::cli::RouteSpec;

TEST(ProxyAddress, UsableAddressesAndTheirRoute) {
    struct Case {
        const char* text;
        const char* key;
        const char* shown;
        const char* connection;
    };
    const Case cases[] = {
        {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080",
         "socks5h://127.0.0.1:1080"},
        // A trailing '/' and the letter case of scheme and host make no other route.
        {"HTTP://Proxy.Example:3128/", "http://proxy.example:3128", "http://proxy.example:3128",
         "http://proxy.example:3128"},
        {"https://[::1]:8443", "https://[::1]:8443", "https://[::1]:8443", "https://[::1]:8443"},
        {"http://127.0.0.1:00080", "http://127.0.0.1:80", "http://127.0.0.1:80",
         "http://127.0.0.1:80"},
        // The password goes to the connection only; the user name is part of the route and
        // keeps its letter case.
        {"http://Alice:s3cr%40t@127.0.0.1:8080", "http://Alice@127.0.0.1:8080",
         "http://Alice:***@127.0.0.1:8080", "http://Alice:s3cr%40t@127.0.0.1:8080"},
        {"socks5://bob@h:1", "socks5://bob@h:1", "socks5://bob@h:1", "socks5://bob@h:1"},
        {"socks5://bob:@h:1", "socks5://bob@h:1", "socks5://bob:***@h:1", "socks5://bob:@h:1"},
        {"http://:pw@h:65535", "http://h:65535", "http://:***@h:65535", "http://:pw@h:65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const auto address = parseProxyAddress(c.text, problem);
        ASSERT_TRUE(address) << problem;
        EXPECT_EQ(address->key(), c.key);
        EXPECT_EQ(address->shown(), c.shown);
        EXPECT_EQ(address->forConnection(), c.connection);
    }
}

TEST(ProxyAddress, UnusableAddressesAreRefusedWithTheirPasswordMasked) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"http://127.0.0.1", "'http://127.0.0.1' names no port"},
        {"http://127.0.0.1:", "'http://127.0.0.1:' names no port"},
        {"http://127.0.0.1/", "'http://127.0.0.1/' names no port"},
        {"http://127.0.0.1:0", "has port '0', which is not from 1 to 65535"},
        {"http://127.0.0.1:65536", "has port '65536', which is not from 1 to 65535"},
        {"http://127.0.0.1:99999999999", "which is not from 1 to 65535"},
        {"http://127.0.0.1:80a", "has port '80a'"},
        {"http://:8080", "'http://:8080' names no proxy host"},
        {"socks5://alice:pw@:8080", "'socks5://alice:***@:8080' names no proxy host"},
        {"http://[]:8080", "names no proxy host"},
        {"http://h:8080/proxy", "has a path, query or fragment after its port"},
        {"http://h:8080//", "has a path"},
        {"http://h:8080?x=1", "has a path"},
        {"http://h!x:8080", "has no usable host name"},
        {"http://alice:secret@127.0.0.1", "'http://alice:***@127.0.0.1' names no port"},
        {"http://alice:se/cret@127.0.0.1:8080", "'http://alice:***@127.0.0.1:8080' has a user "
                                                "name or password holding '/'"},
        {"http://alice:p@ssword@127.0.0.1:8080", "'http://alice:***@127.0.0.1:8080' has a user "
                                                 "name or password holding"},
        {"socks4://h:1", "is not an http://, https://, socks5:// or socks5h:// address"},
        {"127.0.0.1:1080", "is not an http://"},
        {"alice:secret@127.0.0.1:1080", "'alice:***@127.0.0.1:1080' is not an http://"},
        {"http://a b:1", "holds a space or a control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        EXPECT_FALSE(parseProxyAddress(c.text, problem));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
    }
}

// A store entry written before routes were keyed without their password is read as the key.
TEST(ProxyAddress, StoredEntriesAreReadAsTheRoutesKey) {
    EXPECT_EQ(sh::batch::storedRouteKey("http://alice:secret@127.0.0.1:8080"),
              "http://alice@127.0.0.1:8080");
    EXPECT_EQ(sh::batch::storedRouteKey("HTTP://127.0.0.1:8080/"), "http://127.0.0.1:8080");
    EXPECT_EQ(sh::batch::storedRouteKey("direct"), "direct");
    EXPECT_EQ(sh::batch::storedRouteKey("socks5://alice:secret@h"), "socks5://alice:***@h");
}

class GatherRoutesTest : public ::testing::Test {
protected:
    void SetUp() override { dir = sh::clitest::scratchDirectory(); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(GatherRoutesTest, OneRoutePerSchemeUserHostAndPort) {
    struct Case {
        const char* name;
        std::vector<std::string> proxies;
        const char* file;  // the proxy file's content; none when null
        std::vector<std::string> keys;
        std::vector<std::string> shown;
        const char* warning;  // a fragment of what is reported; "" for nothing
    };
    const Case cases[] = {
        {"no proxy: the direct connection", {}, nullptr, {"direct"}, {"direct"}, ""},
        {"a trailing slash and letter case",
         {"http://127.0.0.1:18903/", "http://127.0.0.1:18903", "HTTP://127.0.0.1:18903"},
         nullptr, {"http://127.0.0.1:18903"}, {"http://127.0.0.1:18903"}, ""},
        {"the option and the file",
         {"http://127.0.0.1:18903"}, "\xEF\xBB\xBFhttp://127.0.0.1:18903/\nsocks5h://h:1\n",
         {"http://127.0.0.1:18903", "socks5h://h:1"}, {"http://127.0.0.1:18903", "socks5h://h:1"},
         ""},
        {"a new password is the same route: the first given is used",
         {"http://alice:one@h:1", "http://alice:two@h:1", "http://alice@h:1"}, nullptr,
         {"http://alice@h:1"}, {"http://alice:***@h:1"},
         "warning: proxy 'http://alice@h:1' is listed more than once with different passwords"},
        {"user names make routes of their own",
         {"http://alice:pw@h:1", "http://bob:pw@h:1", "http://h:1"}, nullptr,
         {"http://alice@h:1", "http://bob@h:1", "http://h:1"},
         {"http://alice:***@h:1", "http://bob:***@h:1", "http://h:1"}, ""},
        {"other schemes and ports are other routes",
         {"http://h:1", "socks5://h:1", "http://h:2"}, nullptr,
         {"http://h:1", "socks5://h:1", "http://h:2"}, {"http://h:1", "socks5://h:1", "http://h:2"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.proxies = c.proxies;
        if (c.file) {
            sh::clitest::writeBytes(dir / "proxies.txt", c.file);
            options.proxyFile = (dir / "proxies.txt").string();
        }
        std::ostringstream err;
        Reporter report(err);
        std::vector<RouteSpec> routes;
        ASSERT_TRUE(gatherRoutes(options, report, routes)) << err.str();
        std::vector<std::string> keys, shown;
        for (const RouteSpec& route : routes) {
            keys.push_back(route.key);
            shown.push_back(route.name);
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(shown, c.shown);
        if (*c.warning)
            EXPECT_NE(err.str().find(c.warning), std::string::npos) << err.str();
        else
            EXPECT_EQ(err.str(), "");
    }
}

TEST_F(GatherRoutesTest, AnUnusableLineOfTheFileIsNamedWithItsPasswordMasked) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"http://h:1\n\nhttp://h\n", "proxies.txt', line 3: 'http://h' names no port"},
        {"\xEF\xBB\xBF# ours\r\nhttp://h:0\r\n", "line 2: 'http://h:0' has port '0'"},
        {"socks5://alice:secret@h:1/x\n", "line 1: 'socks5://alice:***@h:1/x' has a path"},
        {"http://alice:secret@:8080\n", "line 1: 'http://alice:***@:8080' names no proxy host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sh::clitest::writeBytes(dir / "proxies.txt", c.file);
        Options options;
        options.proxyFile = (dir / "proxies.txt").string();
        std::ostringstream err;
        Reporter report(err);
        std::vector<RouteSpec> routes;
        EXPECT_FALSE(gatherRoutes(options, report, routes));
        EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find("secret"), std::string::npos) << err.str();
    }
}

}  // namespace
