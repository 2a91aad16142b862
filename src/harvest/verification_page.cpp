#include "harvest/verification_page.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "text/utf8.h"

namespace sh::harvest {

namespace {

// "百度安全验证" in UTF-8.
constexpr std::string_view kVerificationTitle =
    "\xE7\x99\xBE\xE5\xBA\xA6\xE5\xAE\x89\xE5\x85\xA8\xE9\xAA\x8C\xE8\xAF\x81";
// A title far longer than that one is some other page's; its text is not decoded.
constexpr std::size_t kLongestTitleRead = 4096;

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Where `needle` (lower case) occurs in `text` at or after `from`, ASCII letters compared in
// any case; npos when nowhere.
std::size_t findFolded(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (from > text.size())
        return std::string_view::npos;
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                                needle.begin(), needle.end(),
                                [](char a, char b) { return lowerAscii(a) == b; });
    return it == text.end() ? std::string_view::npos
                            : static_cast<std::size_t>(it - text.begin());
}

bool containsFolded(std::string_view text, std::string_view needle) {
    return findFolded(text, needle) != std::string_view::npos;
}

// The text with numeric character references and the few named ones a title uses
// decoded; anything else stays as written.
std::string decodeReferences(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed = {{
        {"amp", "&"},
        {"lt", "<"},
        {"gt", ">"},
        {"quot", "\""},
        {"apos", "'"},
        {"nbsp", "\xC2\xA0"},
    }};
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '&') {
            out.push_back(text[at++]);
            continue;
        }
        const std::size_t semicolon = text.find(';', at);
        if (semicolon == std::string_view::npos || semicolon - at > 10) {
            out.push_back(text[at++]);
            continue;
        }
        const std::string_view name = text.substr(at + 1, semicolon - at - 1);
        bool decoded = false;
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
                int value = -1;
                if (c >= '0' && c <= '9')
                    value = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    value = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    value = c - 'A' + 10;
                if (value < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
            }
            if (ok && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                sh::text::appendUtf8(out, cp);
                decoded = true;
            }
        } else {
            for (const auto& [entity, replacement] : kNamed) {
                if (name.size() == entity.size() &&
                    std::equal(name.begin(), name.end(), entity.begin(),
                               [](char a, char b) { return lowerAscii(a) == b; })) {
                    out.append(replacement);
                    decoded = true;
                    break;
                }
            }
        }
        if (decoded) {
            at = semicolon + 1;
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    // U+00A0 counts as white space around a title, as a browser shows it.
    for (;;) {
        if (!text.empty() && isSpace(text.front()))
            text.remove_prefix(1);
        else if (text.starts_with("\xC2\xA0"))
            text.remove_prefix(2);
        else
            break;
    }
    for (;;) {
        if (!text.empty() && isSpace(text.back()))
            text.remove_suffix(1);
        else if (text.ends_with("\xC2\xA0"))
            text.remove_suffix(2);
        else
            break;
    }
    return text;
}

// The end of a start tag whose name ends at `at`: the offset after its '>', skipping
// quoted attribute values; npos when it never closes.
std::size_t endOfTag(std::string_view page, std::size_t at) {
    char quote = 0;
    for (; at < page.size(); ++at) {
        const char c = page[at];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

bool hasVerificationTitle(std::string_view page) {
    for (std::size_t at = findFolded(page, "<title"); at != std::string_view::npos;
         at = findFolded(page, "<title", at + 1)) {
        const std::size_t nameEnd = at + 6;
        if (nameEnd < page.size() && !isSpace(page[nameEnd]) && page[nameEnd] != '>' &&
            page[nameEnd] != '/')
            continue;  // <titles>, <title-bar>: another element
        const std::size_t textStart = endOfTag(page, nameEnd);
        if (textStart == std::string_view::npos)
            return false;
        const std::size_t textEnd = findFolded(page, "</title", textStart);
        if (textEnd == std::string_view::npos)
            return false;
        if (textEnd - textStart > kLongestTitleRead)
            continue;
        const std::string text = decodeReferences(page.substr(textStart, textEnd - textStart));
        if (trimmed(text) == kVerificationTitle)
            return true;
    }
    return false;
}

bool isVerificationPage(std::string_view utf8Body) {
    static constexpr std::array<std::string_view, 6> kAddresses = {
        "wappass.baidu.com/static/captcha/",
        "wappass.baidu.com\\/static\\/captcha\\/",
        "/static/machine/js/api/mkd.js",
        "\\/static\\/machine\\/js\\/api\\/mkd.js",
        "/static/touch/js/mkdjump",
        "\\/static\\/touch\\/js\\/mkdjump",
    };
    return std::any_of(kAddresses.begin(), kAddresses.end(),
                       [&](std::string_view marker) { return containsFolded(utf8Body, marker); }) ||
           hasVerificationTitle(utf8Body);
}

}  // namespace sh::harvest
