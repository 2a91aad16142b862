/*
 * Builds Shenma's mobile search requests and reads their replies. read lets statusVerdict settle
 * the status first, treats a blank body as a failed page and a captcha JSON body as a block, then
 * converts the page to UTF-8 and walks it with Reader. Reader follows open elements by depth: the
 * first #results, the ads inside it, one c-container at a time and the pager link. It gathers each
 * container's title text, display line and link addresses, and turns the container into a Row when
 * its element closes. read then sets nextPage, noResult and lastPage from the reader's flags.
 */
#include "engines/shenma.h"

#include <vector>

#include "engines/markup_tools.h"
#include "engines/source_tools.h"
#include "harvest/current_markup.h"
#include "harvest/html_sax.h"
#include "text/codepage.h"

namespace sh::engines {

namespace {

using harvest::hasClassToken;

constexpr const char* kAgent =
    "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1";

// Hosts that isUnderDomain places under sm.cn, and the sm-tc.cn transcoder hosts. finish skips any
// address on these and tries the next candidate instead.
bool isShenmaHost(std::string_view host) {
    return isUnderDomain(host, "sm.cn") || host.ends_with(".sm-tc.cn") || host == "sm-tc.cn";
}

// A class token beginning cpc- or cpc_ marks an ad. Outside a container it makes every container
// opened inside it a card; inside a container it makes that container a card.
bool isAd(std::string_view classes) {
    return hasClassPrefix(classes, "cpc-") || hasClassPrefix(classes, "cpc_");
}

// A container is a result unless its data-sc names a card.
bool isResultKind(std::optional<std::string_view> dataSc) {
    if (!dataSc)
        return true;
    // A data-sc with no sc member read from it counts as a result, as does a missing data-sc.
    const std::optional<std::string> sc = harvest::dataLogMember(*dataSc, "sc");
    return !sc || *sc == "news_natural" || sc->starts_with("structure_web_");
}

// An open <a> inside a container: the depth it closes at and the two addresses it may carry.
struct Link {
    int depth = 0;
    std::optional<std::string> logAddress;
    std::optional<std::string> href;
};

// The one container being read. Each depth field is 0 while its element is not open, and the Seen
// flags keep only the first title and the first display line.
struct Container {
    int depth = 0;
    bool card = false;
    std::optional<std::string> scAddress;
    std::vector<Link> links;  // open links inside it
    int titleDepth = 0;       // .c-header-title while open
    bool titleSeen = false;
    std::optional<Link> titleLink;
    TextTail title;
    int displayDepth = 0;  // .c-e-source while open
    bool displaySeen = false;
    TextTail display;
};

class Reader : public MarkupVisitor {
public:
    std::vector<Row> rows;
    bool sawResults = false;
    bool sawNext = false;
    // Containers taken as results. An ad found inside one takes it back out, so 0 after the walk
    // means every container was a card.
    int resultContainers = 0;

    void start(std::string_view name, const MarkupAttributes& attributes, int depth) override {
        const std::string_view classes = attributes.get("class").value_or("");
        const std::string_view id = attributes.get("id").value_or("");
        // The pager link is checked before the container branch, so it is followed even while a
        // container is open.
        if (id == "pager" && name == "a" && m_pagerDepth == 0) {
            m_pagerDepth = depth;
            m_pagerText = {};
        }
        // Containers do not nest: while one is open every start goes to readInContainer, and an
        // inner c-container counts as plain content.
        if (m_container) {
            readInContainer(name, classes, attributes, depth);
            return;
        }
        // Only the first #results opens the results region; later ones are ignored while it stays
        // open.
        if (id == "results" && m_resultsDepth == 0) {
            m_resultsDepth = depth;
            sawResults = true;
            return;
        }
        if (m_resultsDepth == 0)
            return;
        if (isAd(classes))
            m_ads.push_back(depth);
        if (!hasClassToken(classes, "c-container"))
            return;
        m_container.emplace();
        Container& container = *m_container;
        container.depth = depth;
        const std::optional<std::string_view> dataSc = attributes.get("data-sc");
        // Any open ad around the container, a dl-container class or a card data-sc makes it a
        // card; cards never count in resultContainers.
        container.card =
            !m_ads.empty() || hasClassToken(classes, "dl-container") || !isResultKind(dataSc);
        if (!container.card) {
            ++resultContainers;
            if (dataSc)
                container.scAddress = harvest::dataLogMember(*dataSc, "u");
        }
    }

    void end(int depth) override {
        if (depth == m_pagerDepth) {
            m_pagerDepth = 0;
            if (m_pagerText.text().find("下一页") != std::string::npos)
                sawNext = true;
        }
        if (m_container) {
            Container& container = *m_container;
            if (depth == container.titleDepth)
                container.titleDepth = 0;
            if (depth == container.displayDepth)
                container.displayDepth = 0;
            // Links close innermost first, so only the back of the stack can end at this depth.
            if (!container.links.empty() && container.links.back().depth == depth)
                container.links.pop_back();
            if (depth != container.depth) {
                // Any element closing inside the display line marks a boundary in its text,
                // keeping separate elements' words apart.
                if (container.displayDepth != 0)
                    container.display.boundary();
                return;
            }
            // After the container closes, control falls through, so an element that is both ad and
            // container also pops its own ad entry.
            finish(container);
            m_container.reset();
        }
        if (!m_ads.empty() && m_ads.back() == depth)
            m_ads.pop_back();
        if (depth == m_resultsDepth)
            m_resultsDepth = 0;
    }

    void text(std::string_view utf8) override {
        if (m_pagerDepth != 0)
            m_pagerText.append(utf8);
        if (!m_container)
            return;
        if (m_container->titleDepth != 0)
            m_container->title.append(utf8);
        if (m_container->displayDepth != 0)
            m_container->display.append(utf8);
    }

    // Nothing after the pager below the results matters.
    bool done() const override {
        // Stops after kMaxMarkupResults rows, or once the next-page link has been seen and
        // #results has closed again.
        return rows.size() >= harvest::kMaxMarkupResults ||
               (sawNext && sawResults && m_resultsDepth == 0);
    }

private:
    void readInContainer(std::string_view name, std::string_view classes,
                         const MarkupAttributes& attributes, int depth) {
        Container& container = *m_container;
        if (container.card)
            return;
        // Example: three result containers counted 1, 2, 3; a cpc- ad inside the third brings the
        // count back to 2.
        if (isAd(classes)) {
            container.card = true;
            --resultContainers;
            return;
        }
        if (name == "a") {
            Link& link = container.links.emplace_back();
            link.depth = depth;
            if (auto log = attributes.get("data-log"))
                link.logAddress = harvest::dataLogMember(*log, "u");
            if (auto href = attributes.get("href"))
                link.href = std::string(*href);
            // A title without a link around it takes the first link inside it.
            if (container.titleDepth != 0 && !container.titleLink)
                container.titleLink = link;
        }
        // The title takes the innermost link open around it; without one, the start handler above
        // gives it the first link that opens inside the title.
        if (hasClassToken(classes, "c-header-title") && !container.titleSeen) {
            container.titleSeen = true;
            container.titleDepth = depth;
            if (!container.links.empty())
                container.titleLink = container.links.back();
        } else if (hasClassToken(classes, "c-e-source") && !container.displaySeen) {
            container.displaySeen = true;
            container.displayDepth = depth;
        } else if (container.displayDepth != 0) {
            // A new element opening inside the display line also marks a boundary.
            container.display.boundary();
        }
    }

    void finish(Container& container) {
        if (container.card)
            return;
        const std::string& title = container.title.text();
        std::vector<const std::optional<std::string>*> candidates;
        if (container.titleLink)
            candidates.push_back(&container.titleLink->logAddress);
        candidates.push_back(&container.scAddress);
        if (container.titleLink)
            candidates.push_back(&container.titleLink->href);
        for (const auto* candidate : candidates) {
            if (!*candidate)
                continue;
            std::optional<Row> row = makeRow(std::string(trimmed(**candidate)), {}, title);
            if (row && !isShenmaHost(row->host)) {
                rows.push_back(std::move(*row));
                return;
            }
        }
        // With no usable address, the host at the start of the display line is listed; when that
        // also gives no row outside Shenma's hosts, the container lists nothing.
        std::optional<Row> row =
            makeRow(std::nullopt, leadingDisplayHost(container.display.text()), title);
        if (row && !isShenmaHost(row->host))
            rows.push_back(std::move(*row));
    }

    int m_resultsDepth = 0;
    std::optional<Container> m_container;
    std::vector<int> m_ads;  // open ads inside #results, outside a container
    int m_pagerDepth = 0;
    TextTail m_pagerText;
};

// True when the first byte that is not space, tab, CR or LF is c; false for an empty or all-blank
// body.
bool trimmedStartsWith(std::string_view body, char c) {
    for (char b : body) {
        if (b == ' ' || b == '\t' || b == '\r' || b == '\n')
            continue;
        return b == c;
    }
    return false;
}

// {"action":"captcha", …} in any member order and spacing: the service's verification
// answer to a client it has blocked.
bool isCaptchaReply(std::string_view body) {
    // Only a body that opens like a JSON object is searched, so markup that merely mentions an
    // action member is not taken for a block.
    if (!trimmedStartsWith(body, '{'))
        return false;
    const std::optional<std::string> action = harvest::dataLogMember(body, "action");
    return action && *action == "captcha";
}

class ShenmaSource final : public PageSource {
public:
    Engine engine() const override { return Engine::Shenma; }

    PageRequest request(const Text& keyword, int page,
                        const std::optional<std::string>& hostOverride) const override {
        std::string query = "/s?q=" + percentEncode(sh::text::gbkToUtf8(keyword).bytes(), false) +
                            "&from=smor&safe=1";
        // Page 1 sends no pg; page 3 adds &pg=3. A page below 1 also omits it.
        if (page > 1)
            query += "&pg=" + std::to_string(page);
        PageRequest request;
        request.address = addressOn("m.sm.cn", query, hostOverride);
        request.headers = {kAgent, "Accept-Language: zh-CN,zh;q=0.9"};
        return request;
    }

    PageReading read(const Reply& reply) const override {
        // Status and wholeness are settled before the body is looked at.
        if (std::optional<PageReading> verdict = statusVerdict(reply))
            return std::move(*verdict);
        // A default PageReading has the Failed verdict.
        if (isBlank(reply.body))
            return PageReading{};
        if (isCaptchaReply(reply.body))
            return blockedReading(Block::VerificationPage);

        std::string converted;
        // page may view converted, so converted is declared first and lives until read returns.
        const std::string_view page = pageAsUtf8(reply.contentType, reply.body, converted);
        Reader reader;
        walkMarkup(page, reader);
        // Either #results or a pager link is enough to call the page Shenma's result page.
        const bool recognised = reader.sawResults || reader.sawNext;
        PageReading reading;
        reading.verdict = Verdict::Page;
        reading.rows = std::move(reader.rows);
        reading.nextPage = reader.sawNext;
        // noResult needs the results region and no result container in it; a page whose results
        // were all dropped by host still has noResult false.
        reading.noResult = reader.sawResults && reader.resultContainers == 0;
        reading.lastPage = recognised && !reader.sawNext;
        return reading;
    }
};

}  // namespace

const PageSource& shenmaSource() {
    // Built once, on the first call, and shared by every caller.
    static const ShenmaSource source;
    return source;
}

}  // namespace sh::engines
