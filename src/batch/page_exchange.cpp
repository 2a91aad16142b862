/*
 * Builds the header block for one page request from the page source's lines and the route's
 * settings, and sends it through webRequest. It then turns the recorded request details and the
 * body into the Reply that a page source reads.
 */
#include "batch/page_exchange.h"

#include <string>

#include "engines/source_tools.h"
#include "web/web_request.h"

namespace sh::batch {

sh::text::Bytes sendPageRequest(const sh::engines::PageRequest& request,
                                const sh::harvest::ServiceSettings& settings,
                                sh::web::RequestDetails& details) {
    // The request routine takes the agent from a caller's "User-Agent:" line, and asks
    // libcurl to decode what a caller's "Accept-Encoding:" line names.
    std::string headers;
    if (settings.userAgent)
        headers += "User-Agent: " + settings.userAgent->bytes() + "\r\n";
    // A source's own agent line is dropped only when the route gives one, matched without regard
    // to case; every other line follows the route's agent in its own order.
    for (const std::string& line : request.headers) {
        if (settings.userAgent && sh::engines::startsWithFolded(line, "user-agent:"))
            continue;
        headers += line + "\r\n";
    }
    if (settings.compressed)
        headers += "Accept-Encoding: " + sh::web::decodableEncodings() + "\r\n";
    return sh::web::webRequest(sh::text::Text(request.address), {}, settings.proxy,
                               sh::text::Text(std::move(headers)), {}, {},
                               settings.timeoutSeconds, nullptr, {}, nullptr, {}, &details);
}

sh::engines::Reply replyOf(const sh::web::RequestDetails& details, std::string_view body) {
    sh::engines::Reply reply;
    reply.status = details.status;
    // A reply that timed out, was cut off or never connected is not whole, whatever status it
    // carries.
    reply.whole = details.outcome == sh::web::RequestDetails::Outcome::Completed;
    reply.finalAddress = details.finalAddress;
    reply.redirects = details.redirects;
    reply.contentType = details.contentType;
    reply.body = body;
    return reply;
}

}  // namespace sh::batch
