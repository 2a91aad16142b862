#pragma once

// What the page sources share besides the markup: the verdict a reply's status gives,
// the pieces of an address a reader looks at, and a listed row made from what a result
// shows. Pure functions; nothing here throws.

#include <optional>
#include <string>
#include <string_view>

#include "engines/page_source.h"

namespace sh::engines {

// The agent line of a request as a desktop browser sends it, for services that serve
// their desktop pages to desktop browsers only.
inline constexpr std::string_view kDesktopAgentHeader =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/124.0.0.0 Safari/537.36";
inline constexpr std::string_view kChineseLanguageHeader =
    "Accept-Language: zh-CN,zh;q=0.9,en;q=0.6";

// The verdict of a reply's status alone: 429 or 403 in a whole reply is a block; a reply
// that is not whole, or any other status outside 2xx, is a failed page. Nothing for a
// whole 2xx reply: a page to read. (A redirect into a verification address is each
// source's own question, asked first.)
std::optional<PageReading> statusVerdict(const Reply& reply);

// A reading that is a block of the given kind.
PageReading blockedReading(Block block);

// True when the body holds nothing but ASCII white space (or nothing).
bool isBlank(std::string_view body);

// The UTF-8 text percent-encoded, ASCII letters, digits and "-._" kept; a space is "+"
// when spaceAsPlus (a form's encoding), else "%20". Upper-case hex.
std::string percentEncode(std::string_view utf8, bool spaceAsPlus);

// "https://<host><pathAndQuery>", or "http://<hostOverride><pathAndQuery>" when there is
// one (a stand-in server).
std::string addressOn(std::string_view host, std::string_view pathAndQuery,
                      const std::optional<std::string>& hostOverride);

// The path of an address as a Location header may give it: absolute
// ("https://host/p?q"), protocol-relative ("//host/p") or a bare path ("/p?q"); the
// path up to its query or fragment, "" when it has none.
std::string_view addressPath(std::string_view address);

// The value of the first query parameter `name` of an address (before any fragment), as
// written, not decoded; nothing when there is none.
std::optional<std::string_view> queryParameter(std::string_view address, std::string_view name);

// The text without the white space and control characters around it.
std::string_view trimmed(std::string_view text);

// True when `text` begins with `lowerPrefix` (lower case), ASCII letters in any case.
bool startsWithFolded(std::string_view text, std::string_view lowerPrefix);

// An absolute "http://" or "https://" address, the scheme in any letter case.
bool isAbsoluteWebAddress(std::string_view address);

// %XX sequences decoded once ('+' stays); a '%' not followed by two hex digits stays.
std::string percentDecoded(std::string_view text);

// The host of a "<scheme>://<host>[:<port>]/" site; empty for anything else.
std::string hostOfSite(std::string_view site);

// True when `host` is `domain` or one of its subdomains (ASCII letters in any case).
bool isUnderDomain(std::string_view host, std::string_view domain);

// The host a display line ("中国新闻网 - www.chinanews.com/f...- 2013-8-2",
// "https://www.qiumiwu.com/...- 2022-12-7") shows whole: the first name of two or more
// dot-separated labels of ASCII letters, digits and '-' (after any "http://" or
// "https://"), whose last label holds a letter, ended by '/', ':', white space, the end
// or a character that cannot stand in a host, and not cut by "..." or "…". Lower case;
// empty when the first such name is cut or there is none.
std::string displayLineHost(std::string_view utf8Line);

// The host a display line shows whole at its very start, after any white space (no-break
// spaces too) and "http://" or "https://": "www.a.com/x...", "http://a.cn > b",
// "a.com 2019-01-01". A run of ASCII letters, digits, '-', '.' and '_' holding a dot, not
// beginning or ending with '.' or '-', holding no "..", and not followed by "…". Lower
// case; empty when the line begins with anything else (a name such as "中国供应商") or
// the host is cut ("www.exam...").
std::string leadingDisplayHost(std::string_view utf8Line);

// A listed row of a result: from its real address (UTF-8) when it has a usable one
// (harvest::siteOfAddress), else from the host its display line shows whole; the title
// (UTF-8, entities decoded) as a listed title is (harvest::markupTitle). Nothing when
// neither gives a site.
std::optional<Row> makeRow(const std::optional<std::string>& url, std::string_view displayHost,
                           std::string_view utf8Title);

}  // namespace sh::engines
