#include "cli/suggest_command.h"

#include <ostream>

#include "cli/batch_input.h"
#include "cli/keyword_input.h"
#include "cli/output_sink.h"
#include "cli/reporter.h"
#include "harvest/harvest_run.h"
#include "harvest/services.h"
#include "harvest/suggestions.h"
#include "harvest/verification_page.h"
#include "text/codepage.h"
#include "text/primitives.h"

namespace sh::cli {

int runSuggest(const Options& options, std::ostream& out, std::ostream& err) {
    Reporter report(err);
    bool lossy = false;
    const Text keyword = keywordFromArgument(options.keywords.front(), &lossy);
    if (lossy)
        report.warning("the keyword holds characters that GBK lacks; they are sent as '?'");
    const Text address = sh::harvest::suggestionAddress(keyword);
    if (std::string why = overlongRequestProblem(keyword, address); !why.empty()) {
        report.error(why);
        return kExitUsage;
    }

    sh::web::RequestDetails request;
    const sh::text::Bytes reply = sh::harvest::requestService(address, serviceSettings(options), &request);
    const std::string host = sh::harvest::suggestHost().bytes();
    sh::harvest::ReplyVerdict verdict = sh::harvest::judgeReply(request);
    const Text replyText = sh::text::toText(reply);
    const sh::text::TextList items = sh::harvest::suggestionItems(replyText);
    if (verdict.kind == sh::harvest::ReplyKind::Page && items.empty() &&
        sh::harvest::isVerificationPage(replyText.view()))
        verdict = {sh::harvest::ReplyKind::Blocked, sh::harvest::Block::VerificationPage};
    if (verdict.kind == sh::harvest::ReplyKind::Blocked) {
        report.error(host + " answered with " + blockName(verdict.block) +
                     " (a block). Wait a while or change network before asking again.");
        return kExitBlocked;
    }
    if (verdict.kind == sh::harvest::ReplyKind::Failed) {
        report.error("nothing could be fetched: the request to " + host + " failed: " +
                     failureCause(request));
        return kExitFailure;
    }

    const bool gbkOut = options.encoding == Encoding::Gbk;
    std::string text;
    for (const Text& item : items) {
        std::string line = gbkOut ? item.bytes() : sh::text::utf8(item);
        // One suggestion per line, whatever the reply holds.
        for (char& c : line) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        text += line + '\n';
    }
    if (!writeAll(out, text)) {
        report.error("cannot write to standard output");
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace sh::cli
