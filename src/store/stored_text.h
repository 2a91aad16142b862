#pragma once

// How the program's GBK text is kept in a store.
//
// Users read a store with `sqlite3`, which shows UTF-8, so a text goes in as UTF-8 TEXT
// whenever converting it to UTF-8 and back gives the very same bytes; otherwise (half a
// double-byte character, an invalid pair, ...) it goes in as a BLOB of its GBK bytes, so
// nothing is ever altered. Keyword, site and title follow the same rule, and so does
// every value a lookup compares with them: TEXT never equals BLOB in SQLite, and the rule
// maps different texts to different values, so an equality lookup matches exactly the
// bytes it was given.

#include <sqlite3.h>

#include "text/text.h"

namespace sh::store {

using sh::text::Text;

// Binds a text to parameter `index` by the rule above. An SQLite result code.
int bindStoredText(sqlite3_stmt* statement, int index, const Text& gbk);

// Reads a column back: TEXT is converted from UTF-8 to GBK, a BLOB is taken as it is.
Text columnStoredText(sqlite3_stmt* statement, int column);

}  // namespace sh::store
