#include "store/stored_text.h"

#include <algorithm>

#include "store/sqlite_owner.h"
#include "text/codepage.h"

namespace sh::store {

namespace {

// GBK's single bytes below 0x80 are ASCII, and so is their UTF-8: most sites need no
// conversion at all, which matters when a million of them are looked up.
bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

int bindStoredText(sqlite3_stmt* statement, int index, const Text& gbk) {
    if (isAscii(gbk.view()))
        return sqlite3_bind_text(statement, index, gbk.data(), static_cast<int>(gbk.size()),
                                 SQLITE_TRANSIENT);
    Text utf8 = sh::text::gbkToUtf8(gbk);
    if (sh::text::utf8ToGbk(utf8) == gbk)
        return sqlite3_bind_text(statement, index, utf8.data(), static_cast<int>(utf8.size()),
                                 SQLITE_TRANSIENT);
    return sqlite3_bind_blob(statement, index, gbk.data(), static_cast<int>(gbk.size()),
                             SQLITE_TRANSIENT);
}

Text columnStoredText(sqlite3_stmt* statement, int column) {
    const bool text = sqlite3_column_type(statement, column) == SQLITE_TEXT;
    const std::string_view bytes = columnBytes(statement, column);
    if (!text || isAscii(bytes))
        return Text(bytes);
    return sh::text::utf8ToGbk(Text(bytes));
}

}  // namespace sh::store
