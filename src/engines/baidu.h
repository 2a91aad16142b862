#pragma once

// Baidu's mobile search as a page source, exactly as the batch has always asked and read
// it: the request is harvest::searchAddress (the GBK keyword percent-encoded in UTF-8,
// the service host from SITEHARVEST_SEARCH_HOST unless the caller overrides it) with the
// web layer's own agent; a reply is judged as harvest::judgeReply judges it and read by
// harvest::readPage (the result pattern first, the current-markup reader where it finds
// nothing). Rows carry the site and title those readers list, and no address: the readers
// keep none. Only a page read in the current markup without a next-page link is the last.

#include "engines/page_source.h"

namespace sh::engines {

const PageSource& baiduSource();

}  // namespace sh::engines
