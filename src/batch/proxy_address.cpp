/*
 * Parses and normalizes proxy addresses and prints them in three ways. parseProxyAddress checks
 * the scheme, forbidden bytes, the user part, the host and the port, in that order, and stops at
 * the first problem. Its message quotes the input with the password masked by maskedProxyText.
 * ProxyAddress then gives key() for the store, shown() for messages and forConnection() for
 * libcurl. storedRouteKey runs stored text back through the parser, so differently spelled entries
 * meet at one key.
 */
#include "batch/proxy_address.h"

#include <array>

#include "batch/batch_report.h"

namespace sh::batch {

namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "socks5", "socks5h"};

char lower(char c) {
    // ASCII only: other bytes pass unchanged, so non-ASCII host names keep their case.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = lower(c);
    return result;
}

bool hasControlOrSpace(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return true;
    }
    return false;
}

// Letters, digits, '-', '.', '_' and bytes of non-ASCII names; for an address in
// brackets, hexadecimal digits, ':' and '.'.
bool usableHost(std::string_view host) {
    if (host.empty())
        return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return false;
        for (char c : host.substr(1, host.size() - 2)) {
            const char l = lower(c);
            if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f') || l == ':' || l == '.'))
                return false;
        }
        return true;
    }
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        const char l = lower(c);
        if (!((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '.' ||
              l == '_' || u >= 0x80))
            return false;
    }
    return true;
}

}  // namespace

std::string ProxyAddress::key() const {
    return scheme + "://" + (user.empty() ? "" : user + "@") + host + ":" + std::to_string(port);
}

std::string ProxyAddress::shown() const {
    if (!password)
        return key();
    return scheme + "://" + user + ":***@" + host + ":" + std::to_string(port);
}

std::string ProxyAddress::forConnection() const {
    if (!password)
        return key();
    return scheme + "://" + user + ":" + *password + "@" + host + ":" + std::to_string(port);
}

std::string maskedProxyText(std::string_view text) {
    // Without a scheme, USER:PASSWORD@ may begin the text.
    const std::size_t authority = text.find("://");
    const std::size_t start = authority == std::string_view::npos ? 0 : authority + 3;
    // The last '@' ends the user part, as when the address is taken apart; a password may
    // hold '/' or ':' that do not belong there, and is masked all the same.
    const std::size_t at = text.rfind('@');
    // An '@' before the "://", or none at all, leaves nothing to mask.
    if (at == std::string_view::npos || at < start)
        return std::string(text);
    const std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos || colon > at)
        return std::string(text);
    return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

std::optional<ProxyAddress> parseProxyAddress(std::string_view text, std::string& problem) {
    const std::string quoted = singleQuoted(maskedProxyText(text));
    auto refuse = [&](const std::string& why) -> std::optional<ProxyAddress> {
        problem = quoted + " " + why;
        return std::nullopt;
    };

    ProxyAddress address;
    const std::size_t separator = text.find("://");
    if (separator != std::string_view::npos) {
        const std::string scheme = lowered(text.substr(0, separator));
        for (std::string_view known : kSchemes) {
            if (scheme == known)
                address.scheme = scheme;
        }
    }
    if (address.scheme.empty())
        return refuse(
            "is not an http://, https://, socks5:// or socks5h:// address "
            "(for example socks5h://127.0.0.1:1080)");
    // Checked over the whole text, but only after the scheme, so a text with a wrong scheme is
    // refused for its scheme first.
    if (hasControlOrSpace(text))
        return refuse("holds a space or a control character");

    std::string_view rest = text.substr(separator + 3);
    // The last '@' ends the user part, so any earlier '@' falls inside it and is refused just
    // below.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // libcurl would end the address, or its user part, at such a character and
        // misread the rest.
        if (userInfo.find_first_of("/?#@") != std::string_view::npos)
            return refuse(
                "has a user name or password holding '/', '?', '#' or '@' "
                "(write them as %2F, %3F, %23 and %40)");
        // Only the first ':' splits: "u:a:b" gives user "u" and password "a:b".
        const std::size_t colon = userInfo.find(':');
        address.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            address.password = std::string(userInfo.substr(colon + 1));
    }

    // HOST:PORT, then nothing or a single '/'.
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view tail;
    if (end != std::string_view::npos) {
        tail = rest.substr(end);
        rest = rest.substr(0, end);
    }
    std::size_t colon = std::string_view::npos;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        // For a bracketed host the port's ':' is sought after ']'. With no ']' no port is found,
        // the whole text becomes the host, and usableHost refuses it.
        colon = close == std::string_view::npos ? close : rest.find(':', close);
    } else {
        colon = rest.find(':');
    }
    const std::string_view host = rest.substr(0, colon);
    if (host.empty() || host == "[]")
        return refuse("names no proxy host");
    if (!usableHost(host))
        return refuse("has no usable host name");
    address.host = lowered(host);

    const std::string_view port =
        colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (port.empty())
        return refuse("names no port (for example socks5h://127.0.0.1:1080); a port is never "
                      "guessed");
    long value = 0;
    for (char c : port) {
        // The bound is tested before each digit is added, so the value stays within six digits; a
        // non-digit or an overlong run gives -1. "70000" reaches 70000 and is refused below;
        // "08080" reads as 8080.
        if (c < '0' || c > '9' || value > 65535) {
            value = -1;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return refuse("has port " + singleQuoted(port) + ", which is not from 1 to 65535");
    address.port = static_cast<int>(value);

    if (!tail.empty() && tail != "/")
        return refuse("has a path, query or fragment after its port; a proxy address ends "
                      "with its port");
    return address;
}

std::string storedRouteKey(std::string_view stored) {
    std::string problem;
    // A parsed entry loses its password and takes lower case. "direct" has no "://", fails to
    // parse and comes back unchanged.
    if (const auto address = parseProxyAddress(stored, problem))
        return address->key();
    return maskedProxyText(stored);
}

}  // namespace sh::batch
