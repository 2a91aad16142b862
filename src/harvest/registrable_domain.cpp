#include "harvest/registrable_domain.h"

#include <arpa/inet.h>
#include <libpsl.h>
#include <unicode/uidna.h>

#include <cstdint>
#include <memory>

namespace sh::harvest {

namespace {

struct PslFree {
    void operator()(psl_ctx_t* psl) const { psl_free(psl); }
};
struct IdnaClose {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Nontransitional, as browsers map names today (ß stays ß); no STD3 rules, since hosts
// with '_' are common on the web and resolve.
constexpr std::uint32_t kIdnaOptions = UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                                       UIDNA_CHECK_CONTEXTJ;

// What the WHATWG URL standard leaves unchecked (CheckHyphens and VerifyDnsLength off):
// a host a browser opens is a name here too.
constexpr std::uint32_t kToleratedIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The list and the mapping, made once: loading the list reads and checks a file, far more
// than a lookup costs. Both are only read afterwards, which libpsl and ICU allow from any
// number of threads at once.
class DomainTools {
public:
    DomainTools() {
        // On Debian this reads the publicsuffix package's file, or libpsl's built-in copy
        // when that file is missing or older.
        m_loadedList.reset(psl_latest(nullptr));
        m_list = m_loadedList ? m_loadedList.get() : psl_builtin();
        UErrorCode status = U_ZERO_ERROR;
        m_idna.reset(uidna_openUTS46(kIdnaOptions, &status));
        if (U_FAILURE(status))
            m_idna.reset();
    }

    const psl_ctx_t* list() const { return m_list; }
    const UIDNA* idna() const { return m_idna.get(); }

private:
    std::unique_ptr<psl_ctx_t, PslFree> m_loadedList;
    const psl_ctx_t* m_list = nullptr;  // m_loadedList, or libpsl's static built-in list
    std::unique_ptr<UIDNA, IdnaClose> m_idna;
};

const DomainTools& tools() {
    static const DomainTools instance;
    return instance;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = lowerAscii(c);
    return lower;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// host[:port], without scheme, user part, path, query or fragment.
std::string_view authorityOf(std::string_view site) {
    std::string_view rest = site;
    const std::size_t scheme = rest.find("://");
    if (scheme != rest.npos && rest.find('/') > scheme)
        rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != rest.npos)
        rest.remove_prefix(at + 1);
    return rest;
}

// "[canonical]" for an IPv6 address; empty when the text is none.
std::string ipv6Literal(std::string_view text) {
    if (text.size() >= INET6_ADDRSTRLEN)
        return {};
    const std::string address(text);
    in6_addr parsed{};
    char canonical[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1 ||
        inet_ntop(AF_INET6, &parsed, canonical, sizeof canonical) == nullptr)
        return {};
    return "[" + std::string(canonical) + "]";
}

// A last label of digits, or "0x" and hex digits: an IPv4 address in one of the forms
// address parsers accept ("1.2.3.4", "0x7f.1"), never a name the list could split.
bool endsInANumber(std::string_view host) {
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == host.npos ? host : host.substr(dot + 1);
    if (last.empty())
        return false;
    std::string_view digits = last;
    bool hex = false;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        digits.remove_prefix(2);
        hex = true;
    }
    for (char c : digits) {
        const bool hexLetter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!isDigit(c) && !(hex && hexLetter))
            return false;
    }
    return true;
}

bool isNameCharacter(char c) {
    c = lowerAscii(c);
    return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '_' || c == '.';
}

// Only name characters, and no label that claims to be punycode: the name the mapping
// would give is the host in lower case, so it is not asked.
bool isPlainAsciiName(std::string_view host) {
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = lowerAscii(host[i]);
        if (!isNameCharacter(c))
            return false;
        if ((i == 0 || host[i - 1] == '.') && i + 4 <= host.size() && c == 'x' &&
            lowerAscii(host[i + 1]) == 'n' && host[i + 2] == '-' && host[i + 3] == '-')
            return false;
    }
    return true;
}

enum class Direction { ToAscii, ToUnicode };

// The host mapped by UTS #46; empty when the mapping finds it is no name.
std::string mapName(const UIDNA* idna, std::string_view host, Direction direction) {
    if (idna == nullptr)
        return {};
    std::string mapped(host.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const auto call =
            direction == Direction::ToAscii ? uidna_nameToASCII_UTF8 : uidna_nameToUnicodeUTF8;
        const int32_t length =
            call(idna, host.data(), static_cast<int32_t>(host.size()), mapped.data(),
                 static_cast<int32_t>(mapped.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
            mapped.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kToleratedIdnaErrors) != 0 || length <= 0)
            return {};
        mapped.resize(static_cast<std::size_t>(length));
        return mapped;
    }
    return {};
}

}  // namespace

std::string registrableDomain(std::string_view site) {
    std::string_view host = authorityOf(site);
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close != host.npos) {
            if (std::string literal = ipv6Literal(host.substr(1, close - 1)); !literal.empty())
                return literal;
            return lowerAscii(host.substr(0, close + 1));
        }
        return lowerAscii(host);
    }
    if (const std::size_t colon = host.rfind(':'); colon != host.npos) {
        bool port = true;
        for (char c : host.substr(colon + 1)) port = port && isDigit(c);
        if (port && host.find(':') == colon) {
            host = host.substr(0, colon);
        } else {
            // Colons without brackets: an IPv6 address written bare, or no host at all.
            if (std::string literal = ipv6Literal(host); !literal.empty())
                return literal;
            return lowerAscii(host);
        }
    }
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // A leading dot is no label of the name ("*.example.com" written without its star).
    while (!host.empty() && host.front() == '.') host.remove_prefix(1);
    if (host.empty() || host.size() > kMaxDomainHostBytes)
        return lowerAscii(host);

    const DomainTools& t = tools();
    std::string ascii =
        isPlainAsciiName(host) ? lowerAscii(host) : mapName(t.idna(), host, Direction::ToAscii);
    // A punycode label that does not decode ("xn--zz") makes the mapping give up on the
    // whole name; written in name characters alone, the name is still split by the list
    // as it stands.
    if (ascii.empty()) {
        bool nameCharacters = true;
        for (char c : host) nameCharacters = nameCharacters && isNameCharacter(c);
        if (nameCharacters)
            ascii = lowerAscii(host);
    }
    // Without STD3 rules the mapping lets a space or a '%' through; no name holds one.
    bool usable = !ascii.empty();
    for (char c : ascii) usable = usable && isNameCharacter(c);
    if (!usable)
        return lowerAscii(host);
    // The mapping may have brought back a trailing dot (a full-width one, "。").
    while (!ascii.empty() && ascii.back() == '.') ascii.pop_back();
    if (ascii.empty() || endsInANumber(ascii) || ascii.size() > kMaxDomainNameBytes)
        return ascii;

    std::string domain = ascii;
    if (t.list() != nullptr) {
        if (const char* registrable = psl_registrable_domain(t.list(), ascii.c_str()))
            domain = registrable;
    }
    if (domain.find("xn--") == domain.npos)
        return domain;
    std::string unicode = mapName(t.idna(), domain, Direction::ToUnicode);
    return unicode.empty() ? domain : unicode;
}

}  // namespace sh::harvest
