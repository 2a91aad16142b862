/*
 * Turns a fetched page into something a result reader can query. It can build a MarkupTree, in
 * which TreeBuilder takes libxml2's SAX callbacks and appends each element and text run in
 * document order to flat vectors, with names, attribute values and text packed into one byte
 * string. It can instead walk the page, where Walker passes each piece straight to a MarkupVisitor
 * and keeps nothing. Both passes hand their state to harvest::parseHtml through the callbacks'
 * user pointer and end the parse early through harvest::stopHtmlParse. The rest are text helpers
 * (class tokens, tail keeping, white-space folding, skipping to <body>) and charset detection,
 * with GBK or Big5 pages converted to UTF-8 first.
 */
#include "engines/markup_tools.h"

#include <algorithm>

#include "harvest/current_markup.h"
#include "harvest/html_sax.h"
#include "text/codepage.h"

namespace sh::engines {

namespace {

bool isAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A null pointer reads as an empty view, for a missing attribute value as for a missing name.
std::string_view viewOf(const unsigned char* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// <script> and <style> need no entry here: what they hold comes through the scriptText callback,
// which both the tree and the walk set to ignoreScript.
bool isUnshownContainer(std::string_view name) {
    return name == "template" || name == "noscript" || name == "textarea";
}

}  // namespace

// Receives the parser's callbacks for one MarkupTree. `open` always has the document (node 0) at
// its bottom, so open.back() is always a valid parent for a new node.
struct TreeBuilder {
    MarkupTree& tree;
    const MarkupTree::EndsTree& endsTree;
    std::vector<MarkupTree::Node> open;  // the elements not yet ended, innermost last
    // The depth of the <template>, <noscript> or <textarea> being passed over; 0: none.
    std::size_t skipDepth = 0;
    // Elements started inside the skipped container. They get no node, and their ends are counted
    // off here so that they never pop `open`. They still count toward the depth bound.
    std::size_t skippedDepth = 0;

    // The document entry keeps parent kNone; its end is set by finishAll once parsing is over.
    TreeBuilder(MarkupTree& t, const MarkupTree::EndsTree& ends) : tree(t), endsTree(ends) {
        tree.m_nodes.emplace_back();  // the document
        open.push_back(0);
    }

    // After this, the m_cut guards in start, endElement and characters ignore anything the parser
    // still reports.
    void stop() {
        tree.m_cut = true;
        harvest::stopHtmlParse();
    }

    // The offset, with the piece's length, finds the piece again through MarkupTree::bytes().
    std::uint32_t keep(std::string_view bytes) {
        const auto offset = static_cast<std::uint32_t>(tree.m_bytes.size());
        tree.m_bytes.append(bytes);
        return offset;
    }

    void start(std::string_view name, const unsigned char** attributes) {
        if (tree.m_cut || tree.m_endedEarly)
            return;
        // `open` includes the document, so with a bound of D, an element is refused once D
        // elements, skipped ones included, are already open. The deepest kept element is therefore
        // at depth D, the same bound the walk keeps.
        if (open.size() + skippedDepth > static_cast<std::size_t>(harvest::kMaxMarkupDepth) ||
            tree.m_nodes.size() >= kMaxMarkupNodes) {
            stop();
            return;
        }
        if (skipDepth > 0) {
            ++skippedDepth;
            return;
        }
        // An element's attributes are stored one after another from firstAttribute, so attribute()
        // can scan just that range.
        MarkupTree::Entry entry;
        entry.parent = open.back();
        entry.offset = keep(name);
        entry.length = static_cast<std::uint32_t>(name.size());
        entry.firstAttribute = static_cast<std::uint32_t>(tree.m_attributes.size());
        // libxml2 gives name/value pairs ending at a null name. A null array means the element has
        // no attributes.
        for (const unsigned char** a = attributes; a && a[0]; a += 2) {
            if (tree.m_attributes.size() >= kMaxMarkupAttributes) {
                stop();
                return;
            }
            const std::string_view attributeName = viewOf(a[0]);
            const std::string_view value = viewOf(a[1]);
            MarkupTree::Attribute attribute;
            attribute.name = keep(attributeName);
            attribute.nameLength = static_cast<std::uint32_t>(attributeName.size());
            attribute.value = keep(value);
            attribute.valueLength = static_cast<std::uint32_t>(value.size());
            tree.m_attributes.push_back(attribute);
            ++entry.attributes;
        }
        // The new node's index is the node count before the push, which is what numbers nodes in
        // document order.
        open.push_back(static_cast<MarkupTree::Node>(tree.m_nodes.size()));
        tree.m_nodes.push_back(entry);
        // The container itself is kept as a node with its attributes; only what it holds is passed
        // over. skipDepth records the size of `open` with the container on top.
        if (isUnshownContainer(name))
            skipDepth = open.size();
    }

    void finish(MarkupTree::Node node) {
        // Every descendant was appended after the node, so the current count is one past its last
        // descendant. For example, element 5 holding text 6 and element 7 gets end 8.
        tree.m_nodes[node].end = static_cast<MarkupTree::Node>(tree.m_nodes.size());
    }

    void endElement() {
        if (tree.m_cut || tree.m_endedEarly)
            return;
        if (skippedDepth > 0) {
            --skippedDepth;
            return;
        }
        // A stray end tag with only the document open must not pop the document.
        if (open.size() <= 1)
            return;
        // The container itself is ending, so content is kept again from here on.
        if (skipDepth == open.size())
            skipDepth = 0;
        const MarkupTree::Node ended = open.back();
        finish(ended);
        open.pop_back();
        // endsTree runs after finish(), so the reader sees the ended element's subtree complete.
        // An empty std::function never ends the tree.
        if (endsTree && endsTree(tree, ended)) {
            tree.m_endedEarly = true;
            harvest::stopHtmlParse();
        }
    }

    void characters(std::string_view text) {
        if (tree.m_cut || tree.m_endedEarly || skipDepth > 0 || text.empty())
            return;
        MarkupTree::Entry& last = tree.m_nodes.back();
        // Pieces of one run of text are one node.
        if (last.text && last.parent == open.back() &&
            last.offset + last.length == tree.m_bytes.size()) {
            tree.m_bytes.append(text);
            last.length += static_cast<std::uint32_t>(text.size());
            return;
        }
        if (tree.m_nodes.size() >= kMaxMarkupNodes) {
            stop();
            return;
        }
        MarkupTree::Entry entry;
        entry.parent = open.back();
        entry.text = true;
        entry.offset = keep(text);
        entry.length = static_cast<std::uint32_t>(text.size());
        // A text node has no descendants, so its end is its own index plus one.
        entry.end = static_cast<MarkupTree::Node>(tree.m_nodes.size() + 1);
        tree.m_nodes.push_back(entry);
    }

    // Ends whatever the page or a stop left open, innermost first, the document last. Each of
    // these nodes ends at the node count.
    void finishAll() {
        while (!open.empty()) {
            finish(open.back());
            open.pop_back();
        }
    }
};

namespace {

void onStart(void* user, const unsigned char* name, const unsigned char** attributes) {
    static_cast<TreeBuilder*>(user)->start(viewOf(name), attributes);
}

void onEnd(void* user, const unsigned char*) {
    static_cast<TreeBuilder*>(user)->endElement();
}

void onCharacters(void* user, const unsigned char* text, int length) {
    if (length > 0)
        static_cast<TreeBuilder*>(user)->characters(std::string_view(
            reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
}

void ignoreScript(void*, const unsigned char*, int) {}

}  // namespace

MarkupTree::MarkupTree(std::string_view utf8Page, const EndsTree& endsTree) {
    // These are only capacity guesses, one node per 64 bytes and half the page as kept bytes; the
    // vectors grow past them as needed.
    m_nodes.reserve(utf8Page.size() / 64 + 16);
    m_bytes.reserve(utf8Page.size() / 2 + 64);
    TreeBuilder builder(*this, endsTree);
    harvest::HtmlCallbacks callbacks;
    callbacks.user = &builder;
    callbacks.startElement = onStart;
    callbacks.endElement = onEnd;
    callbacks.characters = onCharacters;
    callbacks.scriptText = ignoreScript;
    harvest::parseHtml(utf8Page, callbacks);
    // This must run after parseHtml returns, whether the page ended or a stop ended it, so that
    // every open element gets its end.
    builder.finishAll();
    // Nodes a stop left open end where the tree ends.
    for (Entry& entry : m_nodes)
        if (entry.end == 0)
            entry.end = size();
}

// ---- The walk -------------------------------------------------------------------------

namespace {

// `depth` counts every started element, the ones being passed over included, so each end pairs
// with its start by depth. Unlike the tree, the walk does not report the container itself to the
// visitor.
struct Walker {
    MarkupVisitor& visitor;
    int depth = 0;  // of the elements the visitor was told about (or is passing over)
    bool stopped = false;
    // The depth of the <template>, <noscript> or <textarea> being passed over; 0: none.
    int skipDepth = 0;

    void stop() {
        stopped = true;
        harvest::stopHtmlParse();
    }
};

void onWalkStart(void* user, const unsigned char* name, const unsigned char** attributes) {
    Walker& walker = *static_cast<Walker*>(user);
    if (walker.stopped)
        return;
    // The bound is checked before counting, so the deepest element reported is at depth
    // kMaxMarkupDepth.
    if (walker.depth + 1 > harvest::kMaxMarkupDepth) {
        walker.stop();
        return;
    }
    ++walker.depth;
    if (walker.skipDepth > 0)
        return;
    const std::string_view elementName = viewOf(name);
    if (isUnshownContainer(elementName)) {
        walker.skipDepth = walker.depth;
        return;
    }
    walker.visitor.start(elementName, MarkupAttributes{attributes}, walker.depth);
    // done() is asked only after a start the visitor was shown, never for elements being passed
    // over.
    if (walker.visitor.done())
        walker.stop();
}

void onWalkEnd(void* user, const unsigned char*) {
    Walker& walker = *static_cast<Walker*>(user);
    // A stray end with nothing open is ignored, so depth never goes below 0.
    if (walker.stopped || walker.depth == 0)
        return;
    if (walker.skipDepth > 0) {
        // For example, a <noscript> at depth 3 sets skipDepth 3. A <p> inside it ends at depth 4
        // and changes nothing; the <noscript> ends at depth 3 and clears skipDepth. Neither end
        // reaches the visitor.
        if (walker.depth <= walker.skipDepth)
            walker.skipDepth = 0;
    } else {
        walker.visitor.end(walker.depth);
    }
    --walker.depth;
}

void onWalkText(void* user, const unsigned char* text, int length) {
    Walker& walker = *static_cast<Walker*>(user);
    if (walker.stopped || length <= 0 || walker.skipDepth > 0)
        return;
    // Pieces are passed on as the parser gives them, not merged; a visitor that needs whole runs
    // joins them itself.
    walker.visitor.text(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
}

}  // namespace

std::optional<std::string_view> MarkupAttributes::get(std::string_view name) const {
    // Linear scan; the first match wins, and a null value reads as an empty view.
    for (const unsigned char* const* a = list; a && a[0]; a += 2)
        if (viewOf(a[0]) == name)
            return viewOf(a[1]);
    return std::nullopt;
}

void walkMarkup(std::string_view utf8Page, MarkupVisitor& visitor) {
    Walker walker{visitor};
    harvest::HtmlCallbacks callbacks;
    callbacks.user = &walker;
    callbacks.startElement = onWalkStart;
    callbacks.endElement = onWalkEnd;
    callbacks.characters = onWalkText;
    callbacks.scriptText = ignoreScript;
    harvest::parseHtml(utf8Page, callbacks);
    // Also runs after a stop, so a visitor that ended the walk through done() still gets its ends.
    // Elements at or below a skipped container's depth are left out, because their starts were
    // never reported.
    for (; walker.depth > 0; --walker.depth)
        if (walker.skipDepth == 0 || walker.depth < walker.skipDepth)
            visitor.end(walker.depth);
}

bool hasClassPrefix(std::string_view classes, std::string_view prefix) {
    std::size_t at = 0;
    while (at < classes.size()) {
        while (at < classes.size() && isAsciiSpace(static_cast<unsigned char>(classes[at]))) ++at;
        std::size_t end = at;
        while (end < classes.size() && !isAsciiSpace(static_cast<unsigned char>(classes[end])))
            ++end;
        // Empty tokens are never tested, so an empty or all-space class attribute holds no prefix,
        // while an empty prefix matches any token.
        if (end > at && classes.substr(at, end - at).starts_with(prefix))
            return true;
        at = end;
    }
    return false;
}

void TextTail::append(std::string_view utf8) {
    static constexpr std::size_t kKeep = 8192;
    m_text.append(utf8);
    // The text is trimmed back to kKeep only once it reaches twice that, so erasing costs
    // amortized linear time. For example, at 16385 bytes the cut falls at 8193, keeping 8192
    // bytes.
    if (m_text.size() > 2 * kKeep) {
        std::size_t cut = m_text.size() - kKeep;
        // The cut moves past UTF-8 continuation bytes so the kept tail starts on a whole
        // character, which can leave slightly fewer than kKeep bytes.
        while (cut < m_text.size() && (static_cast<unsigned char>(m_text[cut]) & 0xC0) == 0x80)
            ++cut;
        m_text.erase(0, cut);
    }
}

// ---- The tree ------------------------------------------------------------------------

MarkupTree::Node MarkupTree::nextSibling(Node node) const {
    // The document has no siblings. end(node) is the first node after the subtree, and it is a
    // sibling only if it shares the parent. For example, node 3 with parent 2 and end 6 has
    // sibling 6 when node 6's parent is 2.
    if (node == 0 || node >= size())
        return kNone;
    const Node next = end(node);
    return next < size() && parent(next) == parent(node) ? next : kNone;
}

std::string_view MarkupTree::name(Node node) const {
    return isElement(node) ? bytes(m_nodes[node].offset, m_nodes[node].length) : std::string_view();
}

std::optional<std::string_view> MarkupTree::attribute(Node node, std::string_view name) const {
    if (!isElement(node))
        return std::nullopt;
    const Entry& entry = m_nodes[node];
    // The names stored are compared as they are, so `name` must be in lower case to match.
    for (std::uint32_t a = entry.firstAttribute; a < entry.firstAttribute + entry.attributes; ++a) {
        const Attribute& attribute = m_attributes[a];
        if (bytes(attribute.name, attribute.nameLength) == name)
            return bytes(attribute.value, attribute.valueLength);
    }
    return std::nullopt;
}

bool MarkupTree::hasClass(Node node, std::string_view token) const {
    const std::optional<std::string_view> classes = attribute(node, "class");
    return classes && harvest::hasClassToken(*classes, token);
}

std::string MarkupTree::text(Node node) const {
    if (node >= size())
        return {};
    std::string out;
    // Text nodes in [node, end(node)) are joined in document order. A text node yields itself, and
    // node 0 yields the whole page's text.
    for (Node n = node; n < end(node); ++n)
        if (m_nodes[n].text)
            out.append(bytes(m_nodes[n].offset, m_nodes[n].length));
    return out;
}

std::string MarkupTree::foldedText(Node node) const {
    return foldWhiteSpace(text(node));
}

namespace {

// Whether `text` at `at` holds `lowerName` in any letter case.
bool holdsFolded(std::string_view text, std::size_t at, std::string_view lowerName) {
    // `at` may equal the text's size, and then only an empty name matches. `lowerName` must
    // already be in lower case.
    if (text.size() - at < lowerName.size())
        return false;
    for (std::size_t i = 0; i < lowerName.size(); ++i)
        if (lowerAscii(text[at + i]) != lowerName[i])
            return false;
    return true;
}

// A start or end tag of `name` at `at` ('<' or "</" already matched up to `at`): the name
// ends there.
bool endsName(std::string_view text, std::size_t at) {
    return at >= text.size() || isAsciiSpace(static_cast<unsigned char>(text[at])) ||
           text[at] == '>' || text[at] == '/';
}

}  // namespace

std::string_view fromBody(std::string_view page) {
    for (std::size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at)) {
        // `tag` keeps the '<' so a found body is returned from its '<'. `at` moves past it to read
        // the name.
        const std::size_t tag = at++;
        if (holdsFolded(page, at, "!--")) {
            const std::size_t close = page.find("-->", at + 3);
            // An unclosed comment hides everything after it, so no body tag is found and the whole
            // page is returned.
            if (close == std::string_view::npos)
                break;
            at = close + 3;
            continue;
        }
        // The parser reads a script or a style as text up to its end tag, as here.
        for (std::string_view raw : {std::string_view("script"), std::string_view("style")}) {
            // endsName keeps "<scripts" or "<styled" from being read as a script or style.
            if (!holdsFolded(page, at, raw) || !endsName(page, at + raw.size()))
                continue;
            std::size_t end = at + raw.size();
            for (;;) {
                end = page.find("</", end);
                // An unclosed script or style runs to the end of the page, so there is no body tag
                // after it.
                if (end == std::string_view::npos)
                    return page;
                end += 2;
                // As libxml2 recovering: "</script" ends a script whatever follows it.
                if (holdsFolded(page, end, raw))
                    break;
            }
            at = end;
            break;
        }
        // "</body" fails here because the name must start right after the '<', and "<bodyx" fails
        // endsName.
        if (holdsFolded(page, at, "body") && endsName(page, at + 4))
            return page.substr(tag);
    }
    return page;
}

std::string foldWhiteSpace(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    bool space = false;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        const auto c = static_cast<unsigned char>(utf8[at]);
        // U+00A0 is the two bytes C2 A0; both are consumed as one space.
        if (isAsciiSpace(c) || (c == 0xC2 && at + 1 < utf8.size() &&
                                static_cast<unsigned char>(utf8[at + 1]) == 0xA0)) {
            if (c == 0xC2)
                ++at;
            space = true;
            continue;
        }
        // Spaces are only written before a following character and never at the start. For
        // example, "  a \xC2\xA0 b " becomes "a b".
        if (space && !out.empty())
            out.push_back(' ');
        space = false;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

namespace {

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// The value of a "charset=" parameter at `at` (just past the '='), quotes dropped.
std::string charsetValue(std::string_view text, std::size_t at) {
    while (at < text.size() && isAsciiSpace(static_cast<unsigned char>(text[at]))) ++at;
    // One opening quote is dropped. The value ends at the first character outside letters, digits
    // and "-_.:", so a closing quote or ';' ends it. For example, "\"GBK\";" gives "gbk".
    if (at < text.size() && (text[at] == '"' || text[at] == '\''))
        ++at;
    std::size_t end = at;
    while (end < text.size()) {
        const char c = text[end];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok)
            break;
        ++end;
    }
    return lowerAscii(text.substr(at, end - at));
}

// The charset named by "charset" followed by '=' (spaces allowed around it) in `text`.
std::string charsetIn(std::string_view lowered, std::string_view original) {
    // `lowered` and `original` have the same length, since only ASCII letters change case, so an
    // offset found in one reads the same place in the other. A "charset" with no '=' or an empty
    // value is passed over for the next.
    for (std::size_t at = lowered.find("charset"); at != std::string_view::npos;
         at = lowered.find("charset", at + 1)) {
        std::size_t next = at + 7;
        while (next < lowered.size() && isAsciiSpace(static_cast<unsigned char>(lowered[next])))
            ++next;
        if (next < lowered.size() && lowered[next] == '=') {
            std::string value = charsetValue(original, next + 1);
            if (!value.empty())
                return value;
        }
    }
    return {};
}

bool isGbkFamily(std::string_view charset) {
    return charset == "gbk" || charset == "gb2312" || charset == "gb18030" || charset == "x-gbk" ||
           charset == "cp936" || charset == "windows-936" || charset == "ms936" ||
           charset == "euc-cn" || charset == "x-euc-cn" || charset == "csgb2312" ||
           charset == "iso-ir-58" || charset == "chinese" || charset == "gb_2312-80";
}

bool isBig5Family(std::string_view charset) {
    return charset == "big5" || charset == "big5-hkscs" || charset == "cp950" ||
           charset == "x-x-big5" || charset == "csbig5";
}

// A stretch of the page without NUL bytes (a Text ends at one) as UTF-8.
std::string stretchAsUtf8(std::string_view stretch, bool big5) {
    if (stretch.empty())
        return {};
    // Big5 goes through code page 950 to wide text and then to code page 65001, UTF-8. The GBK
    // family goes through gbkToUtf8.
    if (big5)
        return sh::text::wideToAnsi(sh::text::ansiToWide(sh::text::Text(stretch), 950), 65001)
            .bytes();
    return sh::text::gbkToUtf8(sh::text::Text(stretch)).bytes();
}

}  // namespace

std::string declaredCharset(std::string_view contentType, std::string_view body) {
    if (std::string fromHeader = charsetIn(lowerAscii(contentType), contentType);
        !fromHeader.empty())
        return fromHeader;
    const std::string_view head = body.substr(0, kCharsetScanBytes);
    const std::string lowered = lowerAscii(head);
    // Each <meta> is searched only up to its next '>' or the end of the scanned head, so a
    // charset= in later markup is not taken for this tag.
    for (std::size_t at = lowered.find("<meta"); at != std::string::npos;
         at = lowered.find("<meta", at + 5)) {
        const std::size_t close = lowered.find('>', at);
        const std::size_t end = close == std::string::npos ? lowered.size() : close;
        std::string value =
            charsetIn(std::string_view(lowered).substr(at, end - at), head.substr(at, end - at));
        if (!value.empty())
            return value;
    }
    return {};
}

std::string_view pageAsUtf8(std::string_view contentType, std::string_view body,
                            std::string& holder) {
    const std::string charset = declaredCharset(contentType, body);
    const bool big5 = isBig5Family(charset);
    if (!big5 && !isGbkFamily(charset))
        return body;
    // A Text ends at a NUL: each stretch between two is converted on its own, and a NUL
    // reads as U+FFFD, as it does in a UTF-8 page.
    holder.clear();
    // Two GBK or Big5 bytes for a CJK character become three UTF-8 bytes, hence the 1.5 times
    // reserve.
    holder.reserve(body.size() + body.size() / 2);
    // `at` may reach the size so the last stretch is always converted. For example, "ab\0cd" gives
    // "ab", U+FFFD, then "cd", while "ab\0" ends with an empty stretch and no second U+FFFD.
    for (std::size_t at = 0; at <= body.size();) {
        const std::size_t nul = std::min(body.find('\0', at), body.size());
        holder += stretchAsUtf8(body.substr(at, nul - at), big5);
        if (nul < body.size())
            holder += "\xEF\xBF\xBD";
        at = nul + 1;
    }
    return holder;
}

}  // namespace sh::engines
