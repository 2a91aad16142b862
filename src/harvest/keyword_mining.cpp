#include "harvest/keyword_mining.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_set>
#include <utility>

#include "text/codepage.h"
#include "text/primitives.h"
#include "text/utf8.h"

namespace sh::harvest {

using namespace sh::text;

namespace {

// The suggestion line's markers (suggestionItems): the same reply is read the same way,
// only with a bound on the number of items.
constexpr const char* kListStart = "\"s\":[\"";
constexpr const char* kListEnd = "\"]});";
constexpr const char* kItemSeparator = "\",\"";

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hex digits at text[at..]; nothing when they are not there.
std::optional<std::uint32_t> hexUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return unit;
}

bool isHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A JSON string's content (UTF-8) with its escapes decoded; what is no valid escape is
// kept as written.
std::string decodeJsonEscapes(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i++];
            continue;
        }
        const char escaped = raw[i + 1];
        const char* simple = nullptr;
        switch (escaped) {
            case '"':
                simple = "\"";
                break;
            case '\\':
                simple = "\\";
                break;
            case '/':
                simple = "/";
                break;
            case 'b':
                simple = "\b";
                break;
            case 'f':
                simple = "\f";
                break;
            case 'n':
                simple = "\n";
                break;
            case 'r':
                simple = "\r";
                break;
            case 't':
                simple = "\t";
                break;
            default:
                break;
        }
        if (simple) {
            out += simple;
            i += 2;
            continue;
        }
        const std::optional<std::uint32_t> unit =
            escaped == 'u' ? hexUnit(raw, i + 2) : std::nullopt;
        if (!unit || isLowSurrogate(*unit)) {
            out += raw[i++];  // the backslash stays; what follows is read as it stands
            continue;
        }
        if (!isHighSurrogate(*unit)) {
            sh::text::appendUtf8(out, *unit);
            i += 6;
            continue;
        }
        const std::optional<std::uint32_t> low =
            raw.substr(i + 6, 2) == "\\u" ? hexUnit(raw, i + 8) : std::nullopt;
        if (!low || !isLowSurrogate(*low)) {
            out.append(raw.substr(i, 6));  // a lone high surrogate stays as written
            i += 6;
            continue;
        }
        sh::text::appendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
        i += 12;
    }
    return out;
}

// A decoded item (UTF-8) as a keyword: control characters made spaces, spaces and tabs
// around it dropped, converted to GBK. Nothing when that leaves it empty, or when GBK lacks
// one of its characters (the conversion does not come back to the same text).
std::optional<Text> keywordOf(std::string utf8) {
    for (char& c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = ' ';
    }
    const std::size_t first = utf8.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    utf8 = utf8.substr(first, utf8.find_last_not_of(' ') - first + 1);
    const Text utf8Text(std::move(utf8));
    Text keyword = utf8ToGbk(utf8Text);
    if (keyword.empty() || gbkToUtf8(keyword) != utf8Text)
        return std::nullopt;
    return keyword;
}

// Just enough of JSON to walk to the entries of "g": strings, objects and arrays read in a
// single pass without recursion. Every read either moves on or reports a fault.
class JsonWalker {
public:
    explicit JsonWalker(std::string_view text) : m_text(text) {}

    bool findObject() {
        m_at = m_text.find('{');
        return m_at != m_text.npos;
    }

    void skipSpace() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                        m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    // Skips white space, then takes `c` if it comes next.
    bool take(char c) {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool next(char c) {
        skipSpace();
        return m_at < m_text.size() && m_text[m_at] == c;
    }

    // A string's content as written, escapes included; nothing when no string comes or it
    // never ends.
    std::optional<std::string_view> string() {
        if (!take('"'))
            return std::nullopt;
        const std::size_t start = m_at;
        while (m_at < m_text.size()) {
            if (m_text[m_at] == '\\') {
                m_at += 2;
            } else if (m_text[m_at] == '"') {
                return m_text.substr(start, m_at++ - start);
            } else {
                ++m_at;
            }
        }
        m_at = m_text.size();
        return std::nullopt;
    }

    // Skips one value of any kind; false when the text ends first or holds no value here.
    // Nesting is counted, not followed: depth costs nothing.
    bool skipValue() {
        skipSpace();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '"')
            return string().has_value();
        if (c != '{' && c != '[') {
            // A number, true, false or null: up to what ends a value.
            const std::size_t start = m_at;
            while (m_at < m_text.size() && !endsScalar(m_text[m_at])) ++m_at;
            return m_at > start;
        }
        std::size_t depth = 0;
        while (m_at < m_text.size()) {
            const char d = m_text[m_at];
            if (d == '"') {
                if (!string())
                    return false;
                continue;
            }
            ++m_at;
            if (d == '{' || d == '[') {
                ++depth;
            } else if (d == '}' || d == ']') {
                if (--depth == 0)
                    return true;
            }
        }
        return false;
    }

    // Reads an object's members, handing each key to `member`, which must read or skip the
    // value. False on a fault.
    template <class Member>
    bool object(Member&& member) {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        for (;;) {
            const std::optional<std::string_view> key = string();
            if (!key || !take(':') || !member(*key))
                return false;
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    template <class Element>
    bool array(Element&& element) {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        for (;;) {
            if (!element())
                return false;
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

private:
    static bool endsScalar(char c) {
        return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// The raw "q" of every entry of "g" that is a completion, in order.
std::vector<std::string_view> jsonFormItems(std::string_view reply) {
    std::vector<std::string_view> items;
    JsonWalker json(reply);
    if (!json.findObject())
        return items;
    auto entry = [&] {
        if (!json.next('{'))
            return json.skipValue();
        std::optional<std::string_view> type, q;
        const bool read = json.object([&](std::string_view key) {
            if ((key == "type" || key == "q") && json.next('"')) {
                (key == "type" ? type : q) = json.string();
                return true;
            }
            return json.skipValue();
        });
        if (q && (!type || *type == "sug") && items.size() < kMaxSuggestionsPerReply)
            items.push_back(*q);
        return read && items.size() < kMaxSuggestionsPerReply;
    };
    json.object([&](std::string_view key) {
        if (key == "g" && json.next('['))
            return json.array(entry);
        return json.skipValue();
    });
    return items;
}

}  // namespace

TextList suggestionKeywords(std::string_view reply) {
    TextList keywords;
    const TextList described = splitText(textBetween(Text(reply), kListStart, kListEnd),
                                         kItemSeparator, static_cast<int>(kMaxSuggestionsPerReply));
    for (const Text& item : described) {
        if (auto keyword = keywordOf(decodeJsonEscapes(gbkToUtf8(item).view())))
            keywords.push_back(std::move(*keyword));
    }
    if (!described.empty())
        return keywords;
    for (std::string_view item : jsonFormItems(reply)) {
        if (auto keyword = keywordOf(decodeJsonEscapes(item)))
            keywords.push_back(std::move(*keyword));
    }
    return keywords;
}

MiningResult mineKeywords(const Text& root, const MiningLimits& limits,
                          const FetchSuggestions& fetch) {
    MiningResult result;
    if (limits.maxKeywords <= 0)
        return result;
    const int depthLimit = limits.depth < 1 ? 1 : limits.depth;
    const std::size_t maxKeywords = static_cast<std::size_t>(limits.maxKeywords);

    std::unordered_set<Text> seen{root};
    // Keywords to ask, by their index in result.keywords; -1 is the root.
    std::deque<std::ptrdiff_t> toAsk{-1};
    while (!toAsk.empty()) {
        const std::ptrdiff_t index = toAsk.front();
        toAsk.pop_front();
        // Copies: result.keywords grows while the reply is read.
        const Text keyword = index < 0 ? root : result.keywords[index].keyword;
        const int depth = index < 0 ? 0 : result.keywords[index].depth;

        SuggestionFetch fetched = fetch(keyword);
        ++result.requests;
        if (fetched.kind == SuggestionFetch::Kind::Blocked) {
            result.block = fetched.block == Block::None ? Block::VerificationPage : fetched.block;
            result.blockedKeyword = keyword;
            return result;
        }
        if (fetched.kind == SuggestionFetch::Kind::Failed) {
            result.failures.push_back({keyword, std::move(fetched.why)});
            if (fetched.endsMining) {
                result.endedByFailure = true;
                return result;
            }
            continue;
        }
        for (Text& item : fetched.items) {
            if (item.empty() || !seen.insert(item).second)
                continue;
            result.keywords.push_back({std::move(item), depth + 1, keyword});
            if (depth + 1 < depthLimit)
                toAsk.push_back(static_cast<std::ptrdiff_t>(result.keywords.size() - 1));
            if (result.keywords.size() == maxKeywords) {
                result.reachedMax = true;
                return result;
            }
        }
    }
    return result;
}

}  // namespace sh::harvest
