#include "harvest/current_markup.h"

#include <array>
#include <cstdint>

#include "harvest/html_sax.h"
#include "harvest/result_extraction.h"
#include "text/codepage.h"
#include "text/utf8.h"

namespace sh::harvest {

namespace {

// ---- Text ------------------------------------------------------------------------------

bool isAsciiSpace(unsigned char c) {
    // The C locale's white space; a byte of 0x80 or above never counts, so UTF-8 bytes are never
    // taken for space.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only A to Z change; every other byte, including those of non-ASCII characters, passes through
// unchanged.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// A title's text while it is read: white space already folded, and only a tail kept, so
// a title of any length costs a few kilobytes. The tail is far longer than the 30 GBK
// bytes a listed title keeps, so the cut never shows.
class TitleText {
public:
    void append(std::string_view utf8) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
        for (std::size_t at = 0; at < utf8.size(); ++at) {
            const unsigned char c = bytes[at];
            if (isAsciiSpace(c)) {
                m_space = true;
                continue;
            }
            if (c == 0xC2 && at + 1 < utf8.size() && bytes[at + 1] == 0xA0) {  // U+00A0
                m_space = true;
                ++at;
                continue;
            }
            if (m_space && !m_text.empty())
                m_text.push_back(' ');
            m_space = false;
            m_text.push_back(static_cast<char>(c));
        }
        // Trimmed only past twice kKeep, so the erase runs about once per 4096 bytes appended.
        // With 8200 bytes the cut starts at 4104 and moves past any 10xxxxxx continuation bytes,
        // so the kept tail begins on a whole character.
        if (m_text.size() > kKeep * 2) {
            std::size_t cut = m_text.size() - kKeep;
            while (cut < m_text.size() && (static_cast<unsigned char>(m_text[cut]) & 0xC0) == 0x80)
                ++cut;
            m_text.erase(0, cut);
            if (!m_text.empty() && m_text.front() == ' ')
                m_text.erase(0, 1);
        }
    }
    const std::string& text() const { return m_text; }

private:
    static constexpr std::size_t kKeep = 4096;
    std::string m_text;
    bool m_space = false;
};

// ---- data-log ------------------------------------------------------------------------

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
    // Exactly four hex digits of either case, starting at `at`: "00e9" gives 0xE9. Nothing if
    // fewer than four remain or any is not hex.
    if (at + 4 > text.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = text[k];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// A quoted string starting at text[at] (the quote): its decoded value, with `at` moved
// past the closing quote. Nothing when it never closes. JSON escapes are decoded; any
// other escaped character stands for itself, as in a script.
std::optional<std::string> readQuoted(std::string_view text, std::size_t& at) {
    const char quote = text[at];
    std::string value;
    for (std::size_t k = at + 1; k < text.size(); ++k) {
        const char c = text[k];
        if (c == quote) {
            at = k + 1;
            return value;
        }
        if (c != '\\') {
            value.push_back(c);
            continue;
        }
        // A backslash as the last character leaves the string unclosed.
        if (++k >= text.size())
            return std::nullopt;
        switch (const char e = text[k]) {
            case 'b': value.push_back('\b'); break;
            case 'f': value.push_back('\f'); break;
            case 'n': value.push_back('\n'); break;
            case 'r': value.push_back('\r'); break;
            case 't': value.push_back('\t'); break;
            case 'u': {
                std::optional<std::uint32_t> unit = hex4(text, k + 1);
                if (!unit) {
                    value.push_back('u');
                    break;
                }
                k += 4;
                std::uint32_t cp = *unit;
                if (cp >= 0xD800 && cp <= 0xDBFF && k + 2 < text.size() && text[k + 1] == '\\' &&
                    text[k + 2] == 'u') {
                    if (auto low = hex4(text, k + 3); low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        k += 6;
                    }
                }
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
                sh::text::appendUtf8(value, cp);
                break;
            }
            default: value.push_back(e); break;
        }
    }
    return std::nullopt;
}

// The characters of an unquoted key or bare value; '-' and '.' let a number such as -1.5 read as
// one word.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c == '-' || c == '.';
}

void skipSpaces(std::string_view text, std::size_t& at) {
    while (at < text.size() && isAsciiSpace(static_cast<unsigned char>(text[at]))) ++at;
}

// ---- addresses -------------------------------------------------------------------------

bool isPlaceholderHost(std::string_view host) {
    // Compared after lowercasing; the two suffixes match any deeper name under them. Such a host
    // never yields a site.
    return host == "nourl.ubs.baidu.com" || host == "b2b.baidu.com" ||
           host.ends_with(".recommend_list.baidu.com") || host.ends_with(".sigma.baidu.com");
}

// A promoted result's click-through address on the service itself: the advertiser's
// site is not in it.
bool isClickThrough(std::string_view host, std::string_view path) {
    // `path` here has its query and fragment already cut off.
    return host == "www.baidu.com" && (path.starts_with("/other.php") || path.starts_with("/baidu.php"));
}

// Letters, digits, '-', '.', '_' and the bytes of non-ASCII characters (an
// internationalised name as written); nothing that could not stand in a host name.
bool isUsableHost(std::string_view host) {
    // Bytes of 0x80 and above are accepted as they are, without checking that they form valid
    // UTF-8.
    if (host.empty())
        return false;
    for (char c : host) {
        const bool ok = static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// ---- the SAX reader --------------------------------------------------------------------

enum TitleKind : std::size_t { kTitleText, kCuTitle, kCTitle, kH3, kTitleKinds };

// `started` stays true after the element closes, so each kind is captured once per result; `open`
// holds only while inside it, and `depth` is where it began.
struct Capture {
    int depth = 0;
    bool started = false;
    bool open = false;
    TitleText text;
};

// `slot` is reserved at the start tag, so results keep the order their start tags appeared in even
// though nested ones finish first.
struct OpenResult {
    int depth = 0;
    std::size_t slot = 0;
    std::optional<std::string> address;
    std::array<Capture, kTitleKinds> titles;
};

// `depth` counts every start tag, skipped ones included, so end tags stay balanced against it;
// `open` is a stack with the innermost result last.
struct Reader {
    int depth = 0;
    bool cut = false;  // stopped at kMaxMarkupResults
    bool nextPageLink = false;
    // The depth of the <template>, <noscript> or <textarea> being passed over; 0: none.
    // What they hold is no part of the page as shown.
    int skipDepth = 0;
    std::vector<OpenResult> open;
    std::vector<std::optional<MarkupResult>> slots;

    void stop() { stopHtmlParse(); }

    // A result without an address, or whose address gives no site, leaves its slot empty and is
    // dropped from the output. The title comes from the first started capture in TitleKind order,
    // so c-title-text wins over cu-title, c-title and h3.
    void finish(OpenResult& result) {
        if (!result.address)
            return;
        const std::string site = siteOfAddress(*result.address);
        if (site.empty())
            return;
        MarkupResult row;
        row.site = sh::text::utf8ToGbk(Text(site));
        for (const Capture& capture : result.titles) {
            if (capture.started) {
                row.title = markupTitle(capture.text.text());
                break;
            }
        }
        slots[result.slot] = std::move(row);
    }

    // Closes every open result whose element began deeper than `level`; level 0 closes all that
    // are still open when input ends or parsing stops.
    void finishDeeperThan(int level) {
        while (!open.empty() && open.back().depth > level) {
            finish(open.back());
            open.pop_back();
        }
    }
};

Reader& readerOf(void* user) {
    return *static_cast<Reader*>(user);
}

// A null pointer reads as an empty view.
std::string_view viewOf(const unsigned char* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The result templates whose container carries the result's data-log even where its
// class list lacks "c-result result", as the service's newer pages write them.
bool isResultTemplate(std::string_view tpl) {
    return tpl == "www_index" || tpl == "www_struct" || tpl == "www_normal" || tpl == "h5_mobile";
}

bool isUnshownContainer(std::string_view name) {
    return name == "template" || name == "noscript" || name == "textarea";
}

// The depth is raised before any check, so a skipped or too-deep element is still counted for its
// end tag; beyond kMaxMarkupDepth the parse is stopped.
void onStartElement(void* user, const unsigned char* name, const unsigned char** attributes) {
    Reader& reader = readerOf(user);
    if (++reader.depth > kMaxMarkupDepth) {
        reader.stop();
        return;
    }
    if (reader.skipDepth > 0)
        return;
    const std::string_view elementName = viewOf(name);
    if (isUnshownContainer(elementName)) {
        reader.skipDepth = reader.depth;
        return;
    }
    std::string_view classes;
    std::string_view tpl;
    const unsigned char* dataLog = nullptr;
    bool haveClass = false;
    bool haveTpl = false;
    // Attributes come as name and value pairs ending at a null name; only the first of each name
    // counts.
    for (const unsigned char** a = attributes; a && a[0]; a += 2) {
        const std::string_view attribute = viewOf(a[0]);
        if (attribute == "class" && !haveClass) {
            classes = viewOf(a[1]);
            haveClass = true;
        } else if (attribute == "tpl" && !haveTpl) {
            tpl = viewOf(a[1]);
            haveTpl = true;
        } else if (attribute == "data-log" && !dataLog) {
            dataLog = a[1];
        }
    }
    // Once seen, the next-page flag stays set for the whole page.
    if (hasClassToken(classes, "new-nextpage") || hasClassToken(classes, "new-nextpage-only"))
        reader.nextPageLink = true;

    // A title element belongs to the innermost result around it: a result nested in
    // another takes its own title, and leaves the outer one its own.
    if (!reader.open.empty()) {
        // Each kind is captured at this element's depth, and only if the innermost result has not
        // captured that kind before.
        std::array<bool, kTitleKinds> is{};
        is[kTitleText] = hasClassToken(classes, "c-title-text");
        is[kCuTitle] = hasClassToken(classes, "cu-title");
        is[kCTitle] = hasClassToken(classes, "c-title");
        is[kH3] = elementName == "h3";
        OpenResult& innermost = reader.open.back();
        for (std::size_t k = 0; k < kTitleKinds; ++k) {
            Capture& capture = innermost.titles[k];
            if (is[k] && !capture.started) {
                capture.started = capture.open = true;
                capture.depth = reader.depth;
            }
        }
    }

    // A templated container without a "mu" member is not a result, while a classed element is
    // opened even without an address, reserving a slot that finish leaves empty.
    const bool classed = hasClassToken(classes, "c-result") && hasClassToken(classes, "result");
    if (!classed && !(dataLog && isResultTemplate(tpl)))
        return;
    std::optional<std::string> address;
    if (dataLog)
        address = dataLogMember(viewOf(dataLog), "mu");
    if (!classed && !address)
        return;
    // A container and the result element inside it may both carry the same data-log:
    // that is one result, not two.
    for (const OpenResult& open : reader.open) {
        // Compared with every open result, not only the innermost; two results with no address are
        // never merged.
        if (address && open.address == address)
            return;
    }
    // Nesting beyond kMaxOpenResults is ignored without stopping; reaching kMaxMarkupResults slots
    // stops the parse and records the cut.
    if (reader.open.size() >= kMaxOpenResults)
        return;
    if (reader.slots.size() >= kMaxMarkupResults) {
        reader.cut = true;
        reader.stop();
        return;
    }
    OpenResult& result = reader.open.emplace_back();
    result.depth = reader.depth;
    result.slot = reader.slots.size();
    result.address = std::move(address);
    reader.slots.emplace_back();
}

// The skipped container's own end tag (depth at or below skipDepth) clears skipDepth. The depth
// never drops below zero on a stray end tag.
void onEndElement(void* user, const unsigned char*) {
    Reader& reader = readerOf(user);
    if (reader.skipDepth > 0) {
        if (reader.depth <= reader.skipDepth)
            reader.skipDepth = 0;
        if (reader.depth > 0)
            --reader.depth;
        return;
    }
    for (OpenResult& result : reader.open) {
        for (Capture& capture : result.titles) {
            if (capture.open && capture.depth >= reader.depth)
                capture.open = false;
        }
    }
    // Captures that began at this depth or deeper close first, then results that did: a result
    // opened at depth 3 ends at an end tag seen at depth 3, through finishDeeperThan(2).
    reader.finishDeeperThan(reader.depth - 1);
    if (reader.depth > 0)
        --reader.depth;
}

// Text goes to every open capture of every open result, so an outer result's open title also
// collects the text of any result nested inside it.
void onCharacters(void* user, const unsigned char* text, int length) {
    Reader& reader = readerOf(user);
    if (length <= 0 || reader.skipDepth > 0)
        return;
    const std::string_view piece(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(length));
    for (OpenResult& result : reader.open) {
        for (Capture& capture : result.titles) {
            if (capture.open)
                capture.text.append(piece);
        }
    }
}

// A page in the current markup names its result classes, its data-log attributes or its
// next-page link somewhere; one without any of them need not be parsed.
bool mayHoldCurrentMarkup(std::string_view utf8Page) {
    // "new-nextpage" also matches "new-nextpage-only". A page without any of the three strings is
    // left unparsed and reported as not current markup.
    return utf8Page.find("c-result") != std::string_view::npos ||
           utf8Page.find("data-log") != std::string_view::npos ||
           utf8Page.find("new-nextpage") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> dataLogMember(std::string_view dataLog, std::string_view name) {
    int depth = 0;
    std::size_t at = 0;
    while (at < dataLog.size()) {
        const char c = dataLog[at];
        std::optional<std::string> key;
        if (c == '{' || c == '[') {
            ++depth;
            ++at;
            continue;
        }
        if (c == '}' || c == ']') {
            depth = depth > 0 ? depth - 1 : 0;
            ++at;
            continue;
        }
        if (c == '"' || c == '\'') {
            key = readQuoted(dataLog, at);
            if (!key)
                return std::nullopt;  // everything after an open quote is inside it
        } else if (isWordChar(c)) {
            const std::size_t start = at;
            while (at < dataLog.size() && isWordChar(dataLog[at])) ++at;
            key = std::string(dataLog.substr(start, at - start));
        } else {
            ++at;
            continue;
        }
        std::size_t next = at;
        skipSpaces(dataLog, next);
        // A key that is not followed by ':' was a value, and the scan goes on past it.
        if (depth > 1 || next >= dataLog.size() || dataLog[next] != ':' || *key != name)
            continue;
        ++next;
        skipSpaces(dataLog, next);
        if (next < dataLog.size() && (dataLog[next] == '"' || dataLog[next] == '\''))
            return readQuoted(dataLog, next);
        const std::size_t start = next;
        while (next < dataLog.size() && dataLog[next] != ',' && dataLog[next] != '}' &&
               dataLog[next] != ']' && !isAsciiSpace(static_cast<unsigned char>(dataLog[next])))
            ++next;
        return std::string(dataLog.substr(start, next - start));
    }
    return std::nullopt;
}

std::string siteOfAddress(std::string_view address) {
    while (!address.empty() && isAsciiSpace(static_cast<unsigned char>(address.front())))
        address.remove_prefix(1);
    while (!address.empty() && isAsciiSpace(static_cast<unsigned char>(address.back())))
        address.remove_suffix(1);

    const std::size_t colon = address.find("://");
    if (colon == std::string_view::npos)
        return {};
    const std::string scheme = lowerAscii(address.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return {};
    std::string_view authority = address.substr(colon + 3);
    // A backslash ends the authority as a slash does.
    const std::size_t authorityEnd = authority.find_first_of("/?#\\");
    std::string_view path = authorityEnd == std::string_view::npos
                                ? std::string_view()
                                : authority.substr(authorityEnd);
    path = path.substr(0, path.find_first_of("?#"));
    authority = authority.substr(0, authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        // An unclosed "[" or an empty "[]" is refused, as is anything after ']' but ":port". The
        // bracketed host keeps its brackets in the site.
        if (close == std::string_view::npos || close == 1)
            return {};
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return {};
        port = rest.empty() ? rest : rest.substr(1);
        for (char c : host.substr(1, host.size() - 2)) {
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                            (c >= 'A' && c <= 'F') || c == ':' || c == '.';
            if (!ok)
                return {};
        }
    } else {
        if (const std::size_t c = authority.find(':'); c != std::string_view::npos) {
            host = authority.substr(0, c);
            port = authority.substr(c + 1);
        }
        // A fully qualified name ("q.example.") is the same host as without its dot.
        while (!host.empty() && host.back() == '.')
            host.remove_suffix(1);
        if (!isUsableHost(host))
            return {};
    }

    long portNumber = 0;
    // The bound is checked before each step, so a long run of digits cannot overflow. "host:" with
    // nothing after the colon counts as no port; 0 and anything above 65535 are refused.
    for (char c : port) {
        if (c < '0' || c > '9' || portNumber > 65535)
            return {};
        portNumber = portNumber * 10 + (c - '0');
    }
    if (!port.empty() && (portNumber < 1 || portNumber > 65535))
        return {};

    const std::string lowerHost = lowerAscii(host);
    if (isPlaceholderHost(lowerHost) || isClickThrough(lowerHost, path))
        return {};
    std::string site = scheme + "://" + lowerHost;
    const long defaultPort = scheme == "http" ? 80 : 443;
    if (!port.empty() && portNumber != defaultPort)
        site += ":" + std::to_string(portNumber);
    site += "/";
    return site;
}

// Folds white space as during reading, then converts to GBK and passes the result to titleTail.
Text markupTitle(std::string_view utf8Text) {
    TitleText folded;
    folded.append(utf8Text);
    return titleTail(sh::text::utf8ToGbk(Text(folded.text())));
}

// currentMarkup is set as soon as the substring test passes, even when no result is found.
// finishDeeperThan(0) closes results left open at the end of input or after a stop; empty slots
// are dropped.
MarkupReading readCurrentMarkupPage(std::string_view utf8Page) {
    MarkupReading reading;
    if (!mayHoldCurrentMarkup(utf8Page))
        return reading;
    reading.currentMarkup = true;
    Reader reader;
    HtmlCallbacks callbacks;
    callbacks.user = &reader;
    callbacks.startElement = onStartElement;
    callbacks.endElement = onEndElement;
    callbacks.characters = onCharacters;
    parseHtml(utf8Page, callbacks);
    reader.finishDeeperThan(0);
    reading.cut = reader.cut;
    reading.nextPageLink = reader.nextPageLink;
    for (auto& slot : reader.slots) {
        if (slot)
            reading.results.push_back(std::move(*slot));
    }
    return reading;
}

// `cut` may be null when the caller does not need it.
std::vector<MarkupResult> readCurrentMarkup(std::string_view utf8Page, bool* cut) {
    MarkupReading reading = readCurrentMarkupPage(utf8Page);
    if (cut)
        *cut = reading.cut;
    return std::move(reading.results);
}

}  // namespace sh::harvest
