/*
 * Wraps the SQLite C API in RAII types that throw SqliteError on failure. Database owns the
 * connection and sets it up, Statement owns one prepared statement with chained binds and column
 * reads, and Transaction holds a write transaction that rolls back unless commit() ran. A
 * Statement keeps the raw connection handle to fetch error messages, so the Database must outlive
 * every Statement and Transaction made from it.
 */
#include "kz/sqlite.hpp"

namespace kz::db {
namespace {
// A null handle means sqlite3_open_v2 could not even allocate a connection, so there is no handle
// to ask for a message.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw SqliteError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
}  // namespace

Database::Database(const std::string& path) {
    // NOMUTEX drops SQLite's per-connection locking, so one connection must not be used from two
    // threads at once.
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // sqlite3_open_v2 can return a handle even when it fails, and that handle still has to be
        // closed.
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError("cannot open " + path + ": " + msg);
    }
    // Waits up to 5000 ms for another connection's lock before a statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    // WAL with NORMAL sync survives a killed process; only a power cut may lose the
    // newest transactions, never the file's consistency.
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
}

Database::~Database() {
    if (db_) sqlite3_close_v2(db_);
}

void Database::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "error";
        sqlite3_free(err);
        throw SqliteError(std::string("exec failed: ") + msg);
    }
}

Statement Database::prepare(const char* sql) { return Statement(db_, sql); }

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::string Database::integrity_check() {
    auto st = prepare("PRAGMA integrity_check");
    // Only the first row is read, so when there are several problems only the first message comes
    // back.
    return st.step() ? st.column_text(0) : "no answer";
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        fail(db, std::string("prepare failed for \"") + sql + "\"");
    }
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
    return *this;
}
Statement& Statement::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
    return *this;
}
// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view need not outlive the call.
Statement& Statement::bind(int index, std::string_view value) {
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}
Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
    return *this;
}

// Returns true for each result row and false once the statement is finished. Any other code
// throws, so callers loop with while (st.step()).
bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
}

// Steps through every row and discards it, then resets and clears the bindings so the same
// statement can be bound and run again.
void Statement::run() {
    while (step()) {
    }
    reset();
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
Statement& Statement::bind_blob(int index, std::string_view bytes) {
    if (sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

// The view points into SQLite's memory and is valid only until the next step, reset or finalize. A
// NULL or zero-length blob gives an empty view.
std::string_view Statement::column_blob(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    return p ? std::string_view(static_cast<const char*>(p),
                                static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string_view();
}

std::string Statement::column_text(int col) const {
    auto p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
}
bool Statement::column_is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

// BEGIN IMMEDIATE takes the write lock at once, so a busy database makes this constructor fail
// (after the busy timeout) rather than the first write.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
Transaction::~Transaction() {
    // ROLLBACK errors are swallowed because a throwing destructor during stack unwinding would
    // terminate the program.
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}
// done_ is set only after COMMIT succeeds, so a failed commit is still rolled back by the
// destructor.
void Transaction::commit() {
    db_.exec("COMMIT");
    done_ = true;
}

}  // namespace kz::db
