#include "qorhost/scoring_services.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "host/services.h"
#include "qorhost/session.h"

namespace qor {

void ScoringHost::reset_switches() {
  fail_module_load = false;
  fail_entry_lookup = false;
  fail_entry_call = false;
  fail_name_maker = false;
  sort_out_of_memory = false;
}

ScoringHost& scoring_host() {
  static ScoringHost h;
  return h;
}

// --- the record sort ----------------------------------------------------------------------

int32_t scoring_records_sort(void* records, int32_t record_length, int64_t count,
                             int32_t key_length, const SortKeyDescription* key, int32_t /*zero*/) {
  if (records == nullptr || record_length <= 0 || count < 0 || key == nullptr || key_length < 0 ||
      key->offset < 0 || key->offset + key_length > record_length) {
    return -1;
  }
  if (scoring_host().sort_out_of_memory) return kSortOutOfMemory;
  if (count < 2) return 0;
  auto* base = static_cast<unsigned char*>(records);
  const auto width = static_cast<size_t>(record_length);
  try {
    std::vector<int64_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    const size_t offset = static_cast<size_t>(key->offset);
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
      return std::memcmp(base + static_cast<size_t>(a) * width + offset,
                         base + static_cast<size_t>(b) * width + offset,
                         static_cast<size_t>(key_length)) < 0;
    });
    std::vector<unsigned char> copy(base, base + static_cast<size_t>(count) * width);
    for (size_t k = 0; k < order.size(); ++k) {
      std::memcpy(base + k * width, copy.data() + static_cast<size_t>(order[k]) * width, width);
    }
  } catch (const std::bad_alloc&) {
    return kSortOutOfMemory;
  }
  return 0;
}

namespace {

// --- dravenul: the naming bridge ---------------------------------------------------------
//
// Input check: a variable can be handled unless its name is one the
// generated code may make itself: beginning with "_" or with one of the
// prefixes P_, R_, E_, I_, F_, U_, or one of pZero, XBETA, Residual, Error
// (case does not count).
//
// Names: a base name holds two free leading characters (for the writer's
// prefix) and then the response name, for a level of a multinomial response
// followed by the level's text made a valid name part (every character
// other than a letter, digit or "_" becomes "_"), cut at 32 characters. The
// label argument is the response name, for a level its text.

constexpr int32_t kNameArea = 32;
constexpr char kModuleName[] = "dravenul";

struct BridgeState {
  std::deque<CodeTextBuffer> buffers;
  std::deque<std::string> areas;
  std::vector<CodeTextBuffer*> slots;
};

// The bridge states a step made and has not finalized: a step that ends
// early (an error while its code is written) leaves them, and the step's
// end deletes them. States made outside a step are the caller's own.
struct LiveBridges {
  std::mutex lock;
  std::set<BridgeState*> states;
};
LiveBridges& live_bridges() {
  static LiveBridges live;
  return live;
}

struct DravenulModule {
  int32_t id = 0;
};
DravenulModule g_dravenul;

std::string trimmed(const char* text, int64_t length) {
  std::string s;
  if (text != nullptr && length > 0) s.assign(text, static_cast<size_t>(length));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

bool same_nocase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t k = 0; k < n; ++k) {
    if (std::toupper(static_cast<unsigned char>(a[k])) !=
        std::toupper(static_cast<unsigned char>(b[k]))) {
      return false;
    }
  }
  return true;
}

int32_t bridge_input_check(NamingBridge* /*bridge*/, int32_t /*zero*/,
                           const InputCheckRequest* request) {
  if (request == nullptr || request->name == nullptr || request->name_length <= 0) return 1;
  const std::string name = trimmed(request->name, request->name_length);
  if (name.empty() || name[0] == '_') return 1;
  if (name.size() >= 2 && name[1] == '_' &&
      std::strchr("PREIFU", std::toupper(static_cast<unsigned char>(name[0]))) != nullptr) {
    return 1;
  }
  for (const char* reserved : {"pZero", "XBETA", "Residual", "Error"}) {
    if (same_nocase(name, reserved)) return 1;
  }
  return 0;
}

CodeTextBuffer* new_text(BridgeState* state, const std::string& text) {
  std::string& area = state->areas.emplace_back(static_cast<size_t>(kNameArea), ' ');
  const size_t n = std::min(text.size(), static_cast<size_t>(kNameArea));
  area.replace(0, n, text, 0, n);
  CodeTextBuffer& b = state->buffers.emplace_back();
  b.capacity = kNameArea;
  b.length = static_cast<int64_t>(n);
  b.text = area.data();
  return &b;
}

std::string valid_part(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_') c = '_';
  }
  return s;
}

int32_t bridge_name_maker(NamingBridge* bridge, int32_t /*zero*/, ...) {
  if (bridge == nullptr || bridge->state == nullptr) return 1;
  if (scoring_host().fail_name_maker) return 1;
  auto* state = static_cast<BridgeState*>(bridge->state);
  NamingRequest& r = bridge->request;
  const std::string response = trimmed(r.input.name, r.input.name_length);
  if (response.empty()) return 1;
  if (r.level_texts == nullptr || r.level_count <= 0) {
    r.base_name = new_text(state, "__" + response);
    r.label_argument = new_text(state, response);
    return 0;
  }
  if (r.level_width <= 0) return 1;
  const int32_t count = r.level_count;
  state->slots.assign(2 * static_cast<size_t>(count) + 2, nullptr);
  state->slots[0] = new_text(state, response);
  for (int32_t i = 0; i < count; ++i) {
    const std::string level =
        trimmed(r.level_texts + static_cast<int64_t>(i) * r.level_width, r.level_width);
    state->slots[1 + i] = new_text(state, level);
    state->slots[count + 1 + i] = new_text(state, "__" + response + valid_part(level));
  }
  state->slots[2 * count + 1] = new_text(state, "__" + response);
  r.level_slots = state->slots.data();
  return 0;
}

void bridge_finalize(NamingBridge* bridge) {
  if (bridge == nullptr || bridge->state == nullptr) return;
  auto* state = static_cast<BridgeState*>(bridge->state);
  {
    std::lock_guard<std::mutex> hold(live_bridges().lock);
    live_bridges().states.erase(state);
  }
  delete state;
  bridge->state = nullptr;
  ++scoring_host().bridges_finalized;
}

int32_t dravenul_entry(NamingBridge* bridge, int64_t* /*word*/) {
  if (bridge == nullptr || scoring_host().fail_entry_call) return 1;
  bridge->finalize = &bridge_finalize;
  bridge->input_check = &bridge_input_check;
  bridge->name_maker = &bridge_name_maker;
  bridge->names_present = 1;
  auto* state = new BridgeState;
  bridge->state = state;
  if (Session::active() && Session::current().in_step()) {
    std::lock_guard<std::mutex> hold(live_bridges().lock);
    live_bridges().states.insert(state);
  }
  ++scoring_host().bridges_made;
  return 0;
}

}  // namespace

int64_t scoring_bridges_end_step() {
  std::set<BridgeState*> states;
  {
    std::lock_guard<std::mutex> hold(live_bridges().lock);
    states.swap(live_bridges().states);
  }
  for (BridgeState* state : states) delete state;
  return static_cast<int64_t>(states.size());
}

int32_t scoring_module_load(void** handle, const char* name, int32_t, int32_t, int32_t, int32_t) {
  if (handle == nullptr) return 1;
  *handle = nullptr;
  if (name == nullptr || std::strncmp(name, kModuleName, 8) != 0) return 1;
  if (scoring_host().fail_module_load) return 1;
  *handle = &g_dravenul;
  return 0;
}

int32_t scoring_module_entry_get(void* handle, void** entry) {
  if (entry == nullptr) return 1;
  *entry = nullptr;
  if (handle != &g_dravenul || scoring_host().fail_entry_lookup) return 1;
  *entry = reinterpret_cast<void*>(&dravenul_entry);
  return 0;
}

}  // namespace qor
