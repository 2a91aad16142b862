/*
 * Reads Sogou result pages into rows and a verdict. SogouSource::request builds the desktop query
 * address. read checks the redirects for /antispider/ first, then the status, converts the body to
 * UTF-8 and builds a MarkupTree that ends after a#sogou_next. It then hands the tree to a
 * PageReader, which tries the 2022 mobile layout, then the 2014 one, then the desktop one. The
 * reader writes rows, nextPage and noResult into the PageReading it holds by reference, and every
 * layout funnels its results through add. When no rows came out, antispider markers turn the
 * reading into a block.
 */
#include "engines/sogou.h"

#include <string>

#include "engines/markup_tools.h"
#include "engines/source_tools.h"
#include "harvest/current_markup.h"
#include "text/codepage.h"

namespace sh::engines {

namespace {

using Node = MarkupTree::Node;

// True for sogou.com, sogo.com, sogoucdn.com or any subdomain of them, letter case ignored; used
// for both real addresses and display-line hosts.
bool isSogouHost(std::string_view host) {
    return isUnderDomain(host, "sogou.com") || isUnderDomain(host, "sogo.com") ||
           isUnderDomain(host, "sogoucdn.com");
}

// Sogou's click-through "http://www.sogou.com/link?url=...", written whole.
bool isSogouLink(std::string_view address) {
    // An address that gives no site fails before the host test, so a relative "/link?url=" is
    // never matched here; readDesktopBlock tests that form by itself.
    const std::string site = harvest::siteOfAddress(address);
    return !site.empty() && isSogouHost(hostOfSite(site)) && addressPath(address) == "/link";
}

// The card number of an element's id "sogou_vr_<number>[_...]"; empty for any other id.
std::string_view cardNumberOfId(std::string_view id) {
    static constexpr std::string_view kPrefix = "sogou_vr_";
    if (!id.starts_with(kPrefix))
        return {};
    id.remove_prefix(kPrefix.size());
    std::size_t digits = 0;
    while (digits < id.size() && id[digits] >= '0' && id[digits] <= '9') ++digits;
    // Digits must run to the end or to a '_': "sogou_vr_30000909_2" gives "30000909", while
    // "sogou_vr_12x" and "sogou_vr_" give nothing.
    if (digits == 0 || (digits < id.size() && id[digits] != '_'))
        return {};
    return id.substr(0, digits);
}

// Holds the tree and the reading by reference, so both must outlive it; each read method reports
// whether its layout was found and leaves its rows and next-page state in the shared reading.
class PageReader {
public:
    PageReader(const MarkupTree& tree, PageReading& reading) : m_tree(tree), m_reading(reading) {}

    // The first element of the page that `match` accepts.
    template <typename Match>
    Node first(Match&& match) const {
        // Searches the whole tree, from node 0 to its size, in document order.
        return m_tree.findElement(0, m_tree.size(), match);
    }

    bool is(Node node, std::string_view name, std::string_view token) const {
        return m_tree.name(node) == name && m_tree.hasClass(node, token);
    }

    bool hasId(Node node, std::string_view id) const { return m_tree.attribute(node, "id") == id; }

    // The first card number inside a block, the block's own id included.
    std::string_view cardNumber(Node block) const {
        // Walks the block and all its descendants in document order, so an id on the block itself
        // is seen before any inside it.
        for (Node n = block; n < m_tree.end(block); ++n) {
            if (!m_tree.isElement(n))
                continue;
            if (const auto id = m_tree.attribute(n, "id"))
                if (const std::string_view number = cardNumberOfId(*id); !number.empty())
                    return number;
        }
        return {};
    }

    // A number that does not start with 3 marks one of Sogou's own cards.
    bool isCardNumber(std::string_view number) const {
        // "30010097" keeps the block as an ordinary result, while "11002601" makes it a card; an
        // empty number (no sogou_vr_ id anywhere) is not a card.
        return !number.empty() && number.front() != '3';
    }

    void add(const std::optional<std::string>& url, const std::string& displayHost,
             std::string_view title) {
        // Once the cap is reached, later results are dropped silently; every layout goes through
        // this check.
        if (m_reading.rows.size() >= harvest::kMaxMarkupResults)
            return;  // a real page lists ten
        // A real address on a Sogou host drops the row outright. An address giving no site is not
        // tested here; makeRow then falls back to the display host.
        if (url) {
            const std::string site = harvest::siteOfAddress(*url);
            if (!site.empty() && isSogouHost(hostOfSite(site)))
                return;
        }
        if (!displayHost.empty() && isSogouHost(displayHost))
            return;
        if (std::optional<Row> row = makeRow(url, displayHost, title))
            m_reading.rows.push_back(std::move(*row));
    }

    // ---- desktop ---------------------------------------------------------------------

    bool readDesktop() {
        // The next-page link is looked up before the lists, so nextPage is set even when no list
        // is found; read counts that as a recognised page.
        const Node next =
            first([&](Node n) { return m_tree.name(n) == "a" && hasId(n, "sogou_next"); });
        m_reading.nextPage = next != MarkupTree::kNone;
        // One list of results, or one for each page a script has added (div.js-page-results).
        const std::vector<Node> lists =
            m_tree.outermost(0, [&](Node n) { return is(n, "div", "results"); });
        if (lists.empty()) {
            // A page that says it found nothing may leave its result list out altogether.
            m_reading.noResult = hasNoResultMarker();
            return m_reading.noResult;
        }
        std::size_t blocks = 0;
        for (Node results : lists) {
            const std::vector<Node> found = m_tree.outermost(results, [&](Node n) {
                return m_tree.name(n) == "div" &&
                       (m_tree.hasClass(n, "rb") || m_tree.hasClass(n, "vrwrap"));
            });
            for (std::size_t i = 0; i < found.size(); ++i) {
                // Each block's search for a trailing div.r-sech stops at the next block, or at the
                // end of its list, so a block never takes its neighbour's hidden address.
                const Node until = i + 1 < found.size() ? found[i + 1] : m_tree.end(results);
                readDesktopBlock(found[i], until);
            }
            blocks += found.size();
        }
        // Blocks that all turned out to be cards still count as blocks, so such a page is not
        // marked as having found nothing.
        m_reading.noResult = blocks == 0 && hasNoResultMarker();
        return true;
    }

    bool isDesktopCard(Node block) const {
        if (isCardNumber(cardNumber(block)))
            return true;
        if (m_tree.hasClass(block, "reactResult") ||
            m_tree.hasClass(block, "middle-better-hintBox"))
            return true;
        // A stable_uphint id marks a card whether it is on the block itself or on any element
        // inside it.
        return hasId(block, "stable_uphint") || m_tree.findInside(block, [&](Node n) {
            return hasId(n, "stable_uphint");
        }) != MarkupTree::kNone;
    }

    // The hidden real address of a block: the data-url of a div.r-sech inside it, else of
    // one that follows it (before `until`, the next block) naming it with data-prevrid.
    std::optional<std::string> hiddenAddress(Node block, Node until) const {
        // Accepts only a div.r-sech whose data-url holds more than white space, and yields that
        // value trimmed.
        const auto dataUrl = [&](Node n) -> std::optional<std::string_view> {
            if (!is(n, "div", "r-sech"))
                return std::nullopt;
            const auto url = m_tree.attribute(n, "data-url");
            if (!url || trimmed(*url).empty())
                return std::nullopt;
            return trimmed(*url);
        };
        Node inside = m_tree.findInside(block, [&](Node n) { return dataUrl(n).has_value(); });
        if (inside != MarkupTree::kNone)
            return std::string(*dataUrl(inside));
        const std::string_view number = cardNumber(block);
        const std::optional<std::string_view> blockId = m_tree.attribute(block, "id");
        // Matches a div.r-sech with a data-url whose data-prevrid names this block: for a block
        // with id "sogou_vr_30000909_2", either "30000909" or the whole id matches.
        const Node after = m_tree.findElement(m_tree.end(block) - 1, until, [&](Node n) {
            const auto named = m_tree.attribute(n, "data-prevrid");
            return named && dataUrl(n) &&
                   ((!number.empty() && *named == number) || (blockId && *named == *blockId));
        });
        if (after != MarkupTree::kNone)
            return std::string(*dataUrl(after));
        return std::nullopt;
    }

    void readDesktopBlock(Node block, Node until) {
        // The checks run in order: card, h3, link with an href inside the h3, display line. The
        // block gives no row at the first one that fails.
        if (isDesktopCard(block))
            return;
        const Node h3 = m_tree.findInside(block, [&](Node n) { return m_tree.name(n) == "h3"; });
        if (h3 == MarkupTree::kNone)
            return;
        const Node link = m_tree.findInside(h3, [&](Node n) {
            return m_tree.name(n) == "a" && m_tree.attribute(n, "href").has_value();
        });
        if (link == MarkupTree::kNone)
            return;
        const Node display = m_tree.findInside(block, [&](Node n) {
            const std::string_view name = m_tree.name(n);
            return name == "cite" || (name == "div" && m_tree.hasClass(n, "citeurl")) ||
                   (name == "a" && m_tree.hasClass(n, "citeLinkClass"));
        });
        if (display == MarkupTree::kNone)
            return;  // an aggregation card ("...的最新相关信息")
        // The link was chosen for having an href, so the dereference always finds a value.
        const std::string_view href = trimmed(*m_tree.attribute(link, "href"));
        std::optional<std::string> url;
        // Both the relative "/link?" form and an absolute Sogou /link address hide the real one.
        // If no hidden address is found, url stays empty and the row rests on the display host
        // alone.
        if (href.starts_with("/link?") || (isAbsoluteWebAddress(href) && isSogouLink(href)))
            url = hiddenAddress(block, until);
        else if (isAbsoluteWebAddress(href))
            url = std::string(href);
        else
            return;  // back into Sogou: "/sogou?", "?query=", "javascript:"
        add(url, displayLineHost(m_tree.text(display)), m_tree.text(link));
    }

    bool hasNoResultMarker() const {
        // True for an id starting "noresult", or for a class list whose first token, or any token
        // after a space, starts "no-result", as in class="main no-result-box".
        return first([&](Node n) {
                   const auto id = m_tree.attribute(n, "id");
                   if (id && id->starts_with("noresult"))
                       return true;
                   const auto classes = m_tree.attribute(n, "class");
                   return classes && (classes->starts_with("no-result") ||
                                      classes->find(" no-result") != std::string_view::npos);
               }) != MarkupTree::kNone;
    }

    // ---- mobile ----------------------------------------------------------------------

    // The result of a mobile link: "./.../tc?...&url=<address, percent-encoded>&...".
    void addMobile(Node block, Node link, Node titleNode, Node display) {
        // Mobile blocks use the same card numbers as desktop ones; a "javascript:" href in any
        // letter case, or an empty href, gives no row.
        if (isCardNumber(cardNumber(block)))
            return;
        const std::string_view href = trimmed(m_tree.attribute(link, "href").value_or(""));
        if (href.empty() || startsWithFolded(href, "javascript:"))
            return;
        std::optional<std::string> url;
        if (const auto encoded = queryParameter(href, "url"))
            url = percentDecoded(*encoded);
        else if (isAbsoluteWebAddress(href))
            url = std::string(href);
        const std::string host =
            display == MarkupTree::kNone ? std::string() : displayLineHost(m_tree.text(display));
        add(url, host, m_tree.text(titleNode));
    }

    bool readMobile2014() {
        const Node list = first([&](Node n) { return is(n, "ul", "searchresult"); });
        if (list == MarkupTree::kNone)
            return false;
        // Each outermost li of the list: its link is the first a with an href that holds an h3,
        // and that h3, set while the link is tested, becomes the title.
        for (Node item : m_tree.outermost(list, [&](Node n) { return m_tree.name(n) == "li"; })) {
            Node h3 = MarkupTree::kNone;
            const Node link = m_tree.findInside(item, [&](Node n) {
                if (m_tree.name(n) != "a" || !m_tree.attribute(n, "href"))
                    return false;
                h3 = m_tree.findInside(n, [&](Node k) { return m_tree.name(k) == "h3"; });
                return h3 != MarkupTree::kNone;
            });
            if (link == MarkupTree::kNone)
                continue;
            const Node display =
                m_tree.findInside(item, [&](Node n) { return is(n, "div", "citeurl"); });
            addMobile(item, link, h3, display);
        }
        const Node pager = first([&](Node n) { return is(n, "div", "new_page"); });
        // nextPage changes only when a div.new_page exists; its a must read exactly 下一页 after
        // folding.
        if (pager != MarkupTree::kNone)
            m_reading.nextPage = m_tree.findInside(pager, [&](Node n) {
                return m_tree.name(n) == "a" && m_tree.foldedText(n) == "下一页";
            }) != MarkupTree::kNone;
        return true;
    }

    bool readMobile2022() {
        const Node ads = first([&](Node n) { return is(n, "div", "ec_ad_results"); });
        // The ad block is gathered in the same outermost pass as the vrResult blocks, so results
        // nested inside the ads are never listed on their own.
        const std::vector<Node> blocks = m_tree.outermost(0, [&](Node n) {
            return is(n, "div", "vrResult") || (ads != MarkupTree::kNone && n == ads);
        });
        // No blocks, or nothing but the ads, means this is not the 2022 layout; returning false
        // lets read try the older ones.
        if (blocks.empty() || (blocks.size() == 1 && blocks.front() == ads))
            return false;
        m_reading.nextPage = first([&](Node n) {
                                 return m_tree.name(n) == "a" && hasId(n, "ajax_next_page");
                             }) != MarkupTree::kNone;
        for (Node block : blocks) {
            if (block == ads || m_tree.hasClass(block, "vr-topic"))
                continue;
            const Node link =
                m_tree.findInside(block, [&](Node n) { return is(n, "a", "resultLink"); });
            if (link != MarkupTree::kNone)
                addMobile(block, link, link, MarkupTree::kNone);
        }
        return true;
    }

    // The antispider page: its captcha form, the captcha image, or its message.
    bool isAntispiderPage(std::string_view utf8Page) const {
        // Any one of the three marks the page: the captcha form or image by id, an element whose
        // src names seccode.php, or the message in the raw UTF-8 text.
        return first([&](Node n) {
                   if (hasId(n, "seccodeForm") || hasId(n, "seccodeImage"))
                       return true;
                   const auto src = m_tree.attribute(n, "src");
                   return src && src->find("seccode.php") != std::string_view::npos;
               }) != MarkupTree::kNone ||
               utf8Page.find("您的访问出错了") != std::string_view::npos;
    }

private:
    const MarkupTree& m_tree;
    PageReading& m_reading;
};

bool isAntispiderAddress(std::string_view address) {
    // Only the path is tested, so a redirect into /antispider/ on any host counts.
    return addressPath(address).starts_with("/antispider/");
}

class SogouSource final : public PageSource {
public:
    Engine engine() const override { return Engine::Sogou; }

    PageRequest request(const Text& keyword, int page,
                        const std::optional<std::string>& hostOverride) const override {
        // As the page's own next-page link asks: "?query=...&page=2&ie=utf8".
        PageRequest request;
        // With a host override the request goes over http to that host; a page below 1 is asked
        // for as page 1, so page 0 gives "&page=1".
        request.address =
            (hostOverride ? "http://" + *hostOverride : std::string("https://www.sogou.com")) +
            "/web?query=" + sh::text::urlEncode(keyword, true).bytes() +
            "&page=" + std::to_string(page < 1 ? 1 : page) + "&ie=utf8";
        request.headers = {std::string(kDesktopAgentHeader), std::string(kChineseLanguageHeader)};
        return request;
    }

    PageReading read(const Reply& reply) const override {
        // The final address and every redirect are checked, so a detour through /antispider/ is a
        // block even when the page finally loaded.
        bool antispider = isAntispiderAddress(reply.finalAddress);
        for (const std::string& redirect : reply.redirects)
            antispider = antispider || isAntispiderAddress(redirect);
        if (antispider)
            return blockedReading(Block::VerificationRedirect);
        // This runs after the redirect check, so an antispider redirect is reported as such even
        // when the status is 403.
        if (std::optional<PageReading> verdict = statusVerdict(reply))
            return std::move(*verdict);

        std::string converted;
        const std::string_view page = pageAsUtf8(reply.contentType, reply.body, converted);
        // All a reader asks is in the body; on a desktop page, nothing after the next-page
        // link (the footer and its scripts).
        const MarkupTree tree(fromBody(page), [](const MarkupTree& t, Node n) {
            return t.name(n) == "a" && t.attribute(n, "id") == "sogou_next";
        });
        PageReading reading;
        reading.verdict = Verdict::Page;
        PageReader reader(tree, reading);
        // The mobile pages hold a div.results too: their own result blocks tell them.
        const bool recognised = reader.readMobile2022() || reader.readMobile2014() ||
                                reader.readDesktop() || reading.nextPage;
        // Only a page with no rows is tested for antispider markers, so a real result page that
        // mentions one of them stays a page.
        if (reading.rows.empty() && reader.isAntispiderPage(page))
            return blockedReading(Block::VerificationPage);
        // An unrecognised page is never marked last, even though it has no next link.
        reading.lastPage = recognised && !reading.nextPage;
        return reading;
    }
};

}  // namespace

const PageSource& sogouSource() {
    // Built once, on the first call; the language makes that first construction happen only once
    // even under concurrent calls.
    static const SogouSource source;
    return source;
}

}  // namespace sh::engines
