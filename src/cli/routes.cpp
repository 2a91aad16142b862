#include "cli/routes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>

#include "cli/batch_input.h"
#include "cli/proxy_address.h"

namespace sh::cli {

namespace {

// Larger proxy files are refused rather than read into memory.
constexpr std::size_t kMaxProxyFileBytes = 16u << 20;

bool readWhole(const std::string& path, std::string& content, std::string& why) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) {
            why = std::strerror(errno);
            return false;
        }
        in = &file;
    }
    char buffer[65536];
    while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(in->gcount()));
        if (content.size() > kMaxProxyFileBytes) {
            why = "it is larger than " + std::to_string(kMaxProxyFileBytes >> 20) + " MiB";
            return false;
        }
    }
    if (in->bad()) {
        why = "a read failed";
        return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

}  // namespace

bool gatherRoutes(const Options& options, Reporter& report, std::vector<RouteSpec>& routes) {
    std::vector<std::string> proxies = options.proxies;
    if (options.proxyFile) {
        std::string content;
        std::string why;
        if (!readWhole(*options.proxyFile, content, why)) {
            report.error("cannot read proxy file " + singleQuoted(*options.proxyFile) + ": " +
                         why);
            return false;
        }
        if (content.starts_with("\xEF\xBB\xBF"))
            content.erase(0, 3);
        std::size_t number = 0;
        for (std::size_t at = 0; at < content.size();) {
            const std::size_t end = std::min(content.find('\n', at), content.size());
            const std::string_view line = trimmed(std::string_view(content).substr(at, end - at));
            at = end + 1;
            ++number;
            if (line.empty() || line.front() == '#')
                continue;
            if (std::string problem = proxyProblem(line); !problem.empty()) {
                // The check speaks of the option; here it is a line of the file.
                if (problem.starts_with("--proxy: "))
                    problem.erase(0, 9);
                report.error("proxy file " + singleQuoted(*options.proxyFile) + ", line " +
                             std::to_string(number) + ": " + problem);
                return false;
            }
            proxies.emplace_back(line);
        }
    }

    const sh::harvest::ServiceSettings common = serviceSettings(options);
    std::map<std::string, std::optional<std::string>> passwords;  // by key, the first given
    for (const std::string& proxy : proxies) {
        std::string problem;
        const std::optional<ProxyAddress> address = parseProxyAddress(proxy, problem);
        if (!address) {
            // Checked when the options were read; kept from the command line all the same.
            report.error("--proxy: " + problem);
            return false;
        }
        const auto [first, added] = passwords.try_emplace(address->key(), address->password);
        if (!added) {
            if (address->password && first->second != address->password)
                report.warning("proxy " + singleQuoted(address->key()) +
                               " is listed more than once with different passwords; the "
                               "first one is used");
            continue;
        }
        RouteSpec route{address->shown(), address->key(), common, address->password.has_value()};
        route.settings.proxy = Text(address->forConnection());
        routes.push_back(std::move(route));
    }
    if (routes.empty())
        routes.push_back({kDirectRoute, kDirectRoute, common});
    return true;
}

std::vector<sh::schedule::Route> scheduleRoutes(const std::vector<RouteSpec>& routes) {
    std::vector<sh::schedule::Route> scheduled;
    scheduled.reserve(routes.size());
    for (const RouteSpec& route : routes) scheduled.push_back({route.name, route.direct()});
    return scheduled;
}

}  // namespace sh::cli
