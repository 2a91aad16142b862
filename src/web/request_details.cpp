/*
 * Decides whether an address, absolute, protocol-relative or a bare path, leads to the search
 * service's verification page. The host is found only when "://" comes before any '/', '?' or '#',
 * or when the address starts with "//". User info, port and a trailing dot are then dropped, and
 * the host is compared without letter case.
 */
#include "web/request_details.h"

namespace sh::web {

namespace {

// Folds only ASCII capitals in text, so lower must already be all lower case to ever match.
bool equalsFolded(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

}  // namespace

bool isVerificationAddress(std::string_view address) {
    while (!address.empty() && (address.front() == ' ' || address.front() == '\t'))
        address.remove_prefix(1);
    std::string_view host;
    std::string_view path = address;
    std::size_t authorityStart = std::string_view::npos;
    if (const std::size_t scheme = address.find("://");
        scheme != std::string_view::npos && address.find_first_of("/?#") > scheme) {
        authorityStart = scheme + 3;
    } else if (address.starts_with("//")) {
        authorityStart = 2;  // a protocol-relative Location
    }
    if (authorityStart != std::string_view::npos) {
        const std::string_view rest = address.substr(authorityStart);
        const std::size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The last '@' ends any user info, even if earlier ones appear inside it.
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        host = authority.substr(0, authority.find(':'));
        // A fully qualified "wappass.baidu.com." still matches.
        if (!host.empty() && host.back() == '.')
            host.remove_suffix(1);
    }
    return equalsFolded(host, "wappass.baidu.com") || path.starts_with("/static/captcha/");
}

}  // namespace sh::web
