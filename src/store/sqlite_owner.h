#pragma once

// Owners for SQLite's C handles, and the helpers every statement of the store goes through.
// Internal to the store library: its public header never includes sqlite3.h.

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace sh::store {

struct DatabaseCloser {
    // close_v2: should a statement outlive its connection by mistake, the connection
    // closes when that statement is finalized instead of leaking with its WAL open.
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One use of a prepared statement: reset and unbound when the use ends, however it ends.
// A statement left mid-way keeps its read transaction, and with it a WAL snapshot that
// stops checkpoints and hides later commits from this connection.
class StatementUse {
public:
    explicit StatementUse(const Statement& statement) : m_statement(statement.get()) {}
    ~StatementUse() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

    sqlite3_stmt* get() const { return m_statement; }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() const { return sqlite3_step(m_statement); }

private:
    sqlite3_stmt* m_statement;
};

// Prepares one statement for the life of the connection. SQLITE_OK or an error code.
int prepare(sqlite3* db, std::string_view sql, Statement& statement);

// Runs a statement that returns no rows; SQLITE_DONE (and SQLITE_ROW) become SQLITE_OK.
int run(const Statement& statement);

// Text of a column as it is stored, TEXT or BLOB alike; empty for NULL.
std::string_view columnBytes(sqlite3_stmt* statement, int column);

// sqlite3_errmsg, and the operating system's reason when SQLite kept one ("disk I/O error
// (File too large)"): the disk-I/O message alone does not tell a full disk from a
// failing one.
std::string errorText(sqlite3* db);

}  // namespace sh::store
