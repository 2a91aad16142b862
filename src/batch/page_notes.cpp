/*
 * Turns what became of a request, and the reading of its page, into short English phrases.
 * failureCause picks a phrase by outcome and appends libcurl's error text in parentheses when
 * there is one. pageNotes puts that phrase before the reader's own notes. The two blockName
 * overloads name a block, and the harvest's blocks are mapped onto the engines' wording.
 */
#include "batch/page_notes.h"

#include "web/http_exchange.h"

namespace sh::batch {

namespace {

using Outcome = sh::web::RequestDetails::Outcome;

std::string mebibytes(std::size_t bytes) {
    // Whole mebibytes, rounded down: 5,500,000 bytes shifts to 5 and reads "5 MiB".
    return std::to_string(bytes >> 20) + " MiB";
}

std::string withCause(std::string what, const std::string& error) {
    // An empty error leaves the phrase bare, "could not connect" rather than "could not connect
    // ()".
    return error.empty() ? what : what + " (" + error + ")";
}

}  // namespace

std::string failureCause(const sh::web::RequestDetails& request) {
    switch (request.outcome) {
        case Outcome::Completed:
            // A body cut at the cap is named before the status is looked at, so even a 200 reply
            // whose body was dropped gets a cause.
            if (request.bodyCut)
                return "the reply passed the " + mebibytes(sh::web::kMaxBodyBytes) +
                       " cap and was dropped";
            return request.succeeded() ? std::string()
                                       : "HTTP " + std::to_string(request.status);
        case Outcome::TimedOut:
            return "no reply within the time limit";
        case Outcome::CutOff:
            return withCause("the reply was cut off", request.error);
        case Outcome::ConnectFailed:
            // The most specific proxy case is checked first; proxyFailed alone only changes the
            // wording of the plain connect failure.
            if (request.proxyCouldNotReachServer)
                return withCause("the proxy could not reach the server: its name may not "
                                 "resolve, or the proxy may be at fault",
                                 request.error);
            return withCause(request.proxyFailed ? "could not connect through the proxy"
                                                 : "could not connect",
                             request.error);
        case Outcome::HeadersTooLarge:
            return withCause("the reply's headers passed the size libcurl accepts (300 KiB in "
                             "all, 100 KiB a line), so its body was not read",
                             request.error);
        case Outcome::RequestTooLarge:
        case Outcome::NotSent:
            return withCause("the request could not be sent", request.error);
        case Outcome::TransferFailed:
            return withCause("the transfer failed", request.error);
    }
    // Reached only for a value outside the listed outcomes.
    return "the request failed";
}

std::vector<std::string> pageNotes(const sh::web::RequestDetails& request,
                                   const sh::engines::PageReading& reading) {
    std::vector<std::string> notes;
    // Only a failed verdict adds the request's cause, and that cause always comes before the
    // reader's notes.
    if (reading.verdict == sh::engines::Verdict::Failed)
        notes.push_back(failureCause(request));
    notes.insert(notes.end(), reading.notes.begin(), reading.notes.end());
    return notes;
}

std::string blockName(sh::engines::Block block) {
    using sh::engines::Block;
    switch (block) {
        case Block::VerificationPage:
            return "its verification page";
        case Block::VerificationRedirect:
            return "a redirect to its verification page";
        case Block::EmptyReply:
            return "an empty reply";
        case Block::Http429:
            return "HTTP 429";
        case Block::Http403:
            return "HTTP 403";
        case Block::None:
            break;
    }
    return "a block";
}

std::string blockName(sh::harvest::Block block) {
    using sh::harvest::Block;
    switch (block) {
        case Block::VerificationPage:
            return blockName(sh::engines::Block::VerificationPage);
        case Block::VerificationRedirect:
            return blockName(sh::engines::Block::VerificationRedirect);
        case Block::Http429:
            return blockName(sh::engines::Block::Http429);
        case Block::Http403:
            return blockName(sh::engines::Block::Http403);
        case Block::None:
            break;
    }
    // None, or any block this overload does not list, falls through to the engines' generic "a
    // block".
    return blockName(sh::engines::Block::None);
}

}  // namespace sh::batch
