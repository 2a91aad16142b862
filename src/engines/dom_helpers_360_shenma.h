#pragma once

// What the 360 and Shenma page sources share: the page as UTF-8 whatever its charset, a
// walk over its markup with the bounds of the current-markup reader, and the small
// pieces of reading a result (class tokens, a display line's host, an address's site,
// the keyword in a query).
//
// Nothing here throws or does I/O. What a hostile page costs is bounded as in
// harvest/current_markup.h: invalid UTF-8 reads as U+FFFD, nesting deeper than
// kMaxMarkupDepth or more than kMaxMarkupErrors errors of malformed markup end the walk
// there, and a visitor stops the walk itself once it holds kMaxMarkupResults rows.

#include <optional>
#include <string>
#include <string_view>

#include "engines/page_source.h"

namespace sh::engines::markup {

// ---- The page -------------------------------------------------------------------------

// The charset a Content-Type names ("text/html; charset=GBK" -> "gbk"), in lower case;
// nothing when it names none.
std::optional<std::string> contentTypeCharset(std::string_view contentType);

// The charset a <meta charset> or <meta http-equiv content="...; charset=..."> in the
// page's first 4 KiB declares, in lower case; nothing when none does.
std::optional<std::string> metaCharset(std::string_view page);

// The body as UTF-8: in the charset the Content-Type names, else the one the page
// declares, else UTF-8. GBK and its kin (gb2312, gb18030) and Big5 are converted into
// `storage`, and the view is of it; any other charset is read as UTF-8, and the view is
// of the body itself. Bytes that are not UTF-8 stay as they are (the walk reads them as
// U+FFFD).
std::string_view utf8Body(const Reply& reply, std::string& storage);

// True when the body holds nothing but white space.
bool isBlank(std::string_view body);

// ---- The walk -------------------------------------------------------------------------

// An element's attributes as libxml2 gives them: names in lower case, values with
// references decoded.
struct Attributes {
    const unsigned char* const* list = nullptr;
    // The value of the first attribute of that name; nothing when absent.
    std::optional<std::string_view> get(std::string_view name) const;
};

class Visitor {
public:
    virtual ~Visitor() = default;
    // `depth` counts from 1 for the outermost element; an element's end comes with the
    // depth its start had.
    virtual void start(std::string_view name, const Attributes& attributes, int depth) = 0;
    virtual void end(int depth) = 0;
    // Text of the page as shown: never what <script>, <style>, <template>, <noscript> or
    // <textarea> hold.
    virtual void text(std::string_view utf8) = 0;
    // Asked after every element's start: true ends the walk.
    virtual bool done() const { return false; }
};

// Walks a page (UTF-8) with libxml2's HTML parser, recovering from any markup. Elements
// left open at the end are ended, innermost first.
void walk(std::string_view utf8Page, Visitor& visitor);

// ---- Reading a result -----------------------------------------------------------------

// Whether a class attribute holds the token (ASCII white space separates tokens).
bool hasClass(std::string_view classes, std::string_view token);
// Whether it holds a token that begins with the prefix.
bool hasClassPrefix(std::string_view classes, std::string_view prefix);

// A text's white space folded as a title's is, with only a tail kept once it grows long
// (far more than a listed title keeps, so the cut never shows). Element boundaries may
// be marked with boundary(), which reads as white space.
class TextTail {
public:
    void append(std::string_view utf8);
    void boundary() { append(" "); }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// The host a display line shows whole at its start ("www.a.com/x...", "http://a.cn >
// b", "a.com 2019-01-01"), in lower case; nothing when the line starts with something
// else (a name such as "中国供应商") or the host itself is cut ("www.exam...").
std::optional<std::string> displayHost(std::string_view line);

// The host of a site "<scheme>://<host>[:port]/".
std::string hostOfSite(std::string_view site);

// Whether the host is the domain or one of its subdomains ("so.com": so.com, www.so.com).
bool isHostUnder(std::string_view host, std::string_view domain);

// A row for an address that siteOfAddress accepts; nothing otherwise.
std::optional<Row> rowOfAddress(std::string_view url, std::string_view utf8Title);
// A row for a host taken from a display line.
Row rowOfHost(std::string_view host, std::string_view utf8Title);

// ---- Requests -------------------------------------------------------------------------

// The UTF-8 text percent-encoded, letters, digits and "-._" kept; a space is "+" when
// spaceAsPlus (a form's encoding), else "%20". Upper-case hex.
std::string percentEncode(std::string_view utf8, bool spaceAsPlus);

// "https://<host><pathAndQuery>", or "http://<override><pathAndQuery>".
std::string addressOn(std::string_view host, std::string_view pathAndQuery,
                      const std::optional<std::string>& hostOverride);

}  // namespace sh::engines::markup
