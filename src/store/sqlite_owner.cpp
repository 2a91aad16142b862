/*
 * Wraps the SQLite calls the store repeats: prepare a statement kept for the connection's life,
 * run a statement once through a StatementUse so it is reset afterwards, read a column's stored
 * bytes, and build an error message that carries the system's reason.
 */
#include "store/sqlite_owner.h"

#include <cstring>

namespace sh::store {

int prepare(sqlite3* db, std::string_view sql, Statement& statement) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    // Runs even on failure, when SQLite returns no statement, so an old statement here is always
    // finalized.
    statement.reset(raw);
    return rc;
}

int run(const Statement& statement) {
    const StatementUse use(statement);
    const int rc = use.step();
    // A row counts as success; the StatementUse resets the statement, so it holds no read
    // transaction.
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

std::string_view columnBytes(sqlite3_stmt* statement, int column) {
    // Blob first, then the size: asking for the size first could convert the value.
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (!data || size <= 0)
        return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::string errorText(sqlite3* db) {
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    if (!db)
        return text;
    // The low byte is the primary code: SQLITE_IOERR_WRITE gives SQLITE_IOERR.
    const int primary = sqlite3_extended_errcode(db) & 0xFF;
    const int system = sqlite3_system_errno(db);
    if (system != 0 &&
        (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL)) {
        text += " (";
        text += std::strerror(system);
        text += ")";
    }
    return text;
}

}  // namespace sh::store
