/*
 * Helpers that the page sources share: the verdict a status gives, pieces of an address (path, one
 * query parameter, the host of a site), percent coding, trimming and case-folded prefixes. Two
 * readers pull out the host that a result's display line shows whole, and makeRow turns a real
 * address or such a host into a Row. Every test uses ASCII rules on bytes, so UTF-8 bytes never
 * count as letters, digits or white space. The functions keep no state.
 */
#include "engines/source_tools.h"

#include "harvest/current_markup.h"
#include "text/codepage.h"

namespace sh::engines {

namespace {

char lowerAscii(char c) {
    // Only A to Z change; every other byte, UTF-8 bytes included, passes through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two or more labels of letters, digits and '-', none empty, the last holding a letter.
bool looksLikeHost(std::string_view name) {
    // "localhost" fails here, "a..com" and "a.com." fail on an empty label, and "1.2" fails
    // because its last label has no letter.
    if (name.find('.') == std::string_view::npos)
        return false;
    std::size_t start = 0;
    bool letterInLabel = false;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            if (i == start)
                return false;
            if (i == name.size())
                return letterInLabel;
            start = i + 1;
            // The letter flag restarts at each dot, so only the last label's letters decide:
            // "123.abc" passes, while "abc.123" does not.
            letterInLabel = false;
            continue;
        }
        const char c = lowerAscii(name[i]);
        letterInLabel = letterInLabel || (c >= 'a' && c <= 'z');
    }
    return false;
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

PageReading blockedReading(Block block) {
    PageReading reading;
    reading.verdict = Verdict::Blocked;
    reading.block = block;
    return reading;
}

bool isBlank(std::string_view body) {
    // An empty body holds no byte that is not white space, so it counts as blank.
    for (const char c : body)
        if (!isAsciiSpace(c))
            return false;
    return true;
}

std::string percentEncode(std::string_view utf8, bool spaceAsPlus) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Every byte can become three characters ("%E4"), so this reserve covers the worst case.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // The unsigned byte keeps the shift in 0 to 15: 0xE4 gives "%E4", and a space gives "%20"
        // unless spaceAsPlus.
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ' && spaceAsPlus) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string addressOn(std::string_view host, std::string_view pathAndQuery,
                      const std::optional<std::string>& hostOverride) {
    // With an override, the given host is ignored and the scheme is http.
    std::string address = hostOverride ? "http://" + *hostOverride : "https://" + std::string(host);
    address += pathAndQuery;
    return address;
}

std::optional<PageReading> statusVerdict(const Reply& reply) {
    // A 429 or 403 counts as a block only in a whole reply; a partial one falls through to the
    // failed-page case below.
    if (reply.whole && reply.status == 429)
        return blockedReading(Block::Http429);
    if (reply.whole && reply.status == 403)
        return blockedReading(Block::Http403);
    if (!reply.whole || reply.status < 200 || reply.status > 299)
        return PageReading{};  // Verdict::Failed
    return std::nullopt;
}

std::string_view addressPath(std::string_view address) {
    std::string_view rest = address;
    const std::size_t scheme = address.find("://");
    if (scheme != std::string_view::npos && address.find_first_of("/?#") > scheme) {
        rest = address.substr(scheme + 3);
        const std::size_t slash = rest.find_first_of("/?#");
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    } else if (address.starts_with("//")) {
        rest = address.substr(2);
        const std::size_t slash = rest.find_first_of("/?#");
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    return rest.substr(0, rest.find_first_of("?#"));
}

std::optional<std::string_view> queryParameter(std::string_view address, std::string_view name) {
    // The fragment is cut first, so a parameter after '#' is never found.
    address = address.substr(0, address.find('#'));
    const std::size_t question = address.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    std::string_view query = address.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // The first pair with this name wins. "?url&x=1" gives an empty value, which is told apart
        // from a missing parameter (nothing).
        if (pair.substr(0, equals) == name)
            return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

bool startsWithFolded(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size())
        return false;
    // Only `text` is folded, so `lowerPrefix` must already be in lower case to ever match.
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (lowerAscii(text[i]) != lowerPrefix[i])
            return false;
    return true;
}

bool isAbsoluteWebAddress(std::string_view address) {
    return startsWithFolded(address, "http://") || startsWithFolded(address, "https://");
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two more bytes after the '%': "%E4%B8%AD" becomes three bytes, while "%G1" and a
        // trailing "100%" stay as written.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string hostOfSite(std::string_view site) {
    const std::size_t scheme = site.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view authority = site.substr(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    if (authority.starts_with('['))
        return std::string(authority.substr(0, authority.find(']') + 1));
    return std::string(authority.substr(0, authority.find(':')));
}

bool isUnderDomain(std::string_view host, std::string_view domain) {
    if (host.size() < domain.size())
        return false;
    const std::size_t offset = host.size() - domain.size();
    // The domain must start a label: "news.sogou.com" is under "sogou.com", "notsogou.com" is not,
    // and equal strings match.
    if (offset > 0 && host[offset - 1] != '.')
        return false;
    for (std::size_t i = 0; i < domain.size(); ++i)
        if (lowerAscii(host[offset + i]) != lowerAscii(domain[i]))
            return false;
    return true;
}

std::string displayLineHost(std::string_view line) {
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …
    std::string firstWhole;
    bool cutSeen = false;
    for (std::size_t at = 0; at < line.size();) {
        // Scans runs of letters, digits, '-' and '.'; every other byte, each UTF-8 byte included,
        // only separates runs.
        if (!isHostChar(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && isHostChar(line[end])) ++end;
        std::string_view run = line.substr(at, end - at);
        const std::string_view after = line.substr(end);
        at = end;
        // A run before "://" is the scheme, such as "https"; skipping past it lets the host be
        // read as the next run.
        if (after.starts_with("://")) {
            // "http://" or "https://": the host follows.
            at = end + 3;
            continue;
        }
        while (!run.empty() && (run.front() == '-' || run.front() == '.')) run.remove_prefix(1);
        while (!run.empty() && run.back() == '-') run.remove_suffix(1);
        const bool cut = run.ends_with("..") || after.starts_with(kEllipsis);
        while (!run.empty() && run.back() == '.') run.remove_suffix(1);
        if (!looksLikeHost(run))
            continue;
        if (cut) {
            cutSeen = true;
            // A cut name never becomes the result and empties any whole name seen so far, unless a
            // later name followed by '/' or ':' returns first.
            continue;
        }
        std::string host(run);
        for (char& c : host) c = lowerAscii(c);
        // The address of the line goes on with its path (or a port); a site's name
        // written like a host ("Qunar.com - hotel.qunar.com/") does not.
        if (after.starts_with('/') || after.starts_with(':'))
            return host;
        if (firstWhole.empty())
            firstWhole = std::move(host);
    }
    return cutSeen ? std::string() : firstWhole;
}

std::string leadingDisplayHost(std::string_view line) {
    for (;;) {
        // Skips ASCII white space and UTF-8 no-break spaces (C2 A0) in any order before the host.
        if (!line.empty() && isAsciiSpace(line.front()))
            line.remove_prefix(1);
        else if (line.starts_with("\xC2\xA0"))
            line.remove_prefix(2);
        else
            break;
    }
    if (startsWithFolded(line, "https://"))
        line.remove_prefix(8);
    else if (startsWithFolded(line, "http://"))
        line.remove_prefix(7);
    std::size_t end = 0;
    while (end < line.size() && (isHostChar(line[end]) || line[end] == '_')) ++end;
    const std::string_view host = line.substr(0, end);
    // "www.exam..." and "www.exam…" show only part of the host.
    if (line.substr(end).starts_with("\xE2\x80\xA6") || host.find("..") != std::string_view::npos)
        return {};
    // An empty run fails the dot test first, so front() and back() are never called on an empty
    // view.
    if (host.find('.') == std::string_view::npos || host.front() == '.' || host.back() == '.' ||
        host.front() == '-' || host.back() == '-')
        return {};
    std::string lower(host);
    for (char& c : lower) c = lowerAscii(c);
    return lower;
}

std::optional<Row> makeRow(const std::optional<std::string>& url, std::string_view displayHost,
                           std::string_view utf8Title) {
    Row row;
    std::string site;
    // The real address is used only when it gives a site; only then is it stored in the row's url.
    if (url) {
        site = harvest::siteOfAddress(*url);
        if (!site.empty())
            row.url = url;
    }
    if (site.empty() && !displayHost.empty())
        site = harvest::siteOfAddress("http://" + std::string(displayHost) + "/");
    if (site.empty())
        return std::nullopt;
    row.host = hostOfSite(site);
    // The site is stored in GBK, while the host is taken from the UTF-8 site.
    row.site = sh::text::utf8ToGbk(sh::text::Text(site));
    row.title = harvest::markupTitle(utf8Title);
    return row;
}

}  // namespace sh::engines
