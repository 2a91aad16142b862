#include "harvest/html_sax.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "harvest/current_markup.h"
#include "text/utf8.h"

namespace sh::harvest {

namespace {

// The offset of the first byte that libxml2 cannot take as it stands: one that does not
// begin a well-formed UTF-8 sequence, or a NUL; size when there is none.
std::size_t firstUnreadableByte(std::string_view text) {
    const std::size_t illFormed = sh::text::firstIllFormedUtf8(text);
    return std::min(illFormed, text.substr(0, illFormed).find('\0'));
}

// The text with every byte that is not part of a well-formed sequence replaced by
// U+FFFD. libxml2 would otherwise take the rest of the page for Latin-1 at the first
// such byte, and every later title would come out garbled; at a NUL it would stop.
std::string repairedUtf8(std::string_view text, std::size_t firstInvalid) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    out.append(text.substr(0, firstInvalid));
    for (std::size_t at = firstInvalid; at < text.size();) {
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

bool isTagSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// libxml2 compares each attribute of a start tag with every earlier one of the same tag,
// so a tag of n attributes costs n(n-1)/2 comparisons: 300,000 attributes on one element
// keep it busy for minutes. The page is read up to the start tag that would take the
// comparisons of the whole page past kAttributePairBudget (a real result page of 400 KB
// spends some 30,000; the budget costs a tenth of a second); this is the offset of that
// tag, or the page's size. The count follows the parser's reading of a tag (a quoted
// value may hold '>'); text that only looks like a tag (a script's "a<b") may count too,
// which can only make the budget stricter.
constexpr std::uint64_t kAttributePairBudget = 20'000'000;

std::size_t withinAttributeBudget(std::string_view page) {
    std::uint64_t spent = 0;
    const std::size_t size = page.size();
    for (std::size_t at = page.find('<'); at < size; at = page.find('<', at)) {
        const std::size_t tagStart = at++;
        if (at >= size ||
            !((page[at] >= 'a' && page[at] <= 'z') || (page[at] >= 'A' && page[at] <= 'Z')))
            continue;
        while (at < size && !isTagSpace(page[at]) && page[at] != '>') ++at;
        std::uint64_t attributes = 0;
        while (at < size) {
            while (at < size && (isTagSpace(page[at]) || page[at] == '/')) ++at;
            if (at >= size || page[at] == '>')
                break;
            ++attributes;
            while (at < size && !isTagSpace(page[at]) && page[at] != '=' && page[at] != '>') ++at;
            while (at < size && isTagSpace(page[at])) ++at;
            if (at >= size || page[at] != '=')
                continue;
            ++at;
            while (at < size && isTagSpace(page[at])) ++at;
            if (at < size && (page[at] == '"' || page[at] == '\'')) {
                const std::size_t close = page.find(page[at], at + 1);
                at = close == std::string_view::npos ? size : close + 1;
            } else {
                while (at < size && !isTagSpace(page[at]) && page[at] != '>') ++at;
            }
        }
        spent += attributes * (attributes - (attributes > 0 ? 1 : 0)) / 2;
        if (spent > kAttributePairBudget)
            return tagStart;
    }
    return size;
}

// The parse running on this thread, for stopHtmlParse and the error count.
struct RunningParse {
    htmlParserCtxtPtr context = nullptr;
    int errors = 0;
};
thread_local RunningParse* t_running = nullptr;

void onError(void*, xmlErrorPtr error) {
    // A script that holds "</" in its text is common and cheap to read past; every other
    // error stands for malformed markup, which can make the parser search its whole stack
    // of open elements. Too many of those end the reading.
    if (error && error->message && std::strstr(error->message, "embeds close tag"))
        return;
    if (t_running && ++t_running->errors > kMaxMarkupErrors)
        xmlStopParser(t_running->context);
}

// Messages that libxml2 sends without a parser context would go to stderr.
void ignoreMessage(void*, const char*, ...) {}

// Puts this thread's libxml2 message function back when the reading is done.
class QuietLibxml {
public:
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

// Makes a parse the thread's running one for as long as it lasts.
class Running {
public:
    explicit Running(RunningParse& parse) : m_previous(t_running) { t_running = &parse; }
    ~Running() { t_running = m_previous; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    RunningParse* m_previous;
};

}  // namespace

void parseHtml(std::string_view utf8Page, const HtmlCallbacks& callbacks) {
    // The body is capped far below this; a larger page is read up to the limit.
    if (utf8Page.size() > static_cast<std::size_t>(INT_MAX))
        utf8Page = utf8Page.substr(0, INT_MAX);

    utf8Page = utf8Page.substr(0, withinAttributeBudget(utf8Page));

    std::string repaired;
    if (const std::size_t bad = firstUnreadableByte(utf8Page); bad < utf8Page.size()) {
        repaired = repairedUtf8(utf8Page, bad);
        utf8Page = repaired;
    }

    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    QuietLibxml quiet;

    std::unique_ptr<htmlParserCtxt, ContextFree> context(
        htmlCreateMemoryParserCtxt(utf8Page.data(), static_cast<int>(utf8Page.size())));
    if (!context || !context->sax)
        return;

    htmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.startElement = callbacks.startElement;
    handler.endElement = callbacks.endElement;
    handler.characters = callbacks.characters;
    // Blank text between two inline elements is part of a title ("<em>a</em> <em>b</em>").
    handler.ignorableWhitespace = callbacks.characters;
    handler.cdataBlock = callbacks.scriptText;
    handler.serror = onError;
    handler.initialized = XML_SAX2_MAGIC;  // so that errors reach serror
    *context->sax = handler;
    context->userData = callbacks.user;
    htmlCtxtUseOptions(context.get(), HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                          HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
    // The reply is UTF-8 whatever its head says; the meta tag must not switch it.
    xmlSwitchEncoding(context.get(), XML_CHAR_ENCODING_UTF8);
    RunningParse parse;
    parse.context = context.get();
    Running running(parse);
    htmlParseDocument(context.get());
}

void stopHtmlParse() {
    if (t_running)
        xmlStopParser(t_running->context);
}

bool hasClassToken(std::string_view classes, std::string_view token) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::size_t at = 0;
    while (at < classes.size()) {
        while (at < classes.size() && isSpace(classes[at])) ++at;
        std::size_t end = at;
        while (end < classes.size() && !isSpace(classes[end])) ++end;
        if (end > at && classes.substr(at, end - at) == token)
            return true;
        at = end;
    }
    return false;
}

}  // namespace sh::harvest
