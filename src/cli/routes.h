#pragma once

// The routes of a batch: each proxy a route of its own, or the direct connection alone.

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/reporter.h"
#include "harvest/services.h"
#include "schedule/page_scheduler.h"

namespace sh::cli {

// The direct connection's name in messages and in the store.
inline constexpr const char* kDirectRoute = "direct";

struct RouteSpec {
    std::string name;  // for messages: the proxy's address with its password masked, or
                       // kDirectRoute
    std::string key;   // in the store: the proxy's address without its password (see
                       // proxy_address.h), or kDirectRoute
    sh::harvest::ServiceSettings settings;
    bool password = false;  // credentials with a password go to the proxy
    bool direct() const { return settings.proxy.empty(); }
};

// The proxies of --proxy, then those of --proxy-file (one address a line, UTF-8 with or
// without a byte-order mark; blank lines and lines beginning with '#' are skipped, blanks
// around an address dropped), each route once (the first spelling of a route is used, with
// a warning when a later one gives another password), in that order; the direct
// connection alone when there are none. Every route gets the request settings of the
// options. False, with the error reported, when the proxy file cannot be read or one of
// its lines is no usable proxy address (its number is named).
bool gatherRoutes(const Options& options, Reporter& report, std::vector<RouteSpec>& routes);

// The routes as the scheduler knows them, in the same order.
std::vector<sh::schedule::Route> scheduleRoutes(const std::vector<RouteSpec>& routes);

}  // namespace sh::cli
