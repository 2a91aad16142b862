/*
 * Turns a search reply's body into UTF-8, walks it with libxml2's HTML SAX parser and tells a
 * Visitor of each element's start, end and text, and gives the readers small helpers for class
 * tokens, displayed hosts, site hosts, rows and request addresses. utf8Body picks the charset from
 * the Content-Type header, else a meta tag, and converts GBK or Big5; walk takes that result as
 * UTF-8 and repairs stray bytes and NULs first. The SAX callbacks share one Walker through the
 * parser's user data. The walk ends early on too deep a nesting, too many errors or a visitor that
 * is done, and the elements still open are then closed for the visitor.
 */
#include "engines/dom_helpers_360_shenma.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "harvest/current_markup.h"
#include "text/codepage.h"
#include "text/utf8.h"

namespace sh::engines::markup {

namespace {

// ASCII white space only; displayHost drops no-break spaces itself.
bool isAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only A to Z change, so bytes of UTF-8 or GBK pass through unchanged.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isAsciiSpace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The charset value that starts at `at` (after "charset="), quotes dropped.
std::optional<std::string> charsetValue(std::string_view lower, std::size_t at) {
    while (at < lower.size() && isAsciiSpace(static_cast<unsigned char>(lower[at]))) ++at;
    // Only an opening quote is skipped; the closing one then ends the value in the loop below.
    if (at < lower.size() && (lower[at] == '"' || lower[at] == '\''))
        ++at;
    std::size_t end = at;
    // For example, the lowercased header "text/html; charset=\"gbk\"" yields "gbk".
    while (end < lower.size() && !isAsciiSpace(static_cast<unsigned char>(lower[end])) &&
           lower[end] != ';' && lower[end] != '"' && lower[end] != '\'' && lower[end] != '>' &&
           lower[end] != '/' && lower[end] != ',')
        ++end;
    // "charset=;" or "charset=" at the end gives no value.
    if (end == at)
        return std::nullopt;
    return std::string(lower.substr(at, end - at));
}

enum class Charset { Utf8, Gbk, Big5 };

// Callers pass a lowercased name; any name not in either list, unknown ones included, means the
// bytes are left as they are.
Charset charsetNamed(std::string_view name) {
    static constexpr std::string_view kGbk[] = {"gbk",    "gb2312",     "gb18030",
                                                "x-gbk",  "cp936",      "windows-936",
                                                "euc-cn", "gb_2312-80", "csgb2312"};
    static constexpr std::string_view kBig5[] = {"big5", "big5-hkscs", "cp950", "x-x-big5",
                                                 "csbig5"};
    for (std::string_view gbk : kGbk)
        if (name == gbk)
            return Charset::Gbk;
    for (std::string_view big5 : kBig5)
        if (name == big5)
            return Charset::Big5;
    return Charset::Utf8;
}

// Converts a piece without NUL bytes (Text stops at the first one).
std::string pieceToUtf8(std::string_view piece, Charset charset) {
    if (piece.empty())
        return {};
    if (charset == Charset::Gbk)
        return sh::text::gbkToUtf8(sh::text::Text(piece)).bytes();
    // Big5 goes through the wide form: code page 950 in, 65001 out.
    return sh::text::wideToAnsi(sh::text::ansiToWide(sh::text::Text(piece), 950), 65001).bytes();
}

// ---- The walk --------------------------------------------------------------------------

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The text with every byte that does not begin a well-formed sequence, and every NUL,
// replaced by U+FFFD: libxml2 would take the rest of the page for Latin-1 at the first
// such byte, and stop at a NUL.
std::string repairedUtf8(std::string_view text, std::size_t firstInvalid) {
    std::string out;
    // An eighth more room, since each replaced byte grows from one to three.
    out.reserve(text.size() + text.size() / 8);
    out.append(text.substr(0, firstInvalid));
    for (std::size_t at = firstInvalid; at < text.size();) {
        // A NUL counts as length 0 and so is replaced like a byte that starts no well-formed
        // sequence: "a\xFFb" becomes "a", U+FFFD, "b".
        const std::size_t length = text[at] == '\0' ? 0 : sh::text::utf8SequenceLength(text, at);
        if (length == 0) {
            out.append(kReplacement);
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

// The NUL is looked for only before the first ill-formed byte, as one later would not be first;
// the result is the text's size when there is neither.
std::size_t firstUnreadableByte(std::string_view text) {
    const std::size_t illFormed = sh::text::firstIllFormedUtf8(text);
    return std::min(illFormed, text.substr(0, illFormed).find('\0'));
}

struct Walker {
    htmlParserCtxtPtr context = nullptr;
    Visitor* visitor = nullptr;
    // Counted even inside a skipped container, so onEnd can tell when that container closes.
    int depth = 0;  // of the elements the visitor was told about (or is skipping)
    int errors = 0;
    // Every callback checks this first, so nothing reaches the visitor once the walk is stopped.
    bool stopped = false;
    // The depth of the <template>, <noscript> or <textarea> being passed over; 0: none.
    int skipDepth = 0;

    void stop() {
        stopped = true;
        xmlStopParser(context);
    }
};

// The pointer is the Walker that walk stores as the context's userData.
Walker& walkerOf(void* user) {
    return *static_cast<Walker*>(user);
}

std::string_view viewOf(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool isUnshownContainer(std::string_view name) {
    return name == "template" || name == "noscript" || name == "textarea";
}

void onStart(void* user, const xmlChar* name, const xmlChar** attributes) {
    Walker& walker = walkerOf(user);
    if (walker.stopped)
        return;
    // Too deep a nesting ends the whole walk, not just the deeper element.
    if (walker.depth + 1 > harvest::kMaxMarkupDepth) {
        walker.stop();
        return;
    }
    ++walker.depth;
    // Inside a skipped container only the depth is kept.
    if (walker.skipDepth > 0)
        return;
    const std::string_view elementName = viewOf(name);
    if (isUnshownContainer(elementName)) {
        // The container itself is never announced, and onEnd withholds its end to match.
        walker.skipDepth = walker.depth;
        return;
    }
    // The outermost element has depth 1; onEnd reports the same number when it closes.
    walker.visitor->start(elementName, Attributes{attributes}, walker.depth);
    // The visitor can end the walk as soon as it has what it needs.
    if (walker.visitor->done())
        walker.stop();
}

void onEnd(void* user, const xmlChar*) {
    Walker& walker = walkerOf(user);
    // An end with no start counted is ignored, so depth never goes below zero.
    if (walker.stopped || walker.depth == 0)
        return;
    if (walker.skipDepth > 0) {
        // The container's own end (or an outer one) clears skipping.
        if (walker.depth <= walker.skipDepth)
            walker.skipDepth = 0;
    } else {
        walker.visitor->end(walker.depth);
    }
    --walker.depth;
}

void onText(void* user, const xmlChar* text, int length) {
    Walker& walker = walkerOf(user);
    if (walker.stopped || length <= 0 || walker.skipDepth > 0)
        return;
    walker.visitor->text(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
}

// What <script> and <style> hold is no text of the page.
void onScript(void*, const xmlChar*, int) {}

void onError(void* user, xmlErrorPtr error) {
    // A script that holds "</" in its text is common and cheap to read past; every other
    // error stands for malformed markup, which can make the parser search its whole stack
    // of open elements. Too many of those end the walk.
    if (error && error->message && std::strstr(error->message, "embeds close tag"))
        return;
    Walker& walker = walkerOf(user);
    // The walk stops at the first counted error past kMaxMarkupErrors.
    if (!walker.stopped && ++walker.errors > harvest::kMaxMarkupErrors)
        walker.stop();
}

// Messages that libxml2 sends without a parser context would go to stderr.
void ignoreMessage(void*, const char*, ...) {}

// Puts this thread's libxml2 message function back when the walk is done.
class QuietLibxml {
public:
    // The thread's current function and context are saved so the destructor can put them back on
    // every way out of walk.
    QuietLibxml() : m_function(xmlGenericError), m_context(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, ignoreMessage);
    }
    ~QuietLibxml() { xmlSetGenericErrorFunc(m_context, m_function); }
    QuietLibxml(const QuietLibxml&) = delete;
    QuietLibxml& operator=(const QuietLibxml&) = delete;

private:
    xmlGenericErrorFunc m_function;
    void* m_context;
};

struct ContextFree {
    void operator()(htmlParserCtxtPtr context) const { htmlFreeParserCtxt(context); }
};

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

// ---- The page ---------------------------------------------------------------------------

std::optional<std::string> contentTypeCharset(std::string_view contentType) {
    // Only the first "charset" is tried, and it must be followed by optional spaces and '=':
    // "text/html; charset = GB2312" gives "gb2312".
    const std::string lower = lowerAscii(contentType);
    const std::size_t at = lower.find("charset");
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t next = at + 7;
    while (next < lower.size() && isAsciiSpace(static_cast<unsigned char>(lower[next]))) ++next;
    if (next >= lower.size() || lower[next] != '=')
        return std::nullopt;
    return charsetValue(lower, next + 1);
}

std::optional<std::string> metaCharset(std::string_view page) {
    // Only the first 4096 bytes are searched, where a page's head would be.
    const std::string lower = lowerAscii(page.substr(0, 4096));
    for (std::size_t at = lower.find("<meta"); at != std::string::npos;
         at = lower.find("<meta", at + 5)) {
        const std::size_t close = lower.find('>', at);
        const std::string_view tag = std::string_view(lower).substr(
            at, close == std::string::npos ? std::string::npos : close - at);
        // Every "charset" in the tag is tried, so both charset="gbk" and content="text/html;
        // charset=gbk" are found; the first value wins.
        for (std::size_t c = tag.find("charset"); c != std::string_view::npos;
             c = tag.find("charset", c + 7)) {
            std::size_t next = c + 7;
            while (next < tag.size() && isAsciiSpace(static_cast<unsigned char>(tag[next]))) ++next;
            if (next < tag.size() && tag[next] == '=')
                if (auto value = charsetValue(tag, next + 1))
                    return value;
        }
    }
    return std::nullopt;
}

std::string_view utf8Body(const Reply& reply, std::string& storage) {
    std::optional<std::string> name = contentTypeCharset(reply.contentType);
    if (!name)
        name = metaCharset(reply.body);
    // A charset named in the header wins over a meta tag, even when the two disagree.
    const Charset charset = name ? charsetNamed(*name) : Charset::Utf8;
    if (charset == Charset::Utf8)
        return reply.body;
    // When converting, the returned view points into storage, which must outlive it.
    std::string& out = storage;
    out.clear();
    out.reserve(reply.body.size() + reply.body.size() / 2);
    std::string_view rest = reply.body;
    for (;;) {
        // The body is converted between NULs, since Text stops at one: "ab\0cd" in GBK becomes the
        // converted "ab", U+FFFD, the converted "cd".
        const std::size_t nul = rest.find('\0');
        out += pieceToUtf8(rest.substr(0, nul), charset);
        if (nul == std::string_view::npos)
            break;
        out += kReplacement;
        rest.remove_prefix(nul + 1);
    }
    return out;
}

bool isBlank(std::string_view body) {
    // An empty body counts as blank.
    return std::all_of(body.begin(), body.end(),
                       [](char c) { return isAsciiSpace(static_cast<unsigned char>(c)); });
}

// ---- The walk -------------------------------------------------------------------------

std::optional<std::string_view> Attributes::get(std::string_view name) const {
    // libxml2 gives names and values in turn, ending at a null name; a null value reads as empty
    // and the first match wins.
    for (const unsigned char* const* a = list; a && a[0]; a += 2) {
        if (viewOf(a[0]) == name)
            return viewOf(a[1]);
    }
    return std::nullopt;
}

void walk(std::string_view utf8Page, Visitor& visitor) {
    // The body is capped far below this; a larger page is read up to the limit.
    if (utf8Page.size() > static_cast<std::size_t>(INT_MAX))
        utf8Page = utf8Page.substr(0, INT_MAX);
    // Declared before the check so it outlives utf8Page, which then views it.
    std::string repaired;
    if (const std::size_t bad = firstUnreadableByte(utf8Page); bad < utf8Page.size()) {
        repaired = repairedUtf8(utf8Page, bad);
        utf8Page = repaired;
    }
    // An empty page tells the visitor nothing at all.
    if (utf8Page.empty())
        return;

    static std::once_flag initialised;
    // call_once makes the library's one-time set-up safe when several threads walk at once.
    std::call_once(initialised, [] { xmlInitParser(); });
    QuietLibxml quiet;

    std::unique_ptr<htmlParserCtxt, ContextFree> context(
        htmlCreateMemoryParserCtxt(utf8Page.data(), static_cast<int>(utf8Page.size())));
    if (!context || !context->sax)
        return;
    Walker walker;
    walker.context = context.get();
    walker.visitor = &visitor;
    htmlSAXHandler handler;
    // Zeroed first so that every callback not set below is null and unused.
    std::memset(&handler, 0, sizeof handler);
    handler.startElement = onStart;
    handler.endElement = onEnd;
    handler.characters = onText;
    // Blank text between two inline elements is part of a title ("<em>a</em> <em>b</em>").
    handler.ignorableWhitespace = onText;
    handler.cdataBlock = onScript;
    handler.serror = onError;
    handler.initialized = XML_SAX2_MAGIC;  // so that errors reach serror
    *context->sax = handler;
    context->userData = &walker;
    // RECOVER keeps parsing past malformed markup; NONET keeps it from fetching anything.
    htmlCtxtUseOptions(context.get(), HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                          HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
    // The page is UTF-8 by now whatever its head says; the meta tag must not switch it.
    xmlSwitchEncoding(context.get(), XML_CHAR_ENCODING_UTF8);
    htmlParseDocument(context.get());
    // The parser is freed before the open elements are closed for the visitor.
    context.reset();
    // Elements left open when the page ended or the walk stopped are closed innermost first; those
    // inside a skipped container stay unannounced: with skipDepth 3 and depth 5, only depths 2 and
    // 1 are told.
    for (; walker.depth > 0; --walker.depth) {
        if (walker.skipDepth == 0 || walker.depth < walker.skipDepth)
            visitor.end(walker.depth);
    }
}

// ---- Reading a result -------------------------------------------------------------------

bool hasClass(std::string_view classes, std::string_view token) {
    // Tokens are split on ASCII white space and compared whole and case-sensitively: "c-container
    // result" has "result" but not "res".
    std::size_t at = 0;
    while (at < classes.size()) {
        while (at < classes.size() && isAsciiSpace(static_cast<unsigned char>(classes[at]))) ++at;
        std::size_t end = at;
        while (end < classes.size() && !isAsciiSpace(static_cast<unsigned char>(classes[end])))
            ++end;
        if (end > at && classes.substr(at, end - at) == token)
            return true;
        at = end;
    }
    return false;
}

// As hasClass, but a token need only begin with the prefix: "result-op" matches "result".
bool hasClassPrefix(std::string_view classes, std::string_view prefix) {
    std::size_t at = 0;
    while (at < classes.size()) {
        while (at < classes.size() && isAsciiSpace(static_cast<unsigned char>(classes[at]))) ++at;
        std::size_t end = at;
        while (end < classes.size() && !isAsciiSpace(static_cast<unsigned char>(classes[end])))
            ++end;
        if (end > at && classes.substr(at, end - at).starts_with(prefix))
            return true;
        at = end;
    }
    return false;
}

void TextTail::append(std::string_view utf8) {
    static constexpr std::size_t kKeep = 8192;
    m_text.append(utf8);
    // The tail is trimmed only past twice the limit, so erasing happens once per 8192 or so bytes
    // appended: at 16385 bytes, the last 8192 are kept.
    if (m_text.size() > 2 * kKeep) {
        std::size_t cut = m_text.size() - kKeep;
        // The cut moves past continuation bytes so the kept text starts on a whole UTF-8 sequence.
        while (cut < m_text.size() && (static_cast<unsigned char>(m_text[cut]) & 0xC0) == 0x80)
            ++cut;
        m_text.erase(0, cut);
    }
}

std::optional<std::string> displayHost(std::string_view line) {
    // Leading white space, no-break spaces included.
    for (;;) {
        if (!line.empty() && isAsciiSpace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        else if (line.starts_with("\xC2\xA0"))
            line.remove_prefix(2);
        else
            break;
    }
    // The scheme is matched without regard to case by lowering just the first eight bytes.
    const std::string lower = lowerAscii(line.substr(0, 8));
    if (lower.starts_with("https://"))
        line.remove_prefix(8);
    else if (lower.starts_with("http://"))
        line.remove_prefix(7);
    std::size_t end = 0;
    while (end < line.size() && isHostChar(line[end])) ++end;
    const std::string_view host = line.substr(0, end);
    const std::string_view after = line.substr(end);
    // "www.exam..." and "www.exam…" show only part of the host.
    if (after.starts_with("\xE2\x80\xA6") || host.find("..") != std::string_view::npos)
        return std::nullopt;
    if (host.find('.') == std::string_view::npos || host.front() == '.' || host.back() == '.' ||
        host.front() == '-' || host.back() == '-')
        return std::nullopt;
    return lowerAscii(host);
}

std::string hostOfSite(std::string_view site) {
    std::size_t at = site.find("://");
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = site.substr(at + 3);
    rest = rest.substr(0, rest.find('/'));
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        return std::string(
            rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

bool isHostUnder(std::string_view host, std::string_view domain) {
    if (host.size() == domain.size())
        return host == domain;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// No row when harvest::siteOfAddress finds no site; the host comes from that site, not from the
// address.
std::optional<Row> rowOfAddress(std::string_view url, std::string_view utf8Title) {
    url = trimmed(url);
    const std::string site = harvest::siteOfAddress(url);
    if (site.empty())
        return std::nullopt;
    Row row;
    row.url = std::string(url);
    row.host = hostOfSite(site);
    // Like the other readers' rows, the site is kept in GBK while the address stays UTF-8.
    row.site = sh::text::utf8ToGbk(Text(site));
    row.title = harvest::markupTitle(utf8Title);
    return row;
}

Row rowOfHost(std::string_view host, std::string_view utf8Title) {
    Row row;
    row.host = std::string(host);
    row.site = sh::text::utf8ToGbk(Text("http://" + row.host + "/"));
    row.title = harvest::markupTitle(utf8Title);
    return row;
}

// ---- Requests ---------------------------------------------------------------------------

std::string percentEncode(std::string_view utf8, bool spaceAsPlus) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size() * 3);
    // Each byte of a multibyte character is encoded alone: "中" becomes "%E4%B8%AD"; '~' is encoded
    // too.
    for (const char c : utf8) {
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
    std::string address = hostOverride ? "http://" + *hostOverride : "https://" + std::string(host);
    address += pathAndQuery;
    return address;
}

}  // namespace sh::engines::markup
