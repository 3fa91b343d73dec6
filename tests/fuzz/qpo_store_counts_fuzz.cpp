// Fuzz target of a procedure reading a stored model whose records are well
// formed but hold other counts and indexes: the input picks a sound store
// (one of the qpo_store seeds) and up to eight changes, each an int32 field
// of one record (found by decoding the records by their signatures; the
// counts of counted arrays are left alone, so every record still matches its
// bytes) and the value it takes. A QPO step then reads the store as the
// qpo_store target does: it reads it or fails with a message, never reading
// outside a buffer, hanging or allocating what the store does not hold.
//
// Input: byte 0 picks the store; then 12 bytes per change: the record (a
// little-endian uint32 taken modulo the record count), the int field of the
// record (uint32 modulo its int fields) and the new value (int32).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/module.h"
#include "qorhost/data/data_host.h"
#include "qorhost/session.h"
#include "qorhost/step.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

// The sound stores the changes start from.
const char* const kSeeds[] = {"one_group.qis", "by_groups.qis", "class_effects.qis"};

uint32_t u32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

// The byte offsets of the int32 fields (i and l) of a record's bytes, by its
// signature; none when the signature does not describe the bytes.
std::vector<size_t> int_fields(const std::string& signature, const std::vector<uint8_t>& data) {
  std::vector<size_t> out;
  size_t at = 0;
  for (size_t i = 0; i < signature.size();) {
    bool counted = false;
    int64_t count = 1;
    if (signature[i] == '*') {
      counted = true;
      ++i;
    } else if (signature[i] >= '0' && signature[i] <= '9') {
      count = 0;
      while (i < signature.size() && signature[i] >= '0' && signature[i] <= '9') {
        count = count * 10 + (signature[i] - '0');
        if (count > (1 << 24)) return {};
        ++i;
      }
    }
    if (i >= signature.size()) return {};
    const char letter = signature[i++];
    const int size = letter == 'd' ? 8 : (letter == 'i' || letter == 'l') ? 4 : 1;
    if (counted) {
      if (at + 4 > data.size()) return {};
      int32_t n = 0;
      std::memcpy(&n, data.data() + at, 4);
      if (n < 0) return {};
      at += 4;
      count = n;
    }
    if (static_cast<uint64_t>(count) * static_cast<uint64_t>(size) > data.size() - at) return {};
    if (size == 4) {
      for (int64_t k = 0; k < count; ++k) out.push_back(at + static_cast<size_t>(k) * 4);
    }
    at += static_cast<size_t>(count * size);
  }
  return at == data.size() ? out : std::vector<size_t>{};
}

struct Record {
  int64_t entry;
  int64_t seq;
  std::string signature;
  std::vector<uint8_t> data;
};

// Applies the input's changes to the store file; false when it cannot.
bool change_records(const std::string& file, const uint8_t* data, size_t size) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  std::vector<Record> records;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT entry, seq, signature, data FROM record ORDER BY entry, seq",
                         -1, &q, nullptr) == SQLITE_OK) {
    while (sqlite3_step(q) == SQLITE_ROW) {
      Record r;
      r.entry = sqlite3_column_int64(q, 0);
      r.seq = sqlite3_column_int64(q, 1);
      const auto* sig = sqlite3_column_text(q, 2);
      r.signature = sig != nullptr ? reinterpret_cast<const char*>(sig) : "";
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(q, 3));
      r.data.assign(bytes, bytes + sqlite3_column_bytes(q, 3));
      if (!int_fields(r.signature, r.data).empty()) records.push_back(std::move(r));
    }
  }
  sqlite3_finalize(q);
  bool ok = !records.empty();
  for (size_t at = 0; ok && at + 12 <= size && at < 12 * 8; at += 12) {
    Record& r = records[u32(data + at) % records.size()];
    const std::vector<size_t> fields = int_fields(r.signature, r.data);
    const size_t offset = fields[u32(data + at + 4) % fields.size()];
    std::memcpy(r.data.data() + offset, data + at + 8, 4);
    sqlite3_stmt* u = nullptr;
    ok = sqlite3_prepare_v2(db, "UPDATE record SET data = ?3 WHERE entry = ?1 AND seq = ?2", -1, &u,
                            nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_int64(u, 1, r.entry);
      sqlite3_bind_int64(u, 2, r.seq);
      sqlite3_bind_blob(u, 3, r.data.data(), static_cast<int>(r.data.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(u) == SQLITE_DONE;
    }
    sqlite3_finalize(u);
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace

KELVORIN_FUZZ_TARGET(qpo_store_counts) {
  static const bool registered = [] {
    qor::register_builtin_procedures();
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;
#ifdef KELVORIN_SOURCE_DIR
  const fs::path seeds = fs::path(KELVORIN_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "qpo_store";
#else
  const fs::path seeds = fs::path(__FILE__).parent_path() / "corpus" / "qpo_store";
#endif
  const fs::path dir =
      fs::temp_directory_path() / ("kelvorin-qpo-counts-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::error_code error;
  fs::copy_file(seeds / kSeeds[data[0] % std::size(kSeeds)], dir / "model.qis",
                fs::copy_options::overwrite_existing, error);
  if (!error && change_records((dir / "model.qis").string(), data + 1, size - 1)) {
    qor::Session session;
    session.register_static_module("kelvorin", &mcn_main, &wqbldtg1);
    if (qor::assign_library(session, "FZ", dir.string()).empty()) {
      qor::run_program(session,
                       "proc qpo instore=fz.model; show all; show program(width=40); run;");
    }
  }
  fs::remove_all(dir);
  return 0;
}
