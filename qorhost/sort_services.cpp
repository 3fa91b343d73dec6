// The host's record sort (group 481): a request names a utility file of
// fixed-length records and a key; slot 2 runs the request's two callbacks
// through their thunks, slot 5 (the record source) reads the input records
// and sorts them in memory, slot 6 (the record sink) writes them in key order
// to the output file, which is then positioned at its start.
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

// Records read by the source and not yet written by the sink, by request body.
std::mutex g_pending_lock;
std::map<const void*, std::vector<char>> g_pending;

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

int32_t svc_sort_source(void* body, int64_t, int64_t, int64_t) {
  HostSortRequest* r = sort_request_of_body(body);
  if (!request_usable(r)) return -1;
  DataHost::UtilFile* in = data_host(S()).util(r->input->file);
  if (in == nullptr) return -1;
  const auto length = static_cast<size_t>(r->input->record_length);
  const auto count = static_cast<size_t>(r->input->records);
  if (in->bytes.size() < length * count) return -1;
  std::vector<const char*> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = in->bytes.data() + i * length;
  const HostSortKey key = *r->key;
  std::stable_sort(order.begin(), order.end(),
                   [&](const char* a, const char* b) { return key_less(a, b, key); });
  std::vector<char> sorted(length * count);
  for (size_t i = 0; i < count; ++i) std::memcpy(sorted.data() + i * length, order[i], length);
  std::lock_guard<std::mutex> lock(g_pending_lock);
  g_pending[body] = std::move(sorted);
  return 0;
}

int32_t svc_sort_sink(void* body, int64_t, int64_t, int64_t) {
  HostSortRequest* r = sort_request_of_body(body);
  std::vector<char> records;
  {
    std::lock_guard<std::mutex> lock(g_pending_lock);
    auto it = g_pending.find(body);
    if (it == g_pending.end()) return -1;
    records = std::move(it->second);
    g_pending.erase(it);
  }
  DataHost::UtilFile* out = r != nullptr ? data_host(S()).util(r->output_file) : nullptr;
  if (out == nullptr) return -1;
  out->bytes = std::move(records);
  out->position = 0;
  return 0;
}

int32_t svc_sort_further(void*, int64_t, int64_t, int64_t) { return 0; }

int32_t svc_sort_run(HostSortRequest* r) {
  if (r == nullptr || r->first_thunk == nullptr) return -1;
  void* body = reinterpret_cast<char*>(r) + kSortBodyOffset;
  int32_t status = reinterpret_cast<HostSortCallback>(r->first_thunk)(body, 0, 0, 0);
  if (status >= 0 && r->second_thunk != nullptr) {
    status = reinterpret_cast<HostSortCallback>(r->second_thunk)(body, 0, 0, 0);
  }
  for (int32_t i = 0; status >= 0 && i < kSortFurtherCallbacks; ++i) {
    if (r->further_thunks[i] != nullptr) {
      status = reinterpret_cast<HostSortCallback>(r->further_thunks[i])(body, 0, 0, 0);
    }
  }
  {
    // Records a failed request left behind are dropped.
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
  put(storage, svc::Group481Slot7, &svc_sort_further);
  put(storage, svc::Group481Slot8, &svc_sort_further);
  put(storage, svc::Group481Slot9, &svc_sort_further);
}

}  // namespace qor
