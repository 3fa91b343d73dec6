// Fuzz target of the item-store reader: any bytes, taken as a store file,
// either are refused when the root is opened (not a store, damaged) or read
// as a tree whose every directory lists and every item reads, record by
// record, to its end or to a clear failure status; nothing is read outside a
// buffer and nothing is written to the file.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qorhost/store/item_store_host.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

using qor::store::ItemStoreHost;

int32_t read(ItemStoreHost& host, void* item, const char* signature, ...) {
  va_list args;
  va_start(args, signature);
  const int32_t status = host.read(item, signature, &args);
  va_end(args);
  return status;
}

// Reads an item's records as ints, doubles and bytes until its end.
void read_item(ItemStoreHost& host, void* item) {
  for (int step = 0; step < 4096; ++step) {
    int32_t i = 0;
    double d = 0;
    char c = 0;
    int32_t s = read(host, item, "i", &i);
    if (s == kStoreStatusWrongType) s = read(host, item, "d", &d);
    if (s == kStoreStatusWrongType) s = read(host, item, "c", &c);
    if (s == kStoreStatusWrongType) continue;
    if (s != 0) {
      if (s != kStoreStatusEndOfItem && s != kStoreStatusDamaged) std::abort();
      return;
    }
    // A count read as an int may be the count of an array that follows.
    if (i > 0 && i <= 4096) {
      std::string buffer(static_cast<size_t>(i), '\0');
      read(host, item, "*b", i, buffer.data());
    }
  }
}

void walk(ItemStoreHost& host, void* dir, int depth) {
  if (depth > 16) return;
  for (int n = 0; n < 1024; ++n) {
    StoreDirEntry e;
    const int32_t s = read(host, dir, "D", &e);
    if (s == kStoreStatusEndOfDirectory || s == kStoreStatusDamaged) return;
    if (s != 0) std::abort();
    if (e.name_length == 0 || e.name_length > kStoreEntryNameMax) std::abort();
    void* h = nullptr;
    int32_t instance = e.instance;
    if (host.open(dir, &h, e.name, e.name_length, &instance, e.kind, kStoreAccessRead, nullptr) !=
        0) {
      continue;
    }
    if (e.kind == kStoreKindDirectory) {
      walk(host, h, depth + 1);
    } else {
      read_item(host, h);
    }
    host.close(h, kStoreCloseItem);
  }
}

}  // namespace

KELVORIN_FUZZ_TARGET(item_store) {
  const std::string path = "/tmp/kelvorin-store-fuzz-" + std::to_string(::getpid()) + ".qis";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    ItemStoreHost host(
        [&](std::string_view, std::string* out) {
          *out = path;
          return 0;
        },
        nullptr);
    void* root = nullptr;
    StoreOpenInfo info{};
    const int32_t s = host.open(nullptr, &root, "FUZZ.STORE", 10, nullptr, kStoreKindRoot,
                                kStoreAccessRead, &info);
    if (s == 0) {
      if (info.tag_length < 0 || info.tag_length > 64) std::abort();
      walk(host, root, 0);
      host.close(root, kStoreCloseKeep);
    } else if (s != kStoreStatusNotAStore && s != kStoreStatusDamaged &&
               s != kStoreStatusFileFailed) {
      std::abort();
    }
  }
  ::unlink(path.c_str());
  ::unlink((path + "-journal").c_str());
  return 0;
}
