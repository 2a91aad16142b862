#pragma once

// One page of a batch on the wire: a page source's request sent through a route, and what
// came back handed to the source as the reply it reads.

#include <string_view>

#include "engines/page_source.h"
#include "harvest/services.h"
#include "text/text.h"
#include "web/request_details.h"

namespace sh::batch {

// Sends the request with the source's header lines through the route's settings (proxy,
// time limit, a compressed reply asked for). An agent given for the route replaces the
// source's own "User-Agent:" line. Returns what webRequest returns (empty, or the time-out
// text, when nothing came); `details` receives what became of the request. Safe on any
// thread.
sh::text::Bytes sendPageRequest(const sh::engines::PageRequest& request,
                                const sh::harvest::ServiceSettings& settings,
                                sh::web::RequestDetails& details);

// The reply as a page source reads it: the final status, whether the final response came
// whole, where the exchange ended, the redirects on the way, the content type, and the
// body (which must outlive the reply). A reply that never arrived is not whole.
sh::engines::Reply replyOf(const sh::web::RequestDetails& details, std::string_view body);

}  // namespace sh::batch
