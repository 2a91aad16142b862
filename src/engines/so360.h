#pragma once

// 360 Search (www.so.com), its PC result pages.
//
// Request: https://www.so.com/s?q=<keyword, UTF-8, form-encoded>&pn=<page>, as the page's
// own next-page link asks, with a desktop browser's agent.
//
// Reading: the results are the li.res-list items of the result list (ul.result, or
// ul#m-result on older pages); each lists the address of the link in its h3.res-title:
// data-mdurl, else data-url, else a direct href (a www.so.com/link redirect names no
// address), or without one the host its display line (<cite>) shows whole. Items holding
// or inside a "mohe" card (div.g-mohe, an id="mohe-…" element), items inside the ads
// (#m-spread-left, .e-buss, #e_idea_pp), and 360's own sites (so.com, 360kuai.com,
// 360.cn, 360.com) give no row. a#snext is the next page; div#no-result says it found
// nothing.
//
// Blocks: a 200 with nothing but white space (EmptyReply); a page that is no result page
// and says 访问异常, 访问过于频繁 or 请输入验证码, or carries qcaptcha (VerificationPage); a
// redirect to a qcaptcha address (VerificationRedirect); 429 and 403. A reply that is not
// whole, any other status outside 2xx, and an empty 2xx other than 200 are failed pages.

#include "engines/page_source.h"

namespace sh::engines {

// The one 360 source; pure, any thread.
const PageSource& so360Source();

}  // namespace sh::engines
