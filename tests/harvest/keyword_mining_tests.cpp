// Keyword mining: the keywords of a suggestion reply in either form, and the breadth-first
// walk over a fake service.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harvest/keyword_mining.h"
#include "text/codepage.h"

namespace {

using sh::harvest::Block;
using sh::harvest::MiningLimits;
using sh::harvest::MiningResult;
using sh::harvest::SuggestionFetch;
using sh::text::gbk;
using sh::text::Text;
using sh::text::utf8;

// The keywords in UTF-8, each followed by "|".
std::string joined(const sh::text::TextList& keywords) {
    std::string line;
    for (const Text& keyword : keywords) line += utf8(keyword) + "|";
    return line;
}

enum class Form { Described, Json };

TEST(SuggestionKeywords, DecodedFromEitherForm) {
    struct Case {
        Form form;  // Described: the reply is written here in UTF-8 and sent in GBK
        std::string reply;
        std::string keywords;
    };
    const Case cases[] = {
        // The described reply: the suggestion line's items, decoded.
        {Form::Described, R"(cb({"q":"北京","p":false,"s":["北京","北京官网"]});)",
         "北京|北京官网|"},
        {Form::Described, R"(cb({"s":["\u4e2d\u6587","a\"b","a\\b","a\/b"]});)",
         "中文|a\"b|a\\b|a/b|"},
        {Form::Described, R"(cb({"S":["a"]});)", "a|"},  // the markers ignore case
        {Form::Described, R"(cb({"s":[]});)", ""},
        // A double-byte character whose second byte is a backslash: no escape begins there.
        {Form::Described, R"(cb({"s":["淺n","x"]});)", "淺n|x|"},
        // Escapes that are no JSON stay as written; so does a lone surrogate.
        {Form::Described, R"(cb({"s":["\x41","\u12","\ud83d","\ud83d\u0041","\udc00x"]});)",
         R"(\x41|\u12|\ud83d|\ud83dA|\udc00x|)"},
        // Control characters become spaces, blanks around an item go, empty items are
        // skipped, and so is one with a character GBK lacks (a surrogate pair decodes to
        // one such).
        {Form::Described, R"(cb({"s":[""," \t ","a\tb\n","\u0000x\u0001y","\ud83d\ude00","ok"]});)",
         "a b|x y|ok|"},
        // The JSON form, as /sugrec answers.
        {Form::Json,
         R"({"err_no":0,"errmsg":"","q":"北京","p":false,"g":[{"type":"sug","sa":"s_1","q":"北京时间"},)"
         R"({"type":"sug","sa":"s_2","q":"北京天气"}],"slid":"77"})",
         "北京时间|北京天气|"},
        // Entries of type "sug" or of none; not other kinds, not the reply's own "q".
        {Form::Json,
         R"({"q":"root","g":[{"type":"direct_sug","q":"x"},{"q":"y"},{"type":"sug","q":"z"}]})",
         "y|z|"},
        // Inside a callback's parentheses, with white space between the tokens.
        {Form::Json, "cb( { \"g\" : [ { \"q\" : \"a\" } , {\"q\":\"b\"} ] } );", "a|b|"},
        // Values of every kind are stepped over, brackets inside strings included.
        {Form::Json,
         R"({"p":false,"n":null,"e":-1.5e3,"g":[{"type":"sug","info":{"a":[1,{"b":"]}\"{"}]},"q":"x"},7,"s",[{"q":"no"}]]})",
         "x|"},
        {Form::Json, R"({"g":[{"q":"\u4e2d\"x\\\/"},{"q":5},{"q":"  "},{"q":"ไทย"},{"q":"é"}]})",
         "中\"x\\/|é|"},
        // A fault ends the reading; what came before it stays.
        {Form::Json, R"({"g":[{"q":"a"},{"q":"b)", "a|"},
        {Form::Json, R"({"g":[{"q":"a"} {"q":"b"}]})", "a|"},
        {Form::Json, R"({"g":[{"q":"a"}],"h":[1,2)", "a|"},
        {Form::Json, "{\"g\":[{\"q\":\"a\xff\"},{\"q\":\"b\"}]}", "b|"},  // not UTF-8
        {Form::Json, R"({"g":{"q":"a"}})", ""},
        {Form::Json, R"(["g",[{"q":"a"}]])", ""},
        {Form::Json, "", ""},
        {Form::Json, "{", ""},
        {Form::Json, "\"", ""},
        {Form::Json, "{\"g\":[{\"q\":\"a\\", ""},
        // The described form is read first; the JSON form only when it gives no item.
        {Form::Json, R"(cb({"s":["a"],"g":[{"q":"b"}]});)", "b|"},
        {Form::Json, R"(cb({"g":[{"q":"b"}],"s":["a"]});)", "a|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string reply = c.form == Form::Described ? gbk(c.reply).bytes() : c.reply;
        EXPECT_EQ(joined(sh::harvest::suggestionKeywords(reply)), c.keywords);
    }
}

// Replies made to cost: every reading ends, bounded in items, without deep recursion.
TEST(SuggestionKeywords, HostileRepliesAreReadWithinBounds) {
    std::string manyDescribed = "cb({\"s\":[";
    std::string manyJson = "{\"g\":[";
    for (int i = 0; i < 3000; ++i) {
        manyDescribed += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
        manyJson += (i ? ",{\"q\":\"k" : "{\"q\":\"k") + std::to_string(i) + "\"}";
    }
    manyDescribed += "]});";
    manyJson += "]}";
    for (const std::string& reply : {manyDescribed, manyJson}) {
        const auto keywords = sh::harvest::suggestionKeywords(reply);
        ASSERT_EQ(keywords.size(), sh::harvest::kMaxSuggestionsPerReply);
        EXPECT_EQ(keywords.back().bytes(), "k999");
    }

    // A million levels of nesting before the list, and one long value.
    const std::string deep = "{\"x\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') +
                             ",\"y\":" + std::string(1'000'000, '1') + ",\"g\":[{\"q\":\"a\"}]}";
    EXPECT_EQ(joined(sh::harvest::suggestionKeywords(deep)), "a|");
    const std::string unclosed = "{\"g\":[{\"t\":" + std::string(1'000'000, '{');
    EXPECT_EQ(joined(sh::harvest::suggestionKeywords(unclosed)), "");
    const std::string quotes = "{\"g\":[" + std::string(1'000'000, '"');
    EXPECT_EQ(joined(sh::harvest::suggestionKeywords(quotes)), "");
}

// A service of fixed suggestions per keyword (UTF-8), some keywords blocked or failing; it
// notes every keyword asked.
class FakeService {
public:
    std::map<std::string, std::vector<std::string>> suggestions;
    std::map<std::string, SuggestionFetch> refusals;
    std::vector<std::string> asked;

    sh::harvest::FetchSuggestions fetch() {
        return [this](const Text& keyword) {
            const std::string name = utf8(keyword);
            asked.push_back(name);
            if (auto refusal = refusals.find(name); refusal != refusals.end())
                return refusal->second;
            sh::text::TextList items;
            for (const std::string& item : suggestions[name]) items.push_back(gbk(item));
            return SuggestionFetch::found(std::move(items));
        };
    }
};

// "keyword/depth/parent" for each mined keyword.
std::vector<std::string> listing(const MiningResult& result) {
    std::vector<std::string> lines;
    for (const auto& mined : result.keywords)
        lines.push_back(utf8(mined.keyword) + "/" + std::to_string(mined.depth) + "/" +
                        utf8(mined.parent));
    return lines;
}

// 根 suggests itself, 甲, 乙 and an empty item; 甲 suggests 乙 and 根 again, 乙 suggests
// 甲一, which 甲 suggests too.
FakeService tree() {
    FakeService service;
    service.suggestions = {
        {"根", {"根", "甲", "乙", ""}},
        {"甲", {"甲一", "乙", "根"}},
        {"乙", {"乙一", "甲一"}},
        {"甲一", {"丙"}},
        {"乙一", {}},
        {"丙", {"丁"}},
    };
    return service;
}

TEST(MineKeywords, BreadthFirstEachKeywordListedAndAskedOnce) {
    struct Case {
        MiningLimits limits;
        std::vector<std::string> keywords;
        std::vector<std::string> asked;
        bool reachedMax;
    };
    const Case cases[] = {
        // Depth 1: the root's suggestions, the root and the empty item left out.
        {{1, 1000}, {"甲/1/根", "乙/1/根"}, {"根"}, false},
        {{0, 1000}, {"甲/1/根", "乙/1/根"}, {"根"}, false},
        // 乙 and 根 come again from 甲, 甲一 again from 乙: neither listed nor asked twice.
        {{2, 1000}, {"甲/1/根", "乙/1/根", "甲一/2/甲", "乙一/2/乙"}, {"根", "甲", "乙"}, false},
        {{3, 1000},
         {"甲/1/根", "乙/1/根", "甲一/2/甲", "乙一/2/乙", "丙/3/甲一"},
         {"根", "甲", "乙", "甲一", "乙一"},
         false},
        {{9, 1000},
         {"甲/1/根", "乙/1/根", "甲一/2/甲", "乙一/2/乙", "丙/3/甲一", "丁/4/丙"},
         {"根", "甲", "乙", "甲一", "乙一", "丙", "丁"},
         false},
        // The most keywords: mining stops at once, in the middle of a reply too.
        {{3, 3}, {"甲/1/根", "乙/1/根", "甲一/2/甲"}, {"根", "甲"}, true},
        {{3, 2}, {"甲/1/根", "乙/1/根"}, {"根"}, true},
        {{3, 1}, {"甲/1/根"}, {"根"}, true},
        {{3, 0}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.limits.depth) + ", max " +
                     std::to_string(c.limits.maxKeywords));
        FakeService service = tree();
        const MiningResult result = sh::harvest::mineKeywords(gbk("根"), c.limits, service.fetch());
        EXPECT_EQ(listing(result), c.keywords);
        EXPECT_EQ(service.asked, c.asked);
        EXPECT_EQ(result.requests, static_cast<int>(c.asked.size()));
        EXPECT_EQ(result.reachedMax, c.reachedMax);
        EXPECT_FALSE(result.blocked());
        EXPECT_TRUE(result.failures.empty());
    }
}

TEST(MineKeywords, ABlockStopsAtOnceAndKeepsWhatWasMined) {
    FakeService service = tree();
    service.refusals["乙"] = SuggestionFetch::blocked(Block::Http429);
    const MiningResult result = sh::harvest::mineKeywords(gbk("根"), {3, 1000}, service.fetch());
    EXPECT_EQ(listing(result), (std::vector<std::string>{"甲/1/根", "乙/1/根", "甲一/2/甲"}));
    EXPECT_EQ(service.asked, (std::vector<std::string>{"根", "甲", "乙"}));
    EXPECT_EQ(result.block, Block::Http429);
    EXPECT_EQ(utf8(result.blockedKeyword), "乙");

    // Blocked at the root: nothing mined.
    FakeService blockedRoot = tree();
    blockedRoot.refusals["根"] = SuggestionFetch::blocked(Block::VerificationPage);
    const MiningResult none = sh::harvest::mineKeywords(gbk("根"), {3, 1000}, blockedRoot.fetch());
    EXPECT_TRUE(none.keywords.empty());
    EXPECT_EQ(none.requests, 1);
    EXPECT_EQ(none.block, Block::VerificationPage);
}

TEST(MineKeywords, AFailedRequestIsCountedAndSkipped) {
    // 甲 fails: it stays listed, only its suggestions are missing; 甲一 still comes from 乙.
    FakeService service = tree();
    service.refusals["甲"] = SuggestionFetch::failed("HTTP 503");
    const MiningResult result = sh::harvest::mineKeywords(gbk("根"), {3, 1000}, service.fetch());
    EXPECT_EQ(listing(result), (std::vector<std::string>{"甲/1/根", "乙/1/根", "乙一/2/乙",
                                                         "甲一/2/乙", "丙/3/甲一"}));
    EXPECT_EQ(result.requests, 5);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(utf8(result.failures[0].keyword), "甲");
    EXPECT_EQ(result.failures[0].why, "HTTP 503");
    EXPECT_FALSE(result.endedByFailure);
    EXPECT_FALSE(result.blocked());

    // A failure after which no request would fare better ends mining there.
    FakeService proxyGone = tree();
    proxyGone.refusals["甲"] = SuggestionFetch::failed("the proxy wants credentials", true);
    const MiningResult ended = sh::harvest::mineKeywords(gbk("根"), {3, 1000}, proxyGone.fetch());
    EXPECT_EQ(listing(ended), (std::vector<std::string>{"甲/1/根", "乙/1/根"}));
    EXPECT_EQ(proxyGone.asked, (std::vector<std::string>{"根", "甲"}));
    EXPECT_TRUE(ended.endedByFailure);

    // The root failing gives nothing, after one request.
    FakeService rootFails = tree();
    rootFails.refusals["根"] = SuggestionFetch::failed("no reply within the time limit");
    const MiningResult nothing = sh::harvest::mineKeywords(gbk("根"), {3, 1000}, rootFails.fetch());
    EXPECT_TRUE(nothing.keywords.empty());
    EXPECT_EQ(nothing.requests, 1);
    EXPECT_EQ(nothing.failures.size(), 1u);
}

}  // namespace
