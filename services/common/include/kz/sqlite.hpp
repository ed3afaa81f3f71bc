#pragma once
// A small RAII layer over SQLite. Values only ever reach SQL as bound parameters; the SQL
// text itself is always a constant of the caller. Errors throw SqliteError: the store is
// opened at start-up (a process edge) and a failing statement is a fault, not a result.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kz::db {

class SqliteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Statement;

class Database {
  public:
    // Opens (creating) the file in WAL mode with a busy timeout; ":memory:" works too.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql);  // constant SQL without parameters (schema, pragmas)
    Statement prepare(const char* sql);
    std::int64_t last_insert_rowid() const;
    // "ok" when the integrity check passes.
    std::string integrity_check();
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

class Statement {
  public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept
        : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // Parameters are 1-based, as in SQLite.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind_null(int index);
    Statement& bind_blob(int index, std::string_view bytes);

    template <typename... Args>
    Statement& bind_all(Args&&... args) {
        int i = 1;
        (bind(i++, std::forward<Args>(args)), ...);
        return *this;
    }

    // True while a row is available.
    bool step();
    // Runs a statement that returns no rows, then resets it for reuse.
    void run();
    void reset();

    std::int64_t column_int(int col) const;
    double column_double(int col) const;
    std::string column_text(int col) const;
    bool column_is_null(int col) const;
    // The bytes of a BLOB column, valid until the next step or reset.
    std::string_view column_blob(int col) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back unless commit() was called.
class Transaction {
  public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Database& db_;
    bool done_ = false;
};

}  // namespace kz::db
