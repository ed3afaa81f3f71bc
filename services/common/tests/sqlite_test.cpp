/*
 * Tests the SQLite wrapper: bound parameters, scoped transactions, WAL journal mode, the integrity
 * check and errors thrown as SqliteError.
 */
#include "kz/sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kz::db;

TEST(Sqlite, BoundParametersKeepHostileTextAsData) {
    Database db(":memory:");
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v REAL)");
    auto ins = db.prepare("INSERT INTO t(name, v) VALUES(?, ?)");
    // The quote-laden text is bound rather than spliced into SQL, so it is stored verbatim and the
    // table survives; the same statement is then bound and run again.
    ins.bind_all(std::string_view("x'); DROP TABLE t; --"), 1.5).run();
    ins.bind_all(std::string_view("plain"), 2.5).run();
    auto q = db.prepare("SELECT name, v FROM t ORDER BY id");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.column_text(0), "x'); DROP TABLE t; --");
    EXPECT_DOUBLE_EQ(q.column_double(1), 1.5);
    ASSERT_TRUE(q.step());
    EXPECT_FALSE(q.step());
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    // A file database is needed because SQLite keeps in-memory databases in memory journal mode,
    // so the wal check below could not pass on one.
    auto path = std::filesystem::temp_directory_path() / "kz_sqlite_test.db";
    std::filesystem::remove(path);
    {
        Database db(path.string());
        db.exec("CREATE TABLE t(x INTEGER)");
        {
            // Leaving this scope without commit rolls the insert back, so only the committed row 2
            // remains.
            Transaction tx(db);
            db.prepare("INSERT INTO t VALUES(1)").run();
        }
        {
            Transaction tx(db);
            db.prepare("INSERT INTO t VALUES(2)").run();
            tx.commit();
        }
        auto q = db.prepare("SELECT group_concat(x) FROM t");
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.column_text(0), "2");
        auto mode = db.prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode.step());
        EXPECT_EQ(mode.column_text(0), "wal");
        EXPECT_EQ(db.integrity_check(), "ok");
    }
    // An unopenable path and invalid SQL both throw SqliteError.
    EXPECT_THROW(Database("/nonexistent/dir/x.db"), SqliteError);
    Database db(":memory:");
    EXPECT_THROW(db.prepare("SELEC nonsense"), SqliteError);
    std::filesystem::remove(path);
}
