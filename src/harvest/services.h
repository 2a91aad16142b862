#pragma once

// Where the two outside services live, and how they are asked. Both default to Baidu's
// hosts; the environment variables SITEHARVEST_SEARCH_HOST and SITEHARVEST_SUGGEST_HOST
// ("host" or "host:port") point them elsewhere, for the stand-in server in tests and
// offline demos. Everything after the host in the addresses stays fixed.

#include <optional>

#include "text/text.h"
#include "web/request_details.h"

namespace sh::harvest {

using sh::text::Text;

Text searchHost();
Text suggestHost();

// Time limit in seconds for each request of the window's search and suggestion
// handlers; left out, the request routine's default (60 s) applies. Set by tests;
// window thread only.
std::optional<int> requestTimeout();
void setRequestTimeout(std::optional<int> seconds);

// How one request to a service is made. Left at their defaults, the request is exactly
// one with only the address given (and the time limit).
struct ServiceSettings {
    // Time limit in seconds; left out, 60 s.
    std::optional<int> timeoutSeconds;
    // "http://host:port", "socks5h://host:port", ...; empty connects directly.
    Text proxy;
    // The agent text in place of the request routine's default; it must hold no CR, LF
    // or other control character.
    std::optional<Text> userAgent;
    // Asks for a compressed reply (gzip, deflate, and br where libcurl has it), which
    // comes back decompressed.
    bool compressed = false;
};

// The settings of the window's requests: requestTimeout() and nothing else.
ServiceSettings windowSettings();

// Fetches a service address with the given settings. Returns what webRequest returns;
// `details`, when given, receives what became of the request. Safe on any thread.
sh::text::Bytes requestService(const Text& address, const ServiceSettings& settings,
                               sh::web::RequestDetails* details = nullptr);

// The same with windowSettings().
sh::text::Bytes requestService(const Text& address, sh::web::RequestDetails* details = nullptr);

}  // namespace sh::harvest
