/*
 * Builds the bodies of suggestion replies in two forms and converts the few strings they need
 * between UTF-8 and GBK. Both conversion directions share one fixed table of character pairs,
 * searched linearly, and map anything outside it to '?'. The GBK path (suggestionsFor, then
 * suggestReply) converts the keyword once and writes each item byte by byte, so a two-byte GBK
 * character is never split by escaping. The UTF-8 path (suggestionsForUtf8, then sugrecReply)
 * keeps the keyword as given and escapes quotes, backslashes and control bytes for JSON.
 */
#include "standin/suggest_reply.h"

#include <algorithm>
#include <iterator>

#include "standin/service_address.h"

namespace sh::standin {

namespace {

// One character in both encodings; gbkFromTable matches on `utf8`, utf8FromTable on `gbk`, so each
// side must be unique in the table for a lookup to be unambiguous.
struct TableEntry {
    std::string_view utf8;
    std::string_view gbk;
};

// Checked against `iconv -f utf-8 -t gbk`.
constexpr TableEntry kTable[] = {
    {"北", "\xb1\xb1"}, {"京", "\xbe\xa9"}, {"上", "\xc9\xcf"}, {"海", "\xba\xa3"},
    {"深", "\xc9\xee"}, {"圳", "\xdb\xda"}, {"广", "\xb9\xe3"}, {"州", "\xd6\xdd"},
    {"公", "\xb9\xab"}, {"司", "\xcb\xbe"}, {"网", "\xcd\xf8"}, {"站", "\xd5\xbe"},
    {"建", "\xbd\xa8"}, {"设", "\xc9\xe8"}, {"优", "\xd3\xc5"}, {"化", "\xbb\xaf"},
    {"推", "\xcd\xc6"}, {"官", "\xb9\xd9"}, {"是", "\xca\xc7"}, {"什", "\xca\xb2"},
    {"么", "\xc3\xb4"}, {"怎", "\xd4\xf5"}, {"样", "\xd1\xf9"}, {"价", "\xbc\xdb"},
    {"格", "\xb8\xf1"}, {"下", "\xcf\xc2"}, {"载", "\xd4\xd8"}, {"手", "\xca\xd6"},
    {"机", "\xbb\xfa"}, {"培", "\xc5\xe0"}, {"训", "\xd1\xb5"}, {"装", "\xd7\xb0"},
    {"修", "\xd0\xde"}, {"计", "\xbc\xc6"}, {"服", "\xb7\xfe"}, {"务", "\xce\xf1"},
    {"中", "\xd6\xd0"}, {"心", "\xd0\xc4"}, {"大", "\xb4\xf3"}, {"全", "\xc8\xab"},
    {"搜", "\xcb\xd1"}, {"索", "\xcb\xf7"}, {"引", "\xd2\xfd"}, {"擎", "\xc7\xe6"},
    {"关", "\xb9\xd8"}, {"键", "\xbc\xfc"}, {"词", "\xb4\xca"},
};

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
std::size_t sequenceLength(unsigned char lead) {
    // Worked through: 0xF0–0xF7 give 4, 0xE0–0xEF give 3, 0xC0–0xDF give 2. A continuation byte
    // (0x80–0xBF) gives 1, and so does 0xF8–0xFF, because it passes the `>= 0xE0` test and then
    // fails `< 0xF0`.
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Quotes a GBK string for the callback reply, e.g. `a"b` becomes `"a\"b"`.
std::string jsonString(std::string_view gbk) {
    std::string out = "\"";
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const auto byte = static_cast<unsigned char>(gbk[i]);
        // A byte of 0x81 or above with a byte after it starts a double-byte character: both bytes
        // are copied untouched, so a second byte that equals '"' or '\' is not escaped. A lone
        // high byte at the very end falls through to the single-byte branch.
        if (byte >= 0x81 && i + 1 < gbk.size()) {
            out += gbk.substr(i, 2);
            ++i;
        } else {
            if (gbk[i] == '"' || gbk[i] == '\\')
                out += '\\';
            out += gbk[i];
        }
    }
    return out + "\"";
}

// Quotes a UTF-8 string for the JSON reply; bytes of 0x80 and above are copied as they are, so
// multi-byte characters pass whole.
std::string utf8JsonString(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // The quote and backslash test comes first. Both are 0x20 or above, so they never reach
        // the control-character branch.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string gbkFromTable(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out += utf8[i++];
            continue;
        }
        // The length is clamped to the bytes left, so a sequence cut short at the end is looked up
        // as it is; it matches no entry and becomes a single '?'.
        const auto length = std::min(sequenceLength(byte), utf8.size() - i);
        const auto character = utf8.substr(i, length);
        const auto entry = std::find_if(std::begin(kTable), std::end(kTable),
                                        [&](const TableEntry& e) { return e.utf8 == character; });
        // Each unknown character yields exactly one '?', whatever its length, so "a" followed by a
        // four-byte character gives "a?".
        out += entry == std::end(kTable) ? std::string_view("?") : entry->gbk;
        i += length;
    }
    return out;
}

std::vector<std::string> suggestionsFor(std::string_view keywordUtf8) {
    // An empty keyword gives no items, which suggestReply turns into "s":[].
    if (keywordUtf8.empty())
        return {};
    // The keyword is converted once and then prefixed to each of the three suffixes. A keyword
    // with characters outside the table therefore shows '?' in all four items.
    const std::string keyword = gbkFromTable(keywordUtf8);
    return {keyword, keyword + gbkFromTable("官网"), keyword + gbkFromTable("是什么"),
            keyword + gbkFromTable("怎么样")};
}

std::string suggestReply(std::string_view keywordGbk, const std::vector<std::string>& itemsGbk) {
    // The reply starts with the callback name from service_address.h, and the object follows in
    // parentheses. With a single item x it ends in "s":["x"]});.
    std::string reply(kSuggestCallback);
    reply += "({\"q\":" + jsonString(keywordGbk) + ",\"p\":false,\"s\":[";
    for (std::size_t i = 0; i < itemsGbk.size(); ++i) {
        if (i > 0)
            reply += ',';
        reply += jsonString(itemsGbk[i]);
    }
    reply += "]});";
    return reply;
}

std::string utf8FromTable(std::string_view gbk) {
    std::string out;
    for (std::size_t i = 0; i < gbk.size();) {
        const auto byte = static_cast<unsigned char>(gbk[i]);
        // Any byte of 0x80 or above is taken as the first of a pair. substr clamps at the end, so
        // a lone trailing high byte forms a one-byte "character" that matches nothing; it becomes
        // '?', and `i` advances by 1, which ends the loop.
        if (byte < 0x80) {
            out += gbk[i++];
            continue;
        }
        const auto character = gbk.substr(i, 2);
        const auto entry = std::find_if(std::begin(kTable), std::end(kTable),
                                        [&](const TableEntry& e) { return e.gbk == character; });
        out += entry == std::end(kTable) ? std::string_view("?") : entry->utf8;
        // The step is the length actually taken, not a fixed 2, so `i` cannot pass the end.
        i += character.size();
    }
    return out;
}

std::vector<std::string> suggestionsForUtf8(std::string_view keywordUtf8) {
    if (keywordUtf8.empty())
        return {};
    const std::string keyword(keywordUtf8);
    // Unlike suggestionsFor, the keyword goes in unconverted, so characters outside the table
    // survive here.
    return {keyword, keyword + "官网", keyword + "是什么", keyword + "怎么样"};
}

std::string sugrecReply(std::string_view keywordUtf8, const std::vector<std::string>& itemsUtf8) {
    std::string reply = "{\"err_no\":0,\"errmsg\":\"\",\"q\":" + utf8JsonString(keywordUtf8) +
                        ",\"p\":false,\"g\":[";
    for (std::size_t i = 0; i < itemsUtf8.size(); ++i) {
        if (i > 0)
            reply += ',';
        // "sa" counts from 1 in list order, so two items give s_1 and s_2. No items give "g":[].
        reply += "{\"type\":\"sug\",\"sa\":\"s_" + std::to_string(i + 1) +
                 "\",\"q\":" + utf8JsonString(itemsUtf8[i]) + "}";
    }
    reply += "],\"slid\":\"1\"}";
    return reply;
}

}  // namespace sh::standin
