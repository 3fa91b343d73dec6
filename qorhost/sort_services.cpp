// The host's record sort (group 481): a request names a utility file of
// fixed-length records and a key; slot 2 runs the request's callbacks through
// their thunks. Slot 5 (the record source) reads the input records in runs of
// the request's work buffer and sorts each run; slot 7 merges the runs; slots
// 8 and 9 check the merged records' order and count; slot 6 (the record sink)
// writes them to the output file, which is then positioned at its start.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "host/services.h"
#include "host/sort_request.h"
#include "qorhost/data/data_host.h"
#include "qorhost/session.h"
#include "qorhost/sort_services.h"

namespace qor {
namespace {

Session& S() { return Session::current(); }

// The work of a request between its callbacks, by request body: the sorted
// runs the source made, and once merged the one run of all records.
struct Pending {
  std::vector<std::vector<char>> runs;
  int64_t records = 0;  // as many as the input said
  bool merged = false;
};
std::mutex g_pending_lock;
std::map<const void*, Pending> g_pending;

// Orders two keys: a double key ascending with missing values (NaN) first, any
// other key by its bytes.
bool key_less(const char* a, const char* b, const HostSortKey& key) {
  if (key.type == 1 && key.length == 8) {
    double x = 0.0;
    double y = 0.0;
    std::memcpy(&x, a + key.offset, 8);
    std::memcpy(&y, b + key.offset, 8);
    const bool nx = std::isnan(x);
    const bool ny = std::isnan(y);
    if (nx || ny) return nx && !ny;
    return x < y;
  }
  return std::memcmp(a + key.offset, b + key.offset, static_cast<size_t>(key.length)) < 0;
}

bool request_usable(const HostSortRequest* r) {
  return r != nullptr && r->input != nullptr && r->key != nullptr && r->input->record_length > 0 &&
         r->input->records >= 0 && r->key->offset >= 0 && r->key->length > 0 &&
         r->key->offset + r->key->length <= r->input->record_length;
}

// The records of a run in key order; ties keep their order.
void sort_run(char* records, size_t count, size_t length, const HostSortKey& key,
              std::vector<char>& out) {
  std::vector<const char*> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = records + i * length;
  std::stable_sort(order.begin(), order.end(),
                   [&](const char* a, const char* b) { return key_less(a, b, key); });
  out.resize(length * count);
  for (size_t i = 0; i < count; ++i) std::memcpy(out.data() + i * length, order[i], length);
}

// Merges the runs into one, stably: of equal keys the earlier run's come first.
void merge_runs(Pending& p, size_t length, const HostSortKey& key) {
  while (p.runs.size() > 1) {
    std::vector<std::vector<char>> next;
    for (size_t i = 0; i + 1 < p.runs.size(); i += 2) {
      const std::vector<char>& a = p.runs[i];
      const std::vector<char>& b = p.runs[i + 1];
      std::vector<char> out;
      out.reserve(a.size() + b.size());
      size_t x = 0;
      size_t y = 0;
      while (x < a.size() || y < b.size()) {
        const bool take_b = x >= a.size() || (y < b.size() && key_less(&b[y], &a[x], key));
        const std::vector<char>& from = take_b ? b : a;
        size_t& at = take_b ? y : x;
        out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                   from.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
      }
      next.push_back(std::move(out));
    }
    if (p.runs.size() % 2 == 1) next.push_back(std::move(p.runs.back()));
    p.runs = std::move(next);
  }
  p.merged = true;
}

// Slot 5, the record source: reads the input file in runs of the request's
// work buffer (its records, at most 10000; a buffer of the host's own when the
// request gives none) and sorts each run.
int32_t svc_sort_source(void* body, int64_t, int64_t, int64_t) {
  HostSortRequest* r = sort_request_of_body(body);
  if (!request_usable(r)) return -1;
  DataHost::UtilFile* in = data_host(S()).util(r->input->file);
  if (in == nullptr) return -1;
  const auto length = static_cast<size_t>(r->input->record_length);
  const auto count = static_cast<size_t>(r->input->records);
  if (in->bytes.size() < length * count) return -1;
  const size_t run_records =
      std::max<size_t>(1, std::min<size_t>(count, static_cast<size_t>(kSortBufferRecords)));
  std::vector<char> own;
  char* buffer = static_cast<char*>(r->input->buffer);
  if (buffer == nullptr) {
    own.resize(run_records * length);
    buffer = own.data();
  }
  Pending p;
  p.records = r->input->records;
  for (size_t first = 0; first < count; first += run_records) {
    const size_t n = std::min(run_records, count - first);
    std::memcpy(buffer, in->bytes.data() + first * length, n * length);
    p.runs.emplace_back();
    sort_run(buffer, n, length, *r->key, p.runs.back());
  }
  std::lock_guard<std::mutex> lock(g_pending_lock);
  g_pending[body] = std::move(p);
  return 0;
}

// The pending work of a request, or null.
Pending* pending_of(void* body) {
  auto it = g_pending.find(body);
  return it == g_pending.end() ? nullptr : &it->second;
}

// Slot 7, the merge: the sorted runs become one run in key order.
int32_t svc_sort_merge(void* body, int64_t, int64_t, int64_t) {
  HostSortRequest* r = sort_request_of_body(body);
  if (!request_usable(r)) return -1;
  std::lock_guard<std::mutex> lock(g_pending_lock);
  Pending* p = pending_of(body);
  if (p == nullptr) return -1;
  merge_runs(*p, static_cast<size_t>(r->input->record_length), *r->key);
  return 0;
}

// Slot 8, the order check: the merged run is in key order; -1 when it is not
// (or when nothing was merged).
int32_t svc_sort_check_order(void* body, int64_t, int64_t, int64_t) {
  HostSortRequest* r = sort_request_of_body(body);
  if (!request_usable(r)) return -1;
  std::lock_guard<std::mutex> lock(g_pending_lock);
  Pending* p = pending_of(body);
  if (p == nullptr || !p->merged) return -1;
  const auto length = static_cast<size_t>(r->input->record_length);
  if (p->runs.empty()) return 0;
  const std::vector<char>& run = p->runs[0];
  for (size_t at = length; at < run.size(); at += length) {
    if (key_less(&run[at], &run[at - length], *r->key)) return -1;
  }
  return 0;
}

// Slot 9, the count check: the merged run holds as many records as the input
// said; -1 when it does not (or when nothing was merged).
int32_t svc_sort_check_count(void* body, int64_t, int64_t, int64_t) {
  HostSortRequest* r = sort_request_of_body(body);
  if (!request_usable(r)) return -1;
  std::lock_guard<std::mutex> lock(g_pending_lock);
  Pending* p = pending_of(body);
  if (p == nullptr || !p->merged) return -1;
  const size_t bytes = p->runs.empty() ? 0 : p->runs[0].size();
  const auto length = static_cast<size_t>(r->input->record_length);
  return bytes == length * static_cast<size_t>(p->records) ? 0 : -1;
}

// Slot 6, the record sink: writes the records in key order to the output file
// (merging the runs first when no merge ran) and positions it at its start.
int32_t svc_sort_sink(void* body, int64_t, int64_t, int64_t) {
  HostSortRequest* r = sort_request_of_body(body);
  if (!request_usable(r)) return -1;
  std::vector<char> records;
  {
    std::lock_guard<std::mutex> lock(g_pending_lock);
    Pending* p = pending_of(body);
    if (p == nullptr) return -1;
    if (!p->merged) merge_runs(*p, static_cast<size_t>(r->input->record_length), *r->key);
    if (!p->runs.empty()) records = std::move(p->runs[0]);
    g_pending.erase(body);
  }
  DataHost::UtilFile* out = data_host(S()).util(r->output_file);
  if (out == nullptr) return -1;
  out->bytes = std::move(records);
  out->position = 0;
  return 0;
}

// Slot 2 runs a request: the source (the first callback), the further
// callbacks in order, then the sink (the second callback); the first negative
// status ends the run.
int32_t svc_sort_run(HostSortRequest* r) {
  if (r == nullptr || r->first_thunk == nullptr) return -1;
  void* body = reinterpret_cast<char*>(r) + kSortBodyOffset;
  int32_t status = reinterpret_cast<HostSortCallback>(r->first_thunk)(body, 0, 0, 0);
  for (int32_t i = 0; status >= 0 && i < kSortFurtherCallbacks; ++i) {
    if (r->further_thunks[i] != nullptr) {
      status = reinterpret_cast<HostSortCallback>(r->further_thunks[i])(body, 0, 0, 0);
    }
  }
  if (status >= 0 && r->second_thunk != nullptr) {
    status = reinterpret_cast<HostSortCallback>(r->second_thunk)(body, 0, 0, 0);
  }
  {
    // Work a failed request left behind is dropped.
    std::lock_guard<std::mutex> lock(g_pending_lock);
    g_pending.erase(body);
  }
  return status < 0 ? status : 0;
}

template <class Sig>
void put(std::map<int, std::vector<void*>>& storage, svc::Service<Sig> s, Sig* fn) {
  auto& slots = storage[s.group];
  if (slots.size() <= static_cast<size_t>(s.slot)) {
    slots.resize(static_cast<size_t>(s.slot) + 1, nullptr);
  }
  slots[static_cast<size_t>(s.slot)] = reinterpret_cast<void*>(fn);
}

}  // namespace

void install_sort_services(std::map<int, std::vector<void*>>& storage) {
  put(storage, svc::Group481Slot2, &svc_sort_run);
  put(storage, svc::Group481Slot5, &svc_sort_source);
  put(storage, svc::Group481Slot6, &svc_sort_sink);
  put(storage, svc::Group481Slot7, &svc_sort_merge);
  put(storage, svc::Group481Slot8, &svc_sort_check_order);
  put(storage, svc::Group481Slot9, &svc_sort_check_count);
}

}  // namespace qor
