/*
 * Fetches search result pages and turns them into result-list rows. A reply is classified by
 * judgeReply as a page, a block or a failure. A page goes through readPage, which runs the pattern
 * matcher over its GBK form and falls back to the current-markup reader only when the pattern
 * matched nothing. listReading then passes each result through appendResult. harvestKeyword drives
 * pages 1..N on the window, keeping one matcher, seen set and exclusion list for the whole run,
 * and stops at the first block or once the pump is closing; fetchResultPage is the variant with
 * explicit settings that touches no list.
 */
#include "harvest/harvest_run.h"

#include "harvest/current_markup.h"
#include "harvest/result_extraction.h"
#include "harvest/services.h"
#include "harvest/verification_page.h"
#include "text/codepage.h"
#include "text/event_pump.h"
#include "text/primitives.h"
#include "web/web_request.h"

namespace sh::harvest {

using namespace sh::text;

// The offset is multiplied as a double, so a large page number cannot overflow int32: page 3 gives
// toText(30.0), that is "pn=30".
Text searchAddress(const Text& keyword, std::int32_t page) {
    // The path carries a fixed session token twice; the service expects it as it stands.
    return concatText(
        "http://", searchHost(),
        "/ssid=0/from=0/bd_page_type=1/uid=0/baiduid=3B9D6E21A47C05F8E2D1B6A93C48F570/"
        "pu=sz%40224_220%2Cta%40middle____/baiduid=3B9D6E21A47C05F8E2D1B6A93C48F570/"
        "s?ref=www_colorful&lid=10920360957018508356&word=",
        urlEncode(keyword), "&pn=", toText(static_cast<double>(page) * 10),
        "&rn=10&tn=middle&prest=111041&st=111081&usm=0&sa=np");
}

bool isFailedReply(const Bytes& reply) {
    return reply.empty() || reply == sh::web::timeoutText();
}

// The redirect is tested before any status, so a redirect that also ended in 429 is reported as a
// redirect; 429 and 403 count only for a completed request, and anything else that did not succeed
// is Failed.
ReplyVerdict judgeReply(const sh::web::RequestDetails& request) {
    if (request.verificationRedirect)
        return {ReplyKind::Blocked, Block::VerificationRedirect};
    if (request.outcome == sh::web::RequestDetails::Outcome::Completed) {
        if (request.status == 429)
            return {ReplyKind::Blocked, Block::Http429};
        if (request.status == 403)
            return {ReplyKind::Blocked, Block::Http403};
    }
    if (request.succeeded())
        return {ReplyKind::Page, Block::None};
    return {ReplyKind::Failed, Block::None};
}

ReplyVerdict judgeReply(const sh::web::RequestDetails& request, std::string_view body) {
    ReplyVerdict verdict = judgeReply(request);
    // The redirect is renamed only when the request succeeded and its body is the verification
    // page; otherwise it stays VerificationRedirect.
    if (verdict.block == Block::VerificationRedirect && request.succeeded() &&
        isVerificationPage(body))
        verdict.block = Block::VerificationPage;
    return verdict;
}

PageReading readPage(Text utf8Page, PatternMatcher& matcher) {
    PageReading reading;
    // The GBK copy is made first, because the UTF-8 text may be released on the next line.
    Text gbkPage = utf8ToGbk(utf8Page);
    if (utf8Page.size() > kKeptUtf8PageBytes)
        release(utf8Page);
    reading.results = patternResults(std::move(gbkPage), matcher);
    reading.linesGivenUp = matcher.linesGivenUp();
    reading.resultsCut = matcher.matchesCut();
    // Any match at all skips the markup reader, even if the matches yielded no usable result.
    if (matcher.matchCount() > 0)
        return reading;
    if (utf8Page.empty()) {
        Text gbkAgain = matcher.takeSubject();
        utf8Page = gbkToUtf8(gbkAgain);
    }
    MarkupReading markup = readCurrentMarkupPage(utf8Page.view());
    reading.results = std::move(markup.results);
    // Either reader stopping at its bound marks the page as cut.
    reading.resultsCut = reading.resultsCut || markup.cut;
    reading.currentMarkup = markup.currentMarkup;
    // A page outside the current markup never counts as the last page, even though it has no
    // next-page link.
    reading.lastPage = markup.currentMarkup && !markup.nextPageLink;
    // A page that lists results is never taken for a block, whatever its scripts hold.
    reading.verificationPage = reading.results.empty() && isVerificationPage(utf8Page.view());
    // A verification page is reported as a block, not as the end of the results.
    if (reading.verificationPage)
        reading.lastPage = false;
    return reading;
}

FetchedPage fetchResultPage(const Text& keyword, std::int32_t page, PatternMatcher& matcher,
                            const ServiceSettings& settings) {
    FetchedPage fetched;
    Bytes reply = requestService(searchAddress(keyword, page), settings, &fetched.request);
    fetched.verdict = judgeReply(fetched.request, reply.view());
    // Blocked and failed replies return with an empty reading.
    if (fetched.verdict.kind != ReplyKind::Page)
        return fetched;
    // The reply's buffer becomes the page: a large body is never held twice.
    fetched.reading = readPage(Text(std::move(reply.bytes())), matcher);
    if (fetched.reading.verificationPage)
        fetched.verdict = {ReplyKind::Blocked, Block::VerificationPage};
    return fetched;
}

namespace {

// Lists a reading's results; the outcome of the page without its request.
PageOutcome listReading(const PageReading& reading, SeenSet& seen, const ExclusionList& exclusions,
                        ResultList& list) {
    PageOutcome outcome;
    // Rows are counted as the growth of the list, so results dropped as repeats or exclusions add
    // nothing.
    const int before = list.rowCount();
    for (const PageResult& result : reading.results)
        appendResult(result.site, result.title, seen, exclusions, list);
    outcome.rows = list.rowCount() - before;
    outcome.linesGivenUp = reading.linesGivenUp;
    outcome.resultsCut = reading.resultsCut;
    outcome.currentMarkup = reading.currentMarkup;
    if (reading.verificationPage)
        outcome.block = Block::VerificationPage;
    return outcome;
}

}  // namespace

PageOutcome readResultPage(Text utf8Page, PatternMatcher& matcher, SeenSet& seen,
                           const ExclusionList& exclusions, ResultList& list) {
    return listReading(readPage(std::move(utf8Page), matcher), seen, exclusions, list);
}

PageOutcome harvestPage(const Text& keyword, std::int32_t page, PatternMatcher& matcher,
                        SeenSet& seen, const ExclusionList& exclusions, ResultList& list) {
    sh::web::RequestDetails request;
    Bytes reply = requestService(searchAddress(keyword, page), &request);
    const ReplyVerdict verdict = judgeReply(request);
    PageOutcome outcome;
    // Once the pump is closing, the reply is dropped unread and the outcome carries only its
    // verdict and request.
    if (verdict.kind == ReplyKind::Page && !currentPump().isClosing()) {
        // The reply's buffer becomes the page: a large body is never held twice.
        outcome = listReading(readPage(Text(std::move(reply.bytes())), matcher), seen, exclusions,
                              list);
    }
    // These are set from the verdict whether or not the page was read; a Blocked verdict replaces
    // the VerificationPage block that listReading may have set.
    outcome.failed = verdict.kind == ReplyKind::Failed;
    if (verdict.kind == ReplyKind::Blocked)
        outcome.block = verdict.block;
    outcome.request = std::move(request);
    return outcome;
}

Text blockedRunMessage(Block block, std::int32_t page, std::int32_t pages) {
    // Verification blocks have no status, so the message names the verification instead.
    const char* status = block == Block::Http429 ? "429" : block == Block::Http403 ? "403" : nullptr;
    const Text why = status ? concatText(gbk("搜索服务拒绝了请求（HTTP "), status, gbk("），采集在第"))
                            : gbk("搜索服务要求进行安全验证，采集在第");
    return concatText(why, toText(page), gbk("页停止（共"), toText(pages),
                      gbk("页）。\n已采集的网址仍在列表中，可以照常保存。\n"
                          "请过一段时间再搜索，或者更换网络后再试。"));
}

void onSearchClicked(Window& window) {
    showPromotionPage(window, EditBox::编辑框4);
    window.resultList().deleteAllRows();
    const std::int32_t pages = toInteger(toNumber(window.editText(EditBox::编辑框3)));
    const Text keyword = window.editText(EditBox::编辑框1);
    harvestKeyword(window, keyword, pages);
}

void harvestKeyword(Window& window, const Text& keyword, std::int32_t pages) {
    window.setButtonDisabled(Button::按钮1, true);

    PatternMatcher matcher;
    SeenSet seen;
    const ExclusionList exclusions = loadExclusionList();

    EventPump& pump = currentPump();
    std::int32_t blockedAt = 0;
    Block block = Block::None;
    // With pages < 1 the loop never runs, and 按钮1 is simply restored.
    for (std::int32_t i = 1; i <= pages; ++i) {
        // Once the window is closing, nothing more is fetched and no control is touched.
        if (pump.isClosing())
            return;
        window.setButtonText(Button::按钮1, concatText(toText(i), "/", toText(pages)));
        // Every further request would only deepen a block.
        block = harvestPage(keyword, i, matcher, seen, exclusions, window.resultList()).block;
        if (block != Block::None) {
            blockedAt = i;
            break;
        }
    }
    if (pump.isClosing())
        return;

    window.setButtonText(Button::按钮1, gbk("搜索"));
    window.setButtonDisabled(Button::按钮1, false);
    // blockedAt stays 0 unless a block ended the loop, because pages start at 1.
    if (blockedAt > 0)
        window.messageBox(blockedRunMessage(block, blockedAt, pages), gbk("信息"));
}

}  // namespace sh::harvest
