#pragma once

// A proxy address of --proxy and --proxy-file: SCHEME://[USER[:PASSWORD]@]HOST:PORT, the
// scheme one of http, https, socks5 and socks5h. It is taken apart once, so that a route
// has one identity however the address was spelled, and its password is never shown.
//
// A route is its scheme, user name, host and port: the letter case of scheme and host, a
// trailing '/' and the password make no other route. The user name does: rotating-proxy
// gateways give each user name an exit address of its own.

#include <optional>
#include <string>
#include <string_view>

namespace sh::batch {

struct ProxyAddress {
    std::string scheme;  // lower case, without "://"
    std::string user;    // as given (libcurl decodes %XX); may be empty
    std::optional<std::string> password;  // as given
    std::string host;    // lower case; an IPv6 address keeps its brackets
    int port = 0;        // 1 to 65535, always given

    // "scheme://user@host:port" (no '@' without a user name): the route's name in the
    // store, with no password in it.
    std::string key() const;
    // key() with ":***" after the user name when a password was given: for messages.
    std::string shown() const;
    // The address handed to libcurl, password included.
    std::string forConnection() const;
};

// Takes an address apart. Nothing, with `problem` set to why (a sentence that begins with
// the address, its password masked), when it is no usable proxy address: another scheme,
// no host, no port (a port is never guessed), a port outside 1..65535, a path, query or
// fragment after the port (a single '/' is allowed), a user name or password holding
// '/', '?', '#' or '@' (they must be percent-encoded), a space or a control character.
std::optional<ProxyAddress> parseProxyAddress(std::string_view text, std::string& problem);

// The text with the password of anything that looks like [SCHEME://]USER:PASSWORD@ masked
// as "***"; other text as it is. For showing addresses that may not parse.
std::string maskedProxyText(std::string_view text);

// The route a store's entry names: an entry written before routes were keyed without
// their password is read as the same route's key; "direct" and anything that does not
// parse stay as they are (the latter masked).
std::string storedRouteKey(std::string_view stored);

}  // namespace sh::batch
