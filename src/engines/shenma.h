#pragma once

// Shenma (m.sm.cn), its mobile result pages.
//
// Request: the page's pager is a script that asks the same address again with the page
// number; the page itself names its parameters (the search form's "s?q={q}&from=smor&
// safe=1", the page number as "pg"). So page 1 is
// https://m.sm.cn/s?q=<keyword, UTF-8, percent-encoded>&from=smor&safe=1 and page N adds
// &pg=N; with a mobile browser's agent.
//
// Reading: the results are the outermost c-container elements inside #results. A
// container's data-sc JSON tells a result (no "sc", "news_natural", "structure_web_…")
// from a card (any other "sc"); dl-container boxes, cpc-* ads and containers inside them
// give no row. The title is the text of .c-header-title; the address is the "u" of the
// data-log of the link around it (or, without one, the first link inside it), else the
// "u" of the container's data-sc, else that link's href unless it points into Shenma
// (sm.cn, the page transcoder *.sm-tc.cn).
// Without an address the host its display line (.c-e-source) shows whole is listed; a
// transcoded result showing only a name gives no row. a#pager reading 下一页 is the next
// page; a result page without any result container found nothing.
//
// Blocks: a reply whose body is the JSON {"action":"captcha", …} (VerificationPage); 429
// and 403. A reply that is not whole, with nothing in it, or with any other status
// outside 2xx, is a failed page.

#include "engines/page_source.h"

namespace sh::engines {

// The one Shenma source; pure, any thread.
const PageSource& shenmaSource();

}  // namespace sh::engines
