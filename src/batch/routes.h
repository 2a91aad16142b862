#pragma once

// The routes of a batch: each proxy a route of its own, or the direct connection alone.

#include <string>
#include <vector>

#include "harvest/services.h"
#include "schedule/page_scheduler.h"

namespace sh::batch {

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

// The routes as the scheduler knows them, in the same order.
std::vector<sh::schedule::Route> scheduleRoutes(const std::vector<RouteSpec>& routes);

}  // namespace sh::batch
