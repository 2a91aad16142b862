#pragma once

// The search service's answer to a client it has blocked: a redirect to its verification
// page, which then comes with status 200. The redirect is seen by the request
// (RequestDetails::verificationRedirect); when only the page arrives, the page itself
// tells a block from a page without results.

#include <string_view>

namespace sh::harvest {

// True when a reply (UTF-8, as received) is the verification page. Any of these tells it:
// - a <title> element (name in any case, any attributes) whose text, with character
//   references decoded and white space around it dropped, is "百度安全验证";
// - an address on wappass.baidu.com under /static/captcha/;
// - a script under /static/machine/js/api/mkd.js or /static/touch/js/mkdjump.
// Addresses count also with their slashes escaped ("\/"), as a script writes them; ASCII
// letters match in any case. Only a page on which no result was found should be asked:
// a page that lists results is never a block.
bool isVerificationPage(std::string_view utf8Body);

// The text of every <title> element's content with character references decoded and
// white space around it dropped, tested against "百度安全验证"; the title part of the
// test above, for tests.
bool hasVerificationTitle(std::string_view utf8Body);

}  // namespace sh::harvest
