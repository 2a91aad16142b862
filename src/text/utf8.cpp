/*
 * Checks and writes well-formed UTF-8. utf8SequenceLength judges one sequence from its lead byte
 * and the range its second byte may take. firstIllFormedUtf8 walks a whole text and falls back to
 * utf8SequenceLength only where two fast paths do not apply. appendUtf8 encodes one code point.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace sh::text {

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    if (at >= size)
        return 0;
    const unsigned c = bytes[at];
    if (c < 0x80)
        return 1;
    auto trail = [&](std::size_t k) { return at + k < size && (bytes[at + k] & 0xC0) == 0x80; };
    // Bytes 0x80 to 0xBF are trail bytes, and 0xC0 or 0xC1 could only encode values below 0x80, so
    // none of them starts a sequence.
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return trail(1) ? 2 : 0;
    if (c < 0xF0) {
        if (!trail(1) || !trail(2))
            return 0;
        const unsigned c1 = bytes[at + 1];
        // E0 needs a second byte of at least A0, or the value is below U+0800; ED with A0 or more
        // would give U+D800 to U+DFFF.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))  // overlong, surrogate
            return 0;
        return 3;
    }
    if (c < 0xF5) {
        if (!trail(1) || !trail(2) || !trail(3))
            return 0;
        const unsigned c1 = bytes[at + 1];
        // F0 below 90 gives a value under U+10000; F4 with 90 or more gives one above U+10FFFF.
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))  // overlong, too high
            return 0;
        return 4;
    }
    return 0;
}

std::size_t firstIllFormedUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        if (at + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            // memcpy reads the eight bytes without an aligned load; with no top bit set in any of
            // them, all eight are ASCII.
            if ((word & 0x8080808080808080ull) == 0) {
                at += 8;
                continue;
            }
        }
        // Chinese text is three bytes a character: checked here without a call.
        const unsigned c = bytes[at];
        // E1 to EC leaves out E0 and ED, so any two trail bytes are enough here: "中" is E4 B8 AD.
        if (c >= 0xE1 && c <= 0xEC && at + 2 < size && (bytes[at + 1] & 0xC0) == 0x80 &&
            (bytes[at + 2] & 0xC0) == 0x80) {
            at += 3;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0)
            return at;
        at += length;
    }
    return size;
}

void appendUtf8(std::string& out, char32_t codePoint) {
    const auto c = static_cast<std::uint32_t>(codePoint);
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+4E2D gives E4, then (0x4E2D >> 6) & 0x3F = 0x38 → B8, then 0x2D → AD.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace sh::text
