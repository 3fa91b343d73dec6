// An item store's file as tests reach into it: a SQLite database whose
// entry table holds the tree of directories and items (parent, name) and
// whose record table holds each item's records.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvorin_test {

// The id of the entry at path (names below the store's root joined by
// '/'), or -1 when there is none.
int64_t store_entry_id(sqlite3* db, const std::string& path);

// Removes the entry at path from the store file, with the entries below it
// and their records: a part of the store lost.
void remove_store_entry(const std::string& file, const std::string& path);

// The bytes of record `seq` (from 0) of the item at path in the store file,
// with its signature; fails the current test and returns no bytes when there
// is no such record.
std::vector<uint8_t> read_store_record(const std::string& file, const std::string& path, int seq,
                                       std::string* signature);

}  // namespace kelvorin_test
