#pragma once

// What the readers of result pages share: a page as a compact tree of its elements and
// text, or a walk over them for a reader that keeps only what it needs as it goes, the
// questions they ask of an element (a class token, an attribute, its text), and the
// page's declared charset.
//
// The tree is built by libxml2's HTML parser (harvest/html_sax.h): recovering from any
// markup, no network, no error output. What <script> and <style> hold is not kept, nor
// anything inside <template>, <noscript> or <textarea>: none of it is shown as the page.
// What a hostile page costs is bounded: nesting deeper than harvest::kMaxMarkupDepth,
// more than kMaxMarkupNodes nodes or kMaxMarkupAttributes attributes end the tree there
// (cut() tells), as do harvest::kMaxMarkupErrors errors of malformed markup; a walk has
// the same bounds but for the counts of nodes and attributes. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sh::engines {

// Elements and text pieces kept of one page; a real one holds a few thousand.
inline constexpr std::size_t kMaxMarkupNodes = 1'000'000;
inline constexpr std::size_t kMaxMarkupAttributes = 2'000'000;

class MarkupTree {
public:
    // A node's index: nodes are numbered in document order, the document itself 0, so a
    // node's descendants are the nodes after it up to end(node).
    using Node = std::uint32_t;
    static constexpr Node kNone = UINT32_MAX;

    // Asked of each element as it ends; true ends the tree there, for a reader that has
    // all it needs once that element is read.
    using EndsTree = std::function<bool(const MarkupTree&, Node)>;

    // The tree of a UTF-8 page (invalid bytes read as U+FFFD).
    explicit MarkupTree(std::string_view utf8Page, const EndsTree& endsTree = {});

    // True when a bound ended the tree before the page did.
    bool cut() const { return m_cut; }
    // True when endsTree ended it.
    bool endedEarly() const { return m_endedEarly; }
    // Nodes, the document included.
    Node size() const { return static_cast<Node>(m_nodes.size()); }
    // One past the last descendant of `node`.
    Node end(Node node) const { return m_nodes[node].end; }
    // The element around `node`; kNone for the document.
    Node parent(Node node) const { return m_nodes[node].parent; }
    // The next node with the same parent; kNone after the last.
    Node nextSibling(Node node) const;
    bool isElement(Node node) const { return !m_nodes[node].text && node != 0; }
    // An element's name in lower case; empty for text and the document.
    std::string_view name(Node node) const;
    // The value of an element's first attribute of that name (lower case, entities
    // decoded); nothing when it has none, or for text.
    std::optional<std::string_view> attribute(Node node, std::string_view name) const;
    // The element's class attribute holds `token` as one of its white-space separated
    // words ("res-title " and "a res-title b" hold "res-title").
    bool hasClass(Node node, std::string_view token) const;
    // The text of a node and its descendants, entities decoded, as the page has it.
    std::string text(Node node) const;
    // The same with white space folded (foldWhiteSpace).
    std::string foldedText(Node node) const;

    // The first element after `from` and before `until` (document order) that `match`
    // accepts; kNone when there is none.
    template <typename Match>
    Node findElement(Node from, Node until, Match&& match) const {
        for (Node n = from + 1; n < until && n < size(); ++n)
            if (isElement(n) && match(n))
                return n;
        return kNone;
    }
    // The first descendant element of `within` that `match` accepts.
    template <typename Match>
    Node findInside(Node within, Match&& match) const {
        return findElement(within, end(within), match);
    }
    // Every element inside `within` that `match` accepts and that no accepted element
    // holds, in document order.
    template <typename Match>
    std::vector<Node> outermost(Node within, Match&& match) const {
        std::vector<Node> found;
        for (Node n = within + 1; n < end(within);) {
            if (isElement(n) && match(n)) {
                found.push_back(n);
                n = end(n);
            } else {
                ++n;
            }
        }
        return found;
    }

private:
    friend struct TreeBuilder;
    struct Entry {
        Node parent = kNone;
        Node end = 0;
        std::uint32_t offset = 0;  // name, or text, in m_bytes
        std::uint32_t length = 0;
        std::uint32_t firstAttribute = 0;
        std::uint32_t attributes = 0;
        bool text = false;
    };
    struct Attribute {
        std::uint32_t name = 0;
        std::uint32_t nameLength = 0;
        std::uint32_t value = 0;
        std::uint32_t valueLength = 0;
    };

    std::string_view bytes(std::uint32_t offset, std::uint32_t length) const {
        return std::string_view(m_bytes).substr(offset, length);
    }

    std::vector<Entry> m_nodes;
    std::vector<Attribute> m_attributes;
    std::string m_bytes;  // names, attribute values and text, one after the other
    bool m_cut = false;
    bool m_endedEarly = false;
};

// An element's attributes as the parser gives them to a walk: names in lower case,
// values with references decoded. Valid only during the start() it is given to.
struct MarkupAttributes {
    const unsigned char* const* list = nullptr;
    // The value of the first attribute of that name; nothing when absent.
    std::optional<std::string_view> get(std::string_view name) const;
};

class MarkupVisitor {
public:
    virtual ~MarkupVisitor() = default;
    // `depth` counts from 1 for the outermost element; an element's end comes with the
    // depth its start had.
    virtual void start(std::string_view name, const MarkupAttributes& attributes, int depth) = 0;
    virtual void end(int depth) = 0;
    // Text of the page as shown, in pieces: never what <script>, <style>, <template>,
    // <noscript> or <textarea> hold.
    virtual void text(std::string_view utf8) = 0;
    // Asked after every element's start: true ends the walk.
    virtual bool done() const { return false; }
};

// Walks a UTF-8 page (invalid bytes read as U+FFFD) in document order, as the tree would
// hold it. Elements left open where the page or a bound ends it are ended, innermost
// first.
void walkMarkup(std::string_view utf8Page, MarkupVisitor& visitor);

// Whether a class attribute holds a token that begins with `prefix`.
bool hasClassPrefix(std::string_view classes, std::string_view prefix);

// Pieces of text gathered as a walk meets them, with only a tail kept once it grows long
// (far more than a listed title keeps, so the cut never shows). boundary() marks an
// element's edge, which reads as white space.
class TextTail {
public:
    void append(std::string_view utf8);
    void boundary() { append(" "); }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// The page from its <body> start tag on, for a reader that needs nothing of the head
// (scripts and styles, a third of a result page or more): the parser takes the body's
// elements as they are. The whole page when it has no such tag outside comments, scripts
// and styles.
std::string_view fromBody(std::string_view page);

// Runs of white space (ASCII, and U+00A0 no-break space) made one space, and none at
// either end. UTF-8.
std::string foldWhiteSpace(std::string_view utf8);

// The charset a reply declares, lower case: the charset parameter of its Content-Type,
// else the first one a <meta> tag in the page's first kCharsetScanBytes declares
// (charset="..." or content="...; charset=..."); empty when neither says.
inline constexpr std::size_t kCharsetScanBytes = 8192;
std::string declaredCharset(std::string_view contentType, std::string_view body);

// A page as UTF-8: GBK, GB2312 and GB18030 (and their aliases) pages are converted
// (through code page 936; what it lacks becomes '?'), as are Big5 pages (code page 950);
// any other page is taken as UTF-8 as it is. `holder` keeps a converted page; the view points into
// it or into `body`.
std::string_view pageAsUtf8(std::string_view contentType, std::string_view body,
                            std::string& holder);

}  // namespace sh::engines
