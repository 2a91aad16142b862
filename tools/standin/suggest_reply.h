#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sh::standin {

// UTF-8 to GBK for the stand-in's own few strings, from a small fixed table (about
// fifty common characters: 北京 上海 深圳 广州 公司 网站 建设 优化 推广 官网 是什么
// 怎么样 价格 下载 手机 培训 装修 设计 服务 中心 大全 搜索 引擎 关键词). ASCII stays as
// it is; every other character becomes '?', as an unmappable character would.
std::string gbkFromTable(std::string_view utf8);

// The default suggestions for a keyword (UTF-8), in GBK: none for an empty keyword,
// otherwise the keyword itself, then the keyword followed by 官网, 是什么 and 怎么样
// (the keyword converted with gbkFromTable).
std::vector<std::string> suggestionsFor(std::string_view keywordUtf8);

// A whole suggestion reply in GBK, the way the service writes it without spaces:
//   jQuery110202664442080056231_1410524308400({"q":"KW","p":false,"s":["a","b"]});
// '"' and '\' inside the keyword and the items are escaped with a backslash, never
// the second byte of a double-byte character. No items give "s":[] and thus no
// start-of-list marker.
std::string suggestReply(std::string_view keywordGbk, const std::vector<std::string>& itemsGbk);

// GBK to UTF-8 by the same table: ASCII stays, a character of the table is converted,
// every other byte pair becomes '?'.
std::string utf8FromTable(std::string_view gbk);

// The default suggestions for a keyword (UTF-8) in UTF-8: the keyword as it is, then the
// keyword followed by 官网, 是什么 and 怎么样; none for an empty keyword.
std::vector<std::string> suggestionsForUtf8(std::string_view keywordUtf8);

// A whole suggestion reply in the service's JSON form, as its /sugrec address answers,
// UTF-8:
//   {"err_no":0,"errmsg":"","q":"KW","p":false,"g":[{"type":"sug","sa":"s_1","q":"a"},…],
//    "slid":"1"}
// '"' and '\' are escaped with a backslash, control characters as \u00XX; everything
// else is written as it is.
std::string sugrecReply(std::string_view keywordUtf8, const std::vector<std::string>& itemsUtf8);

}  // namespace sh::standin
