#pragma once

// The registrable domain of a listed site: the part of its host that one owner registered,
// by the Public Suffix List, so that www.a.com and m.a.com count as one site while a blog
// host's subdomains (foo.blogspot.com, bar.blogspot.com) stay apart.
//
// The list is the one Debian's publicsuffix package keeps current
// (/usr/share/publicsuffix/public_suffix_list.dafsa), through libpsl; should that file be
// missing, the copy built into libpsl is used. It is loaded once per process, on the
// first call. Safe on any thread, also concurrently. Never throws; there is no failure
// value: a host the list cannot split is its own domain.

#include <cstddef>
#include <string>
#include <string_view>

namespace sh::harvest {

// A domain name's ASCII form holds 253 octets at most; a longer host is no name.
inline constexpr std::size_t kMaxDomainNameBytes = 253;
// Hosts longer than this cannot map to a name of 253 octets and are their own domain
// without being mapped at all.
inline constexpr std::size_t kMaxDomainHostBytes = 2048;

// The registrable domain of a site as the readers list it, converted to UTF-8 by the
// caller: "scheme://host[:port]/" ("http://m.a.com/" gives "a.com"); a bare host, with or
// without a port, is taken too. What follows the host (path, query) and a user part before
// it are ignored, so is the port.
//
// The result is in lower case and Unicode (UTS #46 mapping, as a browser's address bar
// does it): a host in Unicode and the same host in punycode give the same domain, written
// so that a reader of the UTF-8 tsv or json sees it. A trailing dot is dropped. The
// private section of the list counts (foo.blogspot.com is its own domain).
//
// Its own domain (lower-cased, ASCII letters only where it is no usable name): an IP
// address (an IPv6 one in brackets, "[2001:db8::1]", in its shortest form), a host that
// the list holds as a public suffix ("com.cn", "gov.cn"), a single label ("localhost"), a
// host that is no valid name (a space, a control character, ill-formed UTF-8 or
// punycode), and one whose ASCII form passes kMaxDomainNameBytes. An empty host
// ("http:///") gives an empty domain.
std::string registrableDomain(std::string_view site);

}  // namespace sh::harvest
