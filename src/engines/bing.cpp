#include "engines/bing.h"

#include <string>

#include "engines/markup_tools.h"
#include "engines/source_tools.h"
#include "harvest/current_markup.h"
#include "text/codepage.h"

namespace sh::engines {

namespace {

using Node = MarkupTree::Node;

class BingSource final : public PageSource {
public:
    Engine engine() const override { return Engine::Bing; }

    PageRequest request(const Text& keyword, int page,
                        const std::optional<std::string>& hostOverride) const override {
        // The first page as the search box asks for it; a later one as the page's own
        // next-page link does: "/search?q=python&first=10&FORM=PORE" for page 2.
        PageRequest request;
        request.address =
            (hostOverride ? "http://" + *hostOverride : std::string("https://cn.bing.com")) +
            "/search?q=" + sh::text::urlEncode(keyword, true).bytes();
        if (page > 1)
            request.address += "&first=" + std::to_string((page - 1) * 10) + "&FORM=PORE";
        request.headers = {std::string(kDesktopAgentHeader), std::string(kChineseLanguageHeader)};
        return request;
    }

    PageReading read(const Reply& reply) const override {
        if (std::optional<PageReading> verdict = statusVerdict(reply))
            return std::move(*verdict);
        std::string converted;
        const std::string_view body =
            fromBody(pageAsUtf8(reply.contentType, reply.body, converted));
        // Everything the reader asks is in the body, and as Bing writes its pages, inside
        // the result list: its last item is the pager. Should a page link to its next
        // page from elsewhere, the whole body is read again for it.
        const MarkupTree list(body,
                              [](const MarkupTree& tree, Node n) { return isResultList(tree, n); });
        PageReading reading = readTree(list);
        if (!reading.nextPage && list.endedEarly())
            reading.nextPage = hasNextLink(MarkupTree(body));
        reading.lastPage = reading.lastPage && !reading.nextPage;
        return reading;
    }

private:
    static bool isResultList(const MarkupTree& tree, Node n) {
        return tree.name(n) == "ol" && tree.attribute(n, "id") == "b_results";
    }

    static bool hasNextLink(const MarkupTree& tree) {
        return tree.findElement(0, tree.size(), [&](Node n) {
            return tree.name(n) == "a" && tree.attribute(n, "href").has_value() &&
                   (tree.attribute(n, "title") == "下一页" || tree.hasClass(n, "sb_pagN"));
        }) != MarkupTree::kNone;
    }

    static PageReading readTree(const MarkupTree& tree) {
        PageReading reading;
        reading.verdict = Verdict::Page;
        const Node list =
            tree.findElement(0, tree.size(), [&](Node n) { return isResultList(tree, n); });
        std::size_t items = 0;
        if (list != MarkupTree::kNone) {
            for (Node item : tree.outermost(list, [&](Node n) {
                     return tree.name(n) == "li" && tree.hasClass(n, "b_algo");
                 })) {
                ++items;
                readItem(tree, item, reading);
            }
        }
        reading.nextPage = hasNextLink(tree);
        reading.noResult = items == 0;
        reading.lastPage = list != MarkupTree::kNone && !reading.nextPage;
        return reading;
    }

    // One li.b_algo: the title link is the <a> of div.b_algoheader with the <h2> in it
    // (2022), or the <a> in the item's <h2> (before); the display line is its <cite>.
    static void readItem(const MarkupTree& tree, Node item, PageReading& reading) {
        if (reading.rows.size() >= harvest::kMaxMarkupResults)
            return;  // a real page lists ten
        const auto hasHref = [&](Node n) {
            return tree.name(n) == "a" && tree.attribute(n, "href").has_value();
        };
        Node link = MarkupTree::kNone;
        Node title = MarkupTree::kNone;
        const Node header = tree.findInside(item, [&](Node n) {
            return tree.name(n) == "div" && tree.hasClass(n, "b_algoheader");
        });
        if (header != MarkupTree::kNone) {
            link = tree.findInside(header, hasHref);
            if (link != MarkupTree::kNone)
                title = tree.findInside(link, [&](Node n) { return tree.name(n) == "h2"; });
        } else {
            const Node h2 = tree.findInside(item, [&](Node n) { return tree.name(n) == "h2"; });
            if (h2 != MarkupTree::kNone)
                link = tree.findInside(h2, hasHref);
        }
        if (link == MarkupTree::kNone)
            return;
        if (title == MarkupTree::kNone)
            title = link;
        const std::string_view href = trimmed(*tree.attribute(link, "href"));
        std::optional<std::string> url;
        if (isAbsoluteWebAddress(href))
            url = std::string(href);
        const Node cite = tree.findInside(item, [&](Node n) { return tree.name(n) == "cite"; });
        const std::string displayHost =
            cite == MarkupTree::kNone ? std::string() : displayLineHost(tree.text(cite));
        std::optional<Row> row = makeRow(url, displayHost, tree.text(title));
        // Bing's own pages (a redirect through bing.com) are not the result's site.
        if (row && !isUnderDomain(row->host, "bing.com"))
            reading.rows.push_back(std::move(*row));
    }
};

}  // namespace

const PageSource& bingSource() {
    static const BingSource source;
    return source;
}

}  // namespace sh::engines
