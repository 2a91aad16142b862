#include "batch/page_exchange.h"

#include <string>

#include "web/web_request.h"

namespace sh::batch {

namespace {

bool isAgentLine(std::string_view line) {
    constexpr std::string_view kName = "user-agent:";
    if (line.size() < kName.size())
        return false;
    for (std::size_t i = 0; i < kName.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i])
            return false;
    }
    return true;
}

}  // namespace

sh::text::Bytes sendPageRequest(const sh::engines::PageRequest& request,
                                const sh::harvest::ServiceSettings& settings,
                                sh::web::RequestDetails& details) {
    // The request routine takes the agent from a caller's "User-Agent:" line, and asks
    // libcurl to decode what a caller's "Accept-Encoding:" line names.
    std::string headers;
    if (settings.userAgent)
        headers += "User-Agent: " + settings.userAgent->bytes() + "\r\n";
    for (const std::string& line : request.headers) {
        if (settings.userAgent && isAgentLine(line))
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
    reply.whole = details.outcome == sh::web::RequestDetails::Outcome::Completed;
    reply.finalAddress = details.finalAddress;
    reply.redirects = details.redirects;
    reply.contentType = details.contentType;
    reply.body = body;
    return reply;
}

}  // namespace sh::batch
