#include "harvest/services.h"

#include <cstdlib>

#include "text/primitives.h"
#include "web/web_request.h"

namespace sh::harvest {

namespace {

std::optional<int> g_timeout;

Text hostFromEnvironment(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return Text(value && *value ? value : fallback);
}

}  // namespace

Text searchHost() {
    return hostFromEnvironment("SITEHARVEST_SEARCH_HOST", "m.baidu.com");
}

Text suggestHost() {
    return hostFromEnvironment("SITEHARVEST_SUGGEST_HOST", "suggestion.baidu.com");
}

std::optional<int> requestTimeout() {
    return g_timeout;
}
void setRequestTimeout(std::optional<int> seconds) {
    g_timeout = seconds;
}

ServiceSettings windowSettings() {
    ServiceSettings settings;
    settings.timeoutSeconds = g_timeout;
    return settings;
}

sh::text::Bytes requestService(const Text& address, const ServiceSettings& settings,
                               sh::web::RequestDetails* details) {
    // The request routine takes the agent from a caller's "User-Agent:" line, and asks
    // libcurl to decode what a caller's "Accept-Encoding:" line names.
    std::string headers;
    if (settings.userAgent)
        headers += "User-Agent: " + settings.userAgent->bytes() + "\r\n";
    if (settings.compressed)
        headers += "Accept-Encoding: " + sh::web::decodableEncodings() + "\r\n";
    return sh::web::webRequest(address, {}, settings.proxy, Text(std::move(headers)), {}, {},
                               settings.timeoutSeconds, nullptr, {}, nullptr, {}, details);
}

sh::text::Bytes requestService(const Text& address, sh::web::RequestDetails* details) {
    return requestService(address, windowSettings(), details);
}

}  // namespace sh::harvest
