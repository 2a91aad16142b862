#pragma once

// Bing's search as served in China (cn.bing.com) as a page source: the desktop result page
// asked for as its own next-page link asks, and the page read. Results are the li.b_algo
// items of ol#b_results; answers, news, videos and ads give no row. The address is the
// title link's own, a "#:~:text=" fragment kept.
//
// 429 and 403 are blocks. Bing's quieter refusal, a page without results, cannot be told
// from a keyword that found nothing: it reads as such a page.

#include "engines/page_source.h"

namespace sh::engines {

const PageSource& bingSource();

}  // namespace sh::engines
