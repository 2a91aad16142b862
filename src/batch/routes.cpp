/*
 * Converts batch routes into scheduler routes in the same order, passing each route's name and
 * whether it uses no proxy.
 */
#include "batch/routes.h"

namespace sh::batch {

std::vector<sh::schedule::Route> scheduleRoutes(const std::vector<RouteSpec>& routes) {
    std::vector<sh::schedule::Route> scheduled;
    scheduled.reserve(routes.size());
    for (const RouteSpec& route : routes) scheduled.push_back({route.name, route.direct()});
    return scheduled;
}

}  // namespace sh::batch
