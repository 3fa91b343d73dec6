/*
 * Reads and alters an item store directly through SQLite, without the engine. store_entry_id turns
 * a path into an entry's id by walking the tree from the root, and the other two functions use
 * that id to delete a subtree or fetch one record. Each of these opens its own connection to the
 * file and closes it when done, while store_entry_id works on the caller's.
 */
#include "tests/support/store_file.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvorin_test {

int64_t store_entry_id(sqlite3* db, const std::string& path) {
  const auto one_id = [&](const char* sql, int64_t parent, const std::string& name) -> int64_t {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &q, nullptr), SQLITE_OK);
    sqlite3_bind_int64(q, 1, parent);
    sqlite3_bind_text(q, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    const int64_t id = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    return id;
  };
  // The root has no parent or name to match. Its query still mentions ?1 and ?2, in tests that
  // hold for non-null values, so one_id can bind both parameters in either query.
  int64_t id = one_id("SELECT id FROM entry WHERE parent IS NULL AND ?1 = ?1 AND ?2 = ?2", 0, "");
  std::stringstream parts(path);
  // The path "a/b" looks up a below the root, then b below a. The walk stops at the first name not
  // found, and an empty path gives the root's id.
  for (std::string name; std::getline(parts, name, '/') && id >= 0;) {
    id = one_id("SELECT id FROM entry WHERE parent = ?1 AND name = ?2", id, name);
  }
  return id;
}

void remove_store_entry(const std::string& file, const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const int64_t id = store_entry_id(db, path);
  EXPECT_GE(id, 0) << path;
  if (id >= 0) {
    // t is the entry itself and, step by step, everything below it. A WITH clause serves a single
    // statement, so the text is put before both deletes.
    const std::string below = "WITH RECURSIVE t(id) AS (SELECT " + std::to_string(id) +
                              " UNION ALL SELECT e.id FROM entry e JOIN t ON e.parent = t.id) ";
    // Records go first: they are found through the entry tree, which the second statement removes.
    const std::string sql = below + "DELETE FROM record WHERE entry IN (SELECT id FROM t);" +
                            below + "DELETE FROM entry WHERE id IN (SELECT id FROM t);";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "");
    sqlite3_free(error);
  }
  sqlite3_close(db);
}

std::vector<uint8_t> read_store_record(const std::string& file, const std::string& path, int seq,
                                       std::string* signature) {
  std::vector<uint8_t> data;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    // SQLite can hand back a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    return data;
  }
  const int64_t id = store_entry_id(db, path);
  EXPECT_GE(id, 0) << path;
  sqlite3_stmt* q = nullptr;
  EXPECT_EQ(
      sqlite3_prepare_v2(db, "SELECT signature, data FROM record WHERE entry = ?1 AND seq = ?2", -1,
                         &q, nullptr),
      SQLITE_OK);
  sqlite3_bind_int64(q, 1, id);
  sqlite3_bind_int(q, 2, seq);
  if (sqlite3_step(q) == SQLITE_ROW) {
    if (signature != nullptr) *signature = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(q, 1));
    // Copied now, because the column's memory is released by sqlite3_finalize.
    data.assign(bytes, bytes + sqlite3_column_bytes(q, 1));
  } else {
    ADD_FAILURE() << "no record " << seq << " in " << path;
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return data;
}

}  // namespace kelvorin_test
