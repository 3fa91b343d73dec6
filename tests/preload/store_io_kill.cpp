// A library a test preloads into qor (LD_PRELOAD) to kill it at a chosen
// point of writing an item store. It puts a file system layer of its own in
// front of SQLite's default one, which passes every call on and counts the
// calls that change a store's files (".qis" and ".qis-journal"): opening a
// file for writing, a write, a truncation, a sync and a removal.
//
// STORE_IO_LOG=<file>: each such call appends one letter to the file before
// it is made (O = open, W = write, T = truncate, S = sync, D = delete; a
// capital for the store, the same in lower case for its journal), so that a
// run that is not killed lists the calls in order.
// STORE_IO_KILL_AT=<n>: the process kills itself with SIGKILL just before
// the n-th such call (1 the first).
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
long g_kill_at = 0;
long g_calls = 0;
int g_log = -1;

// 'S' for the store, 'J' for its journal, 0 for any other file.
char kind_of(const char* path) {
  if (path == nullptr) return 0;
  const size_t n = std::strlen(path);
  const auto ends = [&](const char* tail) {
    const size_t k = std::strlen(tail);
    return n >= k && std::strcmp(path + n - k, tail) == 0;
  };
  if (ends(".qis")) return 'S';
  if (ends(".qis-journal")) return 'J';
  return 0;
}

void count(char kind, char call) {
  if (kind == 0) return;
  ++g_calls;
  if (g_log >= 0) {
    const char letter = kind == 'S' ? call : static_cast<char>(call - 'A' + 'a');
    if (::write(g_log, &letter, 1) != 1) ::_exit(99);
  }
  if (g_kill_at > 0 && g_calls == g_kill_at) ::raise(SIGKILL);
}

struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
  char kind;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }
char kind_of(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->kind; }

int shim_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int shim_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
  return real_of(f)->pMethods->xRead(real_of(f), p, n, at);
}
int shim_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  count(kind_of(f), 'W');
  return real_of(f)->pMethods->xWrite(real_of(f), p, n, at);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size) {
  count(kind_of(f), 'T');
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int shim_sync(sqlite3_file* f, int flags) {
  count(kind_of(f), 'S');
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int shim_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int shim_unlock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int shim_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int shim_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int shim_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int shim_device(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int shim_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int shim_shm_unmap(sqlite3_file* f, int remove) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), remove);
}
int shim_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), at, n, out);
}
int shim_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), at, p);
}

sqlite3_io_methods g_methods = {
    3,
    shim_close,
    shim_read,
    shim_write,
    shim_truncate,
    shim_sync,
    shim_file_size,
    shim_lock,
    shim_unlock,
    shim_check_reserved,
    shim_file_control,
    shim_sector_size,
    shim_device,
    shim_shm_map,
    shim_shm_lock,
    shim_shm_barrier,
    shim_shm_unmap,
    shim_fetch,
    shim_unfetch,
};

int shim_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  shim->kind = kind_of(name);
  shim->base.pMethods = nullptr;
  if ((flags & SQLITE_OPEN_READWRITE) != 0) count(shim->kind, 'O');
  const int rc = g_real->xOpen(g_real, name, shim->real, flags, out_flags);
  if (rc == SQLITE_OK && shim->real->pMethods != nullptr) shim->base.pMethods = &g_methods;
  return rc;
}

int shim_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  count(kind_of(name), 'D');
  return g_real->xDelete(g_real, name, sync_dir);
}

__attribute__((constructor)) void install() {
  g_real = sqlite3_vfs_find(nullptr);
  if (g_real == nullptr) return;
  if (const char* at = std::getenv("STORE_IO_KILL_AT")) g_kill_at = std::atol(at);
  if (const char* log = std::getenv("STORE_IO_LOG")) {
    g_log = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  g_vfs = *g_real;
  g_vfs.zName = "store_io_kill";
  g_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
  g_vfs.xOpen = shim_open;
  g_vfs.xDelete = shim_delete;
  sqlite3_vfs_register(&g_vfs, 1);
}

}  // namespace
