#pragma once

// Sogou's web search (www.sogou.com) as a page source: the desktop result page asked
// for, and every result page it has served read - the desktop pages of 2012 to today and
// its mobile pages (m.sogou.com, 2014 and 2022), GBK or UTF-8 as the page declares.
//
// A reply that came through a redirect into /antispider/ is a block whether or not that
// page loaded; so is the antispider page itself (a captcha form), 429 and 403. Results
// are the blocks of the result list that show a title link and a display line; Sogou's
// cards (a card number not starting with 3, a title link back into Sogou), ads and
// Sogou's own sites give no row. Where the page hides the real address behind
// /link?url=, the hidden data-url of the block's div.r-sech (inside it, or following it
// with data-prevrid naming it) gives it; without one, the row is the display line's host.

#include "engines/page_source.h"

namespace sh::engines {

const PageSource& sogouSource();

}  // namespace sh::engines
