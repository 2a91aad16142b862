// The stand-in playing Sogou, 360, Shenma and Bing over loopback. The 360 and Shenma
// pages of all four are read with the program's own page sources, and the Sogou and Bing
// pages are also checked for the shape their readers look for (the markup guide's
// selectors), walked with libxml2.

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engines/bing.h"
#include "engines/markup_tools.h"
#include "engines/shenma.h"
#include "engines/so360.h"
#include "engines/sogou.h"
#include "engines/source_tools.h"
#include "harvest/current_markup.h"
#include "harvest/html_sax.h"
#include "standin/engine_pages.h"
#include "standin/standin_server.h"
#include "text/codepage.h"

namespace sh::standin {
namespace {

using namespace std::chrono_literals;
using engines::PageReading;
using engines::PageSource;

// Holds a space and non-ASCII characters, so every address built from it exercises
// percent-encoding and the space-to-'+' form.
const std::string kKeyword = "北京 公司";

class EngineServerTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test gets a fresh server on an ephemeral
    // port, with no rules, failures or log left from another.
    void SetUp() override { ASSERT_TRUE(m_server.start()); }

    httplib::Result get(const std::string& target) const {
        httplib::Client c("127.0.0.1", m_server.port());
        // URL encoding is off because every target passed in is already percent-encoded.
        // Keep-alive is off so each call opens its own connection, and a Drop or CutOff cannot
        // spoil the next request. The 10 s read timeout bounds a reply that never finishes.
        c.set_url_encode(false);
        c.set_keep_alive(false);
        c.set_read_timeout(10s);
        return c.Get(target);
    }

    // Asks what `source` asks for page `page`, pointed at the stand-in, and reads the reply.
    PageReading readThrough(const PageSource& source, int page) const {
        const std::string address =
            source.request(sh::text::gbk(kKeyword), page, m_server.hostPort()).address;
        const std::string prefix = "http://" + m_server.hostPort();
        EXPECT_TRUE(address.starts_with(prefix)) << address;
        // Each body is stored in a heap string owned by the fixture. Its address stays fixed when
        // the vector grows and it lives until the fixture goes, so the reading can still refer to
        // it after this call returns.
        m_body.push_back(std::make_unique<std::string>());
        engines::Reply reply;
        // When the client gets no result, as with Drop, `reply` keeps its defaults and an empty
        // body. APageMadeToFailReadsAsFailed relies on the source reading that as Failed.
        if (auto res = get(address.substr(prefix.size()))) {
            *m_body.back() = res->body;
            reply.status = res->status;
            reply.whole = true;
            reply.contentType = res->get_header_value("Content-Type");
            // A Location header is recorded as the only redirect and not followed, so the source
            // itself sees the refusal's 302.
            if (res->has_header("Location"))
                reply.redirects.push_back(res->get_header_value("Location"));
        }
        reply.body = *m_body.back();
        return source.read(reply);
    }

    StandinServer m_server;
    mutable std::vector<std::unique_ptr<std::string>> m_body;
};

// "site|title" of what a reader should list, the title cut as a listed title is.
std::vector<std::string> expectedRows(SearchEngine engine, int page) {
    // Only results with a site should give a row. The title goes through markupTitle, the same cut
    // a reader applies, and is compared in UTF-8.
    std::vector<std::string> rows;
    for (const EngineResult& result : engineResultsFor(engine, kKeyword, page))
        if (!result.site.empty())
            rows.push_back(result.site + "|" + sh::text::utf8(harvest::markupTitle(result.title)));
    return rows;
}

std::vector<std::string> rowsOf(const PageReading& reading) {
    std::vector<std::string> rows;
    for (const engines::Row& row : reading.rows)
        rows.push_back(row.site.bytes() + "|" + sh::text::utf8(row.title));
    return rows;
}

TEST_F(EngineServerTest, ServesEachServicesPagesAtItsOwnAddress) {
    for (SearchEngine engine : kSearchEngines) {
        SCOPED_TRACE(engineName(engine));
        m_server.clearRequests();
        // Page 2 with no last page set must be byte for byte enginePage's default. The log must
        // show exactly one request, tagged with the service, page 2, the decoded keyword, kind
        // Other and status 200.
        const auto res = get(engineTargetFor(engine, kKeyword, 2));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, enginePage(engine, kKeyword, 2));
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
        const auto log = m_server.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].engine, engine);
        EXPECT_EQ(log[0].page, 2);
        EXPECT_EQ(log[0].wordDecoded, kKeyword);
        EXPECT_EQ(log[0].kind, ServiceKind::Other);
        EXPECT_EQ(log[0].status, 200);
    }
    // Baidu's search is still where it was.
    const auto baidu = get(searchTarget("%E5%8C%97%E4%BA%AC", 10));
    ASSERT_TRUE(baidu);
    EXPECT_EQ(baidu->status, 200);
}

TEST_F(EngineServerTest, EachSourceReadsItsPagesAsPlanned) {
    const struct {
        const PageSource& source;
        SearchEngine engine;
    } cases[] = {{engines::sogouSource(), SearchEngine::Sogou},
                 {engines::so360Source(), SearchEngine::So360},
                 {engines::shenmaSource(), SearchEngine::Shenma},
                 {engines::bingSource(), SearchEngine::Bing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(engineName(c.engine));
        // With the last page set to 3: pages 1 and 2 have a next page, page 3 lists rows but is
        // the last, and page 4 has no rows and reads as nothing found.
        m_server.setEngineLastPage(c.engine, 3);
        for (int page = 1; page <= 2; ++page) {
            const PageReading reading = readThrough(c.source, page);
            EXPECT_EQ(reading.verdict, engines::Verdict::Page);
            EXPECT_EQ(rowsOf(reading), expectedRows(c.engine, page));
            EXPECT_TRUE(reading.nextPage);
            EXPECT_FALSE(reading.lastPage);
        }
        const PageReading last = readThrough(c.source, 3);
        EXPECT_EQ(rowsOf(last), expectedRows(c.engine, 3));
        EXPECT_FALSE(last.nextPage);
        EXPECT_TRUE(last.lastPage);
        const PageReading past = readThrough(c.source, 4);
        EXPECT_TRUE(past.rows.empty());
        EXPECT_TRUE(past.noResult);
        EXPECT_TRUE(past.lastPage);
        // Each request carried the keyword and page the stand-in read back.
        const auto log = m_server.requests();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().engine, c.engine);
        EXPECT_EQ(log.back().wordDecoded, kKeyword);
        EXPECT_EQ(log.back().page, 4);
    }
}

// A page of a service made to fail is a failed page to its source; the next page is not.
TEST_F(EngineServerTest, APageMadeToFailReadsAsFailed) {
    const struct {
        const PageSource& source;
        SearchEngine engine;
        Failure failure;
    } cases[] = {
        {engines::so360Source(), SearchEngine::So360, Failure::Status500},
        {engines::so360Source(), SearchEngine::So360, Failure::CutOff},
        {engines::shenmaSource(), SearchEngine::Shenma, Failure::Status503},
        {engines::shenmaSource(), SearchEngine::Shenma, Failure::Drop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(engineName(c.engine) + std::string(" ") +
                     std::to_string(static_cast<int>(c.failure)));
        // Only page 2 is made to fail: page 3 of the same service still reads as a page, and
        // Failure::None brings page 2 back.
        m_server.setEnginePageFailure(c.engine, 2, c.failure);
        EXPECT_EQ(readThrough(c.source, 2).verdict, engines::Verdict::Failed);
        EXPECT_EQ(readThrough(c.source, 3).verdict, engines::Verdict::Page);
        m_server.setEnginePageFailure(c.engine, 2, Failure::None);
        EXPECT_EQ(readThrough(c.source, 2).verdict, engines::Verdict::Page);
    }
}

// ---- A small tree of the page, for the selectors of the readers not on this branch ------

struct Node {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // its own text and its descendants'
    Node* parent = nullptr;
    std::vector<Node*> children;

    // An absent attribute and an empty one both give "", so callers cannot tell the two apart.
    std::string attribute(const std::string& key) const {
        auto it = attributes.find(key);
        return it == attributes.end() ? std::string() : it->second;
    }
    bool hasClass(std::string_view token) const {
        return harvest::hasClassToken(attribute("class"), token);
    }
    // Walks parents only, so a node is never inside itself. Callers rely on that to skip the block
    // they search within.
    bool inside(const Node* ancestor) const {
        for (const Node* n = parent; n; n = n->parent)
            if (n == ancestor)
                return true;
        return false;
    }
};

// A parent/child tree built from walkMarkup's start, end and text events. Nodes live in a deque
// because push_back on a deque keeps earlier elements where they are, so the raw parent and child
// pointers stay valid as the tree grows.
class Tree : public engines::MarkupVisitor {
public:
    explicit Tree(const std::string& html) {
        // The "#root" node makes m_open always non-null and gives top-level elements a parent.
        m_nodes.push_back(Node{"#root", {}, {}, nullptr, {}});
        m_open = &m_nodes.back();
        engines::walkMarkup(html, *this);
    }
    void start(std::string_view name, const engines::MarkupAttributes& attributes, int) override {
        Node node{std::string(name), {}, {}, m_open, {}};
        // Attributes come as alternating name and value pointers, ending at a null name. A null
        // value is stored as an empty string.
        for (const unsigned char* const* a = attributes.list; a && a[0]; a += 2)
            node.attributes.emplace(reinterpret_cast<const char*>(a[0]),
                                    a[1] ? reinterpret_cast<const char*>(a[1]) : "");
        m_nodes.push_back(std::move(node));
        m_open->children.push_back(&m_nodes.back());
        m_open = &m_nodes.back();
    }
    void end(int) override {
        // An end event while at the root leaves m_open on the root instead of going to null.
        if (m_open->parent)
            m_open = m_open->parent;
    }
    void text(std::string_view utf8) override {
        // Text is appended to the open node and every ancestor up to the root, so a node's `text`
        // holds its descendants' text in document order.
        for (Node* n = m_open; n; n = n->parent) n->text += utf8;
    }
    template <class Predicate>
    std::vector<const Node*> all(Predicate predicate) const {
        std::vector<const Node*> found;
        for (const Node& node : m_nodes)
            if (predicate(node))
                found.push_back(&node);
        return found;
    }

private:
    std::deque<Node> m_nodes;
    Node* m_open = nullptr;
};

// White space folded as a listed title's is (a no-break space is white space).
std::string folded(std::string text) {
    // The no-break space is two bytes in UTF-8, so it is replaced first, before the byte-wise
    // pass. Runs of white space then shrink to one space, and leading and trailing runs are
    // dropped: "  a\xC2\xA0 b " becomes "a b".
    for (std::size_t at; (at = text.find("\xC2\xA0")) != std::string::npos;)
        text.replace(at, 2, " ");
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// What the guide's selectors take from a page: "url|title" of each organic result.
using Listed = std::vector<std::string>;

// Unlike expectedRows, this pairs the planned url with the raw title, because the selector readers
// below take the href or data-url and fold the link text.
Listed plannedUrls(SearchEngine engine, int page) {
    Listed listed;
    for (const EngineResult& result : engineResultsFor(engine, kKeyword, page))
        if (!result.site.empty())
            listed.push_back(result.url + "|" + result.title);
    return listed;
}

// Sogou: the outermost div.vrwrap in div.results; its card number is the first
// sogou_vr_<number>_ id in it (not 3…: a card); a title link (first a in its h3) and a
// display line (cite or div.citeurl); the address in div.r-sech's data-url; Sogou's own
// sites left out. Ads in #promotion_adv_container, outside div.results.
Listed sogouListed(const Tree& tree) {
    // More than one div.results fails the test, and the page then lists nothing.
    const auto results = tree.all([](const Node& n) { return n.hasClass("results"); });
    EXPECT_LE(results.size(), 1u);
    Listed listed;
    if (results.size() != 1)
        return listed;
    const Node* list = results[0];
    for (const Node* block : tree.all([&](const Node& n) {
             return n.name == "div" && n.hasClass("vrwrap") && n.inside(list);
         })) {
        // Only div.vrwrap blocks that are direct children of the results list count; one nested
        // inside another block is skipped, as the outermost one already stands for it.
        if (block->parent != list)
            continue;
        const auto within = [&](auto predicate) {
            return tree.all([&](const Node& n) { return n.inside(block) && predicate(n); });
        };
        std::string number;
        auto ids = within([](const Node& n) { return n.attribute("id").starts_with("sogou_vr_"); });
        // The block's own id is checked before any inside it. substr(9) drops "sogou_vr_", and the
        // number ends at the next '_'. Traced: an id "sogou_vr_30000000_0" gives "30000000", which
        // starts with '3' and is kept. A block with no such id has an empty number and is kept as
        // well.
        if (block->attribute("id").starts_with("sogou_vr_"))
            ids.insert(ids.begin(), block);
        if (!ids.empty()) {
            number = ids[0]->attribute("id").substr(9);
            number = number.substr(0, number.find('_'));
        }
        if (!number.empty() && number[0] != '3')
            continue;
        const auto links = within([](const Node& n) {
            return n.name == "a" && n.parent && n.parent->name == "h3" &&
                   n.attributes.count("href");
        });
        const auto lines = within([](const Node& n) {
            return n.name == "cite" || (n.name == "div" && n.hasClass("citeurl"));
        });
        const auto sech = within([](const Node& n) { return n.hasClass("r-sech"); });
        // A block must have a title link, a display line and an r-sech element, or it is not
        // listed.
        if (links.empty() || lines.empty() || sech.empty())
            continue;
        const std::string url = sech[0]->attribute("data-url");
        const std::string host = engines::hostOfSite(harvest::siteOfAddress(url));
        // A result whose data-url host is sogou.com or one of its subdomains is left out, however
        // well-formed its block is.
        if (engines::isUnderDomain(host, "sogou.com"))
            continue;
        listed.push_back(url + "|" + folded(links[0]->text));
    }
    // No element inside the results list may have an href starting with /bill_cpc.
    EXPECT_EQ(tree.all([&](const Node& n) {
                      return n.attribute("href").starts_with("/bill_cpc") && n.inside(list);
                  })
                  .size(),
              0u);
    return listed;
}

// Bing: li.b_algo in ol#b_results; the title link div.b_algoheader > a, its h2 the title,
// div.b_attribution cite the display line; the url the direct href.
Listed bingListed(const Tree& tree) {
    Listed listed;
    // Only li.b_algo elements whose direct parent has id b_results count.
    for (const Node* item : tree.all([](const Node& n) {
             return n.name == "li" && n.hasClass("b_algo") && n.parent &&
                    n.parent->attribute("id") == "b_results";
         })) {
        // The title link is an <a> directly under an element with class b_algoheader. Both the h2
        // and the cite must sit inside that link, and exactly one of each is expected.
        const auto link = tree.all([&](const Node& n) {
            return n.name == "a" && n.parent && n.parent->hasClass("b_algoheader") &&
                   n.inside(item);
        });
        if (link.empty())
            continue;
        const auto h2 =
            tree.all([&](const Node& n) { return n.name == "h2" && n.inside(link[0]); });
        const auto cite = tree.all([&](const Node& n) {
            return n.name == "cite" && n.parent && n.parent->hasClass("b_attribution") &&
                   n.inside(link[0]);
        });
        EXPECT_EQ(h2.size(), 1u);
        EXPECT_EQ(cite.size(), 1u);
        if (h2.size() == 1)
            listed.push_back(link[0]->attribute("href") + "|" + folded(h2[0]->text));
    }
    return listed;
}

TEST_F(EngineServerTest, SogouAndBingPagesHaveTheShapeTheirReadersLookFor) {
    for (SearchEngine engine : {SearchEngine::Sogou, SearchEngine::Bing}) {
        SCOPED_TRACE(engineName(engine));
        // With the last page set to 2: page 1 has the one next-page link, page 2 lists its rows
        // but has none, and page 3 lists nothing.
        m_server.setEngineLastPage(engine, 2);
        for (int page = 1; page <= 3; ++page) {
            SCOPED_TRACE(page);
            const auto res = get(engineTargetFor(engine, kKeyword, page));
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200);
            const Tree tree(res->body);
            const Listed listed =
                engine == SearchEngine::Sogou ? sogouListed(tree) : bingListed(tree);
            EXPECT_EQ(listed, page <= 2 ? plannedUrls(engine, page) : Listed{});
            // The next-page link, in the form the service's own pages write it.
            const auto next = tree.all([&](const Node& n) {
                return n.name == "a" &&
                       (engine == SearchEngine::Sogou ? n.attribute("id") == "sogou_next"
                                                      : n.attribute("title") == "下一页");
            });
            ASSERT_EQ(next.size(), page == 1 ? 1u : 0u);
            if (page == 1) {
                const std::string href = next[0]->attribute("href");
                if (engine == SearchEngine::Sogou)
                    EXPECT_TRUE(
                        href.starts_with("?query=%E5%8C%97%E4%BA%AC+%E5%85%AC%E5%8F%B8&page=2"))
                        << href;
                else
                    EXPECT_TRUE(href.starts_with(
                        "/search?q=%E5%8C%97%E4%BA%AC+%E5%85%AC%E5%8F%B8&first=10"))
                        << href;
                // Sogou's next link is a bare query, so it is read back under "/web"; Bing's is a
                // full path. Both must read back as page 2.
                EXPECT_EQ(engineTarget(engine == SearchEngine::Sogou ? "/web" + href : href)->page,
                          2);
            }
        }
    }
}

// ---- Refusals ---------------------------------------------------------------------------

TEST_F(EngineServerTest, RefusesAClientAsEachServiceDoes) {
    const struct {
        const char* name;
        SearchEngine engine;
        EngineRefusal refusal;
        int status;
        const char* bodyHas;
    } cases[] = {
        {"sogou antispider", SearchEngine::Sogou, EngineRefusal::Verification, 302, "Found"},
        {"360 访问异常", SearchEngine::So360, EngineRefusal::Verification, 200, "访问异常"},
        {"360 empty", SearchEngine::So360, EngineRefusal::EmptyReply, 200, ""},
        {"shenma captcha", SearchEngine::Shenma, EngineRefusal::Verification, 200,
         "\"action\": \"captcha\""},
        {"bing has no page of its own", SearchEngine::Bing, EngineRefusal::Verification, 403, ""},
        {"bing 429", SearchEngine::Bing, EngineRefusal::Status429, 429, ""},
        {"sogou 403", SearchEngine::Sogou, EngineRefusal::Status403, 403, ""},
        {"360 429", SearchEngine::So360, EngineRefusal::Status429, 429, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // afterSearches 1 lets the first search through unchanged and refuses the second. With
        // Verification, Sogou redirects, 360 and Shenma answer 200 with a page of their own, and
        // Bing answers 403. An empty bodyHas always matches, so only the status is checked there.
        m_server.setEngineClientBlock(
            c.engine, StandinServer::ClientBlock{1, 60s, {}, ServiceKind::Search, c.refusal});
        const std::string target = engineTargetFor(c.engine, kKeyword, 1);
        const auto answered = get(target);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->status, 200);
        EXPECT_EQ(answered->body, enginePage(c.engine, kKeyword, 1));
        const auto refused = get(target);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, c.status);
        EXPECT_NE(refused->body.find(c.bodyHas), std::string::npos) << refused->body;
        if (c.refusal == EngineRefusal::EmptyReply) {
            EXPECT_TRUE(refused->body.empty());
        }
        // The rest of the stand-in goes on: another service and Baidu answer.
        const SearchEngine other =
            c.engine == SearchEngine::Bing ? SearchEngine::Sogou : SearchEngine::Bing;
        EXPECT_EQ(get(engineTargetFor(other, kKeyword, 1))->status, 200);
        EXPECT_EQ(get(searchTarget("a", 0))->status, 200);
        // Without X-Forwarded-For the client is named "direct", and exactly one search of this
        // service was refused.
        EXPECT_EQ(m_server.engineBlocksByClient(c.engine)["direct"], 1);
        m_server.setEngineClientBlock(c.engine, std::nullopt);
        EXPECT_EQ(get(target)->status, 200);
    }
}

// The antispider redirect leads to the antispider page, and the sources tell each
// service's refusal for what it is.
TEST_F(EngineServerTest, RefusalsReadAsBlocks) {
    // afterSearches 0 refuses the very first search. The antispider page is then fetched directly,
    // without its `from` value, to check the page the redirect leads to.
    m_server.setEngineClientBlock(SearchEngine::Sogou,
                                  StandinServer::ClientBlock{0, 60s, {}, ServiceKind::Search});
    const auto redirect = get(engineTargetFor(SearchEngine::Sogou, kKeyword, 1));
    ASSERT_TRUE(redirect);
    ASSERT_EQ(redirect->status, 302);
    // cpp-httplib's client hands the Location header over percent-decoded.
    const std::string location = redirect->get_header_value("Location");
    EXPECT_TRUE(location.starts_with("/antispider/?from=/web?query=")) << location;
    const auto antispider = get(location.substr(0, location.find('?')) + "?from=x");
    ASSERT_TRUE(antispider);
    EXPECT_EQ(antispider->status, 200);
    for (const char* marker :
         {"您的访问出错了", "id=\"seccodeForm\"", "/antispider/util/seccode.php"})
        EXPECT_NE(antispider->body.find(marker), std::string::npos) << marker;

    const struct {
        const PageSource& source;
        SearchEngine engine;
        EngineRefusal refusal;
        engines::Block block;
    } cases[] = {
        {engines::so360Source(), SearchEngine::So360, EngineRefusal::Verification,
         engines::Block::VerificationPage},
        {engines::so360Source(), SearchEngine::So360, EngineRefusal::EmptyReply,
         engines::Block::EmptyReply},
        {engines::so360Source(), SearchEngine::So360, EngineRefusal::Status403,
         engines::Block::Http403},
        {engines::shenmaSource(), SearchEngine::Shenma, EngineRefusal::Verification,
         engines::Block::VerificationPage},
        {engines::shenmaSource(), SearchEngine::Shenma, EngineRefusal::Status429,
         engines::Block::Http429},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(engineName(c.engine) + std::string(" ") +
                     std::to_string(static_cast<int>(c.block)));
        // Each refusal form must read as Blocked, with the matching kind of block; afterSearches 0
        // makes the first read the refused one.
        m_server.setEngineClientBlock(
            c.engine, StandinServer::ClientBlock{0, 60s, {}, ServiceKind::Search, c.refusal});
        const PageReading reading = readThrough(c.source, 1);
        EXPECT_EQ(reading.verdict, engines::Verdict::Blocked);
        EXPECT_EQ(reading.block, c.block);
    }
}

}  // namespace
}  // namespace sh::standin
