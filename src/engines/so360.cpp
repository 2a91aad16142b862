/*
 * Builds 360 search requests and reads their replies. read first checks every redirect for the
 * verification address, then lets statusVerdict decide, treats a blank 200 as a block, and walks
 * the UTF-8 page with Reader. Reader keeps stacks of open result lists and of cards or ads outside
 * items, and one open li.res-list item at a time. Inside an item it reads the first h3.res-title
 * link's addresses and title text and the first cite in its link-info line, and turns the item
 * into a Row when it ends. A page with no recognised markup and no rows but verification wording
 * is a block.
 */
#include "engines/so360.h"

#include <vector>

#include "engines/markup_tools.h"
#include "engines/source_tools.h"
#include "harvest/current_markup.h"
#include "harvest/html_sax.h"
#include "text/codepage.h"

namespace sh::engines {

namespace {

using harvest::hasClassToken;

// finish drops any row whose host falls under one of these domains.
bool isOwnHost(std::string_view host) {
    return isUnderDomain(host, "so.com") || isUnderDomain(host, "360kuai.com") ||
           isUnderDomain(host, "360.cn") || isUnderDomain(host, "360.com");
}

// www.so.com/link?m=… (and the same on any so.com host) only redirects; the target is
// not in it.
bool isRedirect(std::string_view url) {
    // The so.com test uses the host of the address's site.
    const std::string site = harvest::siteOfAddress(url);
    if (!isUnderDomain(hostOfSite(site), "so.com"))
        return false;
    std::string_view rest = url.substr(url.find("://") + 3);
    const std::size_t slash = rest.find('/');
    return slash != std::string_view::npos && rest.substr(slash).starts_with("/link");
}

// The elements that keep a <li> inside them from ending the item around them, as a
// browser builds the page: every element with a scope of its own but <div>, <p> and
// <address>.
bool isListBoundary(std::string_view name) {
    // Searched linearly on every start inside an item.
    static constexpr std::string_view kNames[] = {
        "ul",      "ol",      "menu",       "dir",    "dl",     "dd",         "dt",      "table",
        "caption", "tbody",   "thead",      "tfoot",  "tr",     "td",         "th",      "h1",
        "h2",      "h3",      "h4",         "h5",     "h6",     "section",    "article", "aside",
        "nav",     "header",  "footer",     "main",   "figure", "figcaption", "form",    "fieldset",
        "details", "summary", "blockquote", "center", "button", "select",     "object",  "iframe",
        "pre",     "listing", "marquee",    "applet", "hgroup", "li"};
    for (std::string_view known : kNames)
        if (name == known)
            return true;
    return false;
}

// The one item being read; each depth field is 0 while its element is not open.
struct Item {
    int depth = 0;
    std::vector<int> blockers;  // open isListBoundary elements inside it
    bool card = false;
    int titleHeadDepth = 0;  // the h3.res-title being read; 0: none yet or done
    bool titleHeadSeen = false;
    int linkDepth = 0;  // its title link while open
    bool linkSeen = false;
    // The title link's data-mdurl, data-url and href, tried in that order by finish.
    std::optional<std::string> mdurl, dataUrl, href;
    TextTail title;
    int linkInfoDepth = 0;  // p.res-linkinfo / p.g-linkinfo while open
    int citeDepth = 0;
    bool citeSeen = false;
    TextTail display;
};

class Reader : public MarkupVisitor {
public:
    std::vector<Row> rows;
    bool sawList = false;
    bool sawNoResult = false;
    bool sawNext = false;

    void start(std::string_view name, const MarkupAttributes& attributes, int depth) override {
        const std::string_view classes = attributes.get("class").value_or("");
        const std::string_view id = attributes.get("id").value_or("");

        // Computed before any branch, since the same flags mark asides outside items and cards
        // inside them.
        const bool mohe = hasClassToken(classes, "g-mohe") || id.starts_with("mohe-");
        const bool ad =
            id == "m-spread-left" || id == "e_idea_pp" || hasClassToken(classes, "e-buss");
        if (id == "snext" && name == "a") {
            sawNext = true;
            // Example: items were seen and every result list has closed, so the next link lies
            // below the list and done may stop the walk.
            m_nextBelowList = m_sawItem && m_lists.empty() && !m_item;
        }
        if (id == "no-result" && name == "div")
            sawNoResult = true;

        if (m_item && name == "li" && m_item->blockers.empty()) {
            // A browser ends an item at the next <li> unless a list or the like is open
            // inside it; libxml2 would nest the rest of the list inside an item that left
            // a <div> open.
            finish(*m_item);
            // After the reset control falls through, so this same li can open the next item below.
            m_item.reset();
        }
        if (m_item) {
            readInItem(name, classes, mohe, attributes, depth);
            return;
        }
        // Asides are stacked only outside items; any item opened inside one is a card.
        if (mohe || ad)
            m_aside.push_back(depth);
        if (name == "ul" && (hasClassToken(classes, "result") || id == "m-result")) {
            m_lists.push_back(depth);
            sawList = true;
        }
        // Items open only inside an open result list.
        if (name == "li" && hasClassToken(classes, "res-list") && !m_lists.empty()) {
            m_sawItem = true;
            m_item.emplace();
            m_item->depth = depth;
            m_item->card = !m_aside.empty();
        }
    }

    void end(int depth) override {
        if (m_item) {
            Item& item = *m_item;
            // Pops every blocker at the closing depth or deeper.
            while (!item.blockers.empty() && item.blockers.back() >= depth)
                item.blockers.pop_back();
            if (depth == item.linkDepth)
                item.linkDepth = 0;
            if (depth == item.titleHeadDepth)
                item.titleHeadDepth = 0;
            if (depth == item.citeDepth)
                item.citeDepth = 0;
            if (depth == item.linkInfoDepth)
                item.linkInfoDepth = 0;
            // An end at the item's depth or shallower closes the item, so an item ended along with
            // an element around it is still finished.
            if (depth > item.depth) {
                if (item.citeDepth != 0)
                    item.display.boundary();
                return;
            }
            finish(item);
            m_item.reset();
        }
        while (!m_aside.empty() && m_aside.back() >= depth) m_aside.pop_back();
        while (!m_lists.empty() && m_lists.back() >= depth) m_lists.pop_back();
    }

    void text(std::string_view utf8) override {
        if (!m_item)
            return;
        if (m_item->linkDepth != 0)
            m_item->title.append(utf8);
        if (m_item->citeDepth != 0)
            m_item->display.append(utf8);
    }

    // Nothing after the next-page link below the list matters.
    bool done() const override {
        // Stops after kMaxMarkupResults rows, or when the next link came after the list and no
        // list or item is open.
        return rows.size() >= harvest::kMaxMarkupResults ||
               (m_nextBelowList && m_lists.empty() && !m_item);
    }

private:
    void readInItem(std::string_view name, std::string_view classes, bool mohe,
                    const MarkupAttributes& attributes, int depth) {
        Item& item = *m_item;
        // Blockers are tracked even for cards, since the start handler uses them to end every
        // item.
        if (isListBoundary(name))
            item.blockers.push_back(depth);
        if (mohe)
            item.card = true;
        if (item.card)
            return;
        // Only the first h3.res-title counts; its first link gives the title text and addresses.
        if (name == "h3" && hasClassToken(classes, "res-title") && !item.titleHeadSeen) {
            item.titleHeadSeen = true;
            item.titleHeadDepth = depth;
        } else if (name == "a" && item.titleHeadDepth != 0 && !item.linkSeen) {
            item.linkSeen = true;
            item.linkDepth = depth;
            auto copy = [&](std::string_view attribute) -> std::optional<std::string> {
                if (auto value = attributes.get(attribute))
                    return std::string(*value);
                return std::nullopt;
            };
            item.mdurl = copy("data-mdurl");
            item.dataUrl = copy("data-url");
            item.href = copy("href");
        } else if (name == "p" && (hasClassToken(classes, "res-linkinfo") ||
                                   hasClassToken(classes, "g-linkinfo"))) {
            // The outermost link-info paragraph is kept; nested ones do not move its depth.
            if (item.linkInfoDepth == 0)
                item.linkInfoDepth = depth;
        } else if (name == "cite" && item.linkInfoDepth != 0 && !item.citeSeen) {
            item.citeSeen = true;
            item.citeDepth = depth;
        } else if (item.citeDepth != 0) {
            item.display.boundary();
        }
    }

    void finish(Item& item) {
        if (item.card || !item.linkSeen)
            return;
        std::optional<Row> row;
        for (const auto* candidate : {&item.mdurl, &item.dataUrl, &item.href}) {
            if (!*candidate || isRedirect(**candidate))
                continue;
            row = makeRow(std::string(trimmed(**candidate)), {}, item.title.text());
            if (row)
                break;
        }
        if (!row)
            row = makeRow(std::nullopt, leadingDisplayHost(item.display.text()), item.title.text());
        if (!row || isOwnHost(row->host))
            return;
        rows.push_back(std::move(*row));
    }

    std::optional<Item> m_item;
    bool m_sawItem = false;
    bool m_nextBelowList = false;  // a#snext came after a list of items had ended
    std::vector<int> m_lists;      // open result lists
    std::vector<int> m_aside;      // open cards and ads outside an item
};

bool saysVerification(std::string_view utf8) {
    // Searched over the whole UTF-8 page, but read consults it only when nothing else was
    // recognised.
    return utf8.find("访问异常") != std::string_view::npos ||
           utf8.find("访问过于频繁") != std::string_view::npos ||
           utf8.find("请输入验证码") != std::string_view::npos ||
           utf8.find("qcaptcha") != std::string_view::npos;
}

class So360Source final : public PageSource {
public:
    Engine engine() const override { return Engine::So360; }

    PageRequest request(const Text& keyword, int page,
                        const std::optional<std::string>& hostOverride) const override {
        // A page below 1 is sent as pn=1; page 4 as pn=4.
        const std::string query =
            "/s?q=" + percentEncode(sh::text::gbkToUtf8(keyword).bytes(), true) +
            "&pn=" + std::to_string(page < 1 ? 1 : page);
        PageRequest request;
        request.address = addressOn("www.so.com", query, hostOverride);
        request.headers = {std::string(kDesktopAgentHeader), "Accept-Language: zh-CN,zh;q=0.9"};
        return request;
    }

    PageReading read(const Reply& reply) const override {
        // Redirects are checked before status, so a redirect into verification is a block even
        // when the reply is not whole or its status is an error.
        for (const std::string_view target : reply.redirects) {
            // The keyword in a query may say anything; the address itself may not.
            if (target.substr(0, target.find_first_of("?#")).find("qcaptcha") !=
                std::string_view::npos)
                return blockedReading(Block::VerificationRedirect);
        }
        if (std::optional<PageReading> verdict = statusVerdict(reply))
            return std::move(*verdict);
        // A blank body is a block only with status 200; otherwise the default reading is a failed
        // page.
        if (isBlank(reply.body))
            return reply.status == 200 ? blockedReading(Block::EmptyReply) : PageReading{};

        std::string converted;
        const std::string_view page = pageAsUtf8(reply.contentType, reply.body, converted);
        Reader reader;
        walkMarkup(page, reader);
        const bool recognised = reader.sawList || reader.sawNoResult || reader.sawNext;
        // Verification wording counts only when the page showed no list, no-result box or next
        // link and gave no rows, so a result page about such words is still a page.
        if (!recognised && reader.rows.empty() && saysVerification(page))
            return blockedReading(Block::VerificationPage);
        PageReading reading;
        reading.verdict = Verdict::Page;
        reading.rows = std::move(reader.rows);
        reading.nextPage = reader.sawNext;
        // The no-result box counts only when no row was read.
        reading.noResult = reader.sawNoResult && reading.rows.empty();
        // A recognised page without a next link ends the keyword.
        reading.lastPage = recognised && !reader.sawNext;
        return reading;
    }
};

}  // namespace

const PageSource& so360Source() {
    // Built once, on the first call, and shared by every caller.
    static const So360Source source;
    return source;
}

}  // namespace sh::engines
