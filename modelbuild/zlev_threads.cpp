// The threaded combination pass of the levelization driver. The reading
// thread reads the observations, looks their classification values up in the
// levels the threaded levelization left behind and packs the level indices
// into blocks of rows; each worker turns the rows of its blocks into level
// combinations of every effect, kept in trees of its own. When the data are
// read the reading thread merges the workers' trees in worker order, so the
// combinations do not depend on thread timing.
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "design/design.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "modelbuild/driver.h"
#include "modelbuild/levelize.h"
#include "modelbuild/zlev_internal.h"

namespace {

constexpr int32_t kNoFail = static_cast<int32_t>(0x80000000u);
// A combination record: two words of the tree, the key pointer, the key.
constexpr int32_t kRecordKeyPointer = 16;
constexpr int32_t kRecordKey = 24;

using StartEntryFn = int32_t (*)(DesignState*, ...);
using NextEntryFn = int32_t (*)(DesignState*, ...);

bool posted(HostEvent* e, int32_t* code = nullptr) {
  if (e == nullptr || e->table->test(e, nullptr) == 0) return false;
  if (code != nullptr) e->table->test(e, code);
  return true;
}

bool is_numeric(const ModelVariable& v) {
  return v.descriptor != nullptr && v.descriptor->type == kVarNumeric;
}

enum class BlockResult { kDone, kOutOfMemory };

// The rows of the worker's block into its combination trees.
BlockResult combine_block(LevelizeWorker& w) {
  LevelizeBlock& b = *w.block;
  const ModelDescription* m = b.model;
  const bool drop_incomplete = (m->weight_flags & kWeightTolerant) != 0;
  b.cursor = b.row_buffer;
  for (int32_t r = 0; r < b.rows; ++r) {
    const auto* row = reinterpret_cast<const int32_t*>(b.cursor);
    if (w.level_row != nullptr) {
      std::memcpy(w.level_row, row, 4 * static_cast<size_t>(m->class_var_count));
      row = w.level_row;
    }
    int32_t k = 0;
    for (int32_t e = 0; e < m->effect_count; ++e) {
      const ModelEffect& effect = m->effects[e];
      if (effect.class_count == 0) continue;
      const int32_t size = b.record_sizes[k];
      int32_t& capacity = w.record_capacity[2 * k];
      int32_t& used = w.record_capacity[2 * k + 1];
      if (w.record_buffers[k] == nullptr || used >= capacity) {
        const int32_t records = capacity > 0 ? capacity : 50;
        auto* fresh = static_cast<char*>(pool_alloc(w.combination_pools[k],
                                                    static_cast<int64_t>(records) * size,
                                                    kAllocZeroedShort | kNoFail));
        if (fresh == nullptr) return BlockResult::kOutOfMemory;
        w.record_buffers[k] = fresh;
        capacity = records;
        used = 0;
      }
      char* record = w.record_buffers[k] + static_cast<int64_t>(used) * size;
      int32_t* key = reinterpret_cast<int32_t*>(record + kRecordKey);
      std::memcpy(record + kRecordKeyPointer, &key, sizeof key);
      zlev_detail::write_combination_key(effect, row, key);
      const int32_t this_effect = k++;
      if (drop_incomplete && zlev_detail::key_has_negative(key, effect.class_count)) continue;
      AvlTree* tree = w.combination_trees[this_effect];
      void* held = tree->ops->insert(tree, record);
      if (held == nullptr) return BlockResult::kOutOfMemory;
      if (held == record) ++used;
    }
    b.cursor += b.row_bytes;
  }
  return BlockResult::kDone;
}

}  // namespace

int32_t combination_pass_worker(void* worker, uint64_t /*a*/, uint64_t /*b*/, uint64_t /*c*/) {
  return levelize_worker_loop(static_cast<LevelizeWorker*>(worker), [](LevelizeWorker& r) {
    return combine_block(r) == BlockResult::kDone;
  });
}

namespace {

// The reading thread's side of the pass.
class ThreadedPass {
 public:
  ThreadedPass(DesignState* s, zlev_detail::CombinationScratch& cs)
      : s_(s), m_(s->model), t_(s->levelize_threads), cs_(cs) {}

  bool run() {
    if (t_ == nullptr || t_->workers <= 0 || t_->blocks == nullptr ||
        t_->worker_records == nullptr || t_->worker_records[0].value_trees == nullptr) {
      free_thread_level_tables(s_);
      return false;
    }
    prepare();
    t_->status = 0;
    for (int32_t w = 0; w < t_->workers; ++w) {
      LevelizeBlock& b = t_->blocks[w];
      b.rows = 0;
      b.cursor = b.row_buffer;
      b.dispatches = 0;
    }
    t_->observations_read = 0;
    t_->workers_active = 1;
    int32_t current = 0;
    int32_t failure = 0;
    bool failed = false;
    reinterpret_cast<StartEntryFn>(s_->start_entry)(s_);
    const auto next = reinterpret_cast<NextEntryFn>(s_->next_record_entry);
    while (next(s_) != 0) {
      s_->fetch_entry(s_, "zubywf", s_->inputs, raw_numeric_.data(), raw_character_.data(), roles_,
                      weight_, frequency_);
      ++t_->observations_read;
      if (!observation_stored(t_->blocks[current])) continue;
      LevelizeBlock& b = t_->blocks[current];
      if (b.rows >= b.capacity) {
        hand_over(current);
        current = idle_worker(&failure);
        if (current < 0) {
          failed = true;
          break;
        }
        t_->blocks[current].rows = 0;
        t_->blocks[current].cursor = t_->blocks[current].row_buffer;
      }
    }
    if (!failed) {
      hand_over(current);
      failed = !all_idle(&failure);
    }
    if (failed) {
      t_->status = static_cast<uint32_t>(failure) == kWorkerOutOfMemory ? kThreadStatusOutOfMemory
                                                                        : kThreadStatusFailed;
      // A failed worker has left its loop: shared threads cannot serve a
      // later pass, so they are stopped and the failure reported like any
      // other.
      t_->shared = 0;
    } else {
      merge();
    }
    free_thread_level_tables(s_);
    return !failed;
  }

 private:
  void prepare() {
    int32_t numeric = 0;
    int32_t character = 0;
    for (int32_t j = 0; j < m_->class_var_count; ++j) {
      if (is_numeric(m_->class_vars[j])) {
        ++numeric;
      } else {
        ++character;
      }
    }
    raw_numeric_.assign(static_cast<size_t>(std::max(numeric, 1)), 0.0);
    raw_character_.assign(static_cast<size_t>(std::max(character, 1)), RawTextSlot{});
    text_store_.clear();
    key_width_ = std::max(t_->longest_raw_text, 1);
    for (int32_t j = 0; j < m_->class_var_count; ++j) {
      const ModelVariable& v = m_->class_vars[j];
      if (is_numeric(v) || v.descriptor == nullptr) continue;
      key_width_ = std::max(key_width_, v.descriptor->length);
    }
    character = 0;
    for (int32_t j = 0; j < m_->class_var_count; ++j) {
      const ModelVariable& v = m_->class_vars[j];
      if (is_numeric(v)) continue;
      const int32_t length = v.descriptor != nullptr ? v.descriptor->length : 0;
      text_store_.emplace_back(static_cast<size_t>(std::max(length, 1)), ' ');
      raw_character_[static_cast<size_t>(character)].buffer = text_store_.back().data();
      raw_character_[static_cast<size_t>(character)].length = static_cast<uint32_t>(length);
      ++character;
    }
    probe_.assign(static_cast<size_t>(kProbeKey + key_width_ + 8), '\0');
    hook_flags_.assign(static_cast<size_t>(std::max(m_->class_var_count, 1)), 1);
    own_roles_.assign(static_cast<size_t>(std::max(s_->response_count, 1)), 0.0);
    with_roles_ = cs_.roles != nullptr;
    roles_ = with_roles_ ? cs_.roles : own_roles_.data();
    weight_ = with_roles_ ? cs_.weight : &own_weight_;
    frequency_ = with_roles_ ? cs_.frequency : &own_frequency_;
  }

  static bool unusable_weight(double v, bool zero_ok) {
    return missing::is_missing(v) || (zero_ok ? v < 0 : v <= 0);
  }

  // The observation's flags: 4 a role value missing, 1 an unusable weight or
  // frequency, 2 a missing continuous value or an unmatched level.
  uint32_t observation_flags() {
    uint32_t flags = 0;
    if (!with_roles_) {
      // Read without weight and frequency: only the explanatory values count.
    } else if (std::any_of(roles_, roles_ + s_->response_count,
                           [](double v) { return missing::is_missing(v); })) {
      flags = kObsResponseUnusable;
    } else if (s_->weight_count > 0 &&
               unusable_weight(*weight_, (m_->weight_flags & kWeightZeroUsable) != 0)) {
      flags = kObsWeightUnusable;
    } else if (s_->freq_var != nullptr &&
               unusable_weight(*frequency_, (m_->weight_flags & kWeightZeroUsable) != 0)) {
      flags = kObsWeightUnusable;
    }
    if (flags == 0) {
      for (int32_t j = 0; j < m_->cont_var_count; ++j) {
        if (m_->cont_vars[j].descriptor != nullptr && missing::is_missing(s_->inputs[j])) {
          flags = kObsNoDesignRow;
          break;
        }
      }
    }
    return flags;
  }

  // The level index of classification variable j's current raw value in the
  // levels the levelization left (the first worker's value trees), or -1.
  int32_t lookup(int32_t j, int32_t numeric_slot, int32_t character_slot) {
    const ModelVariable& v = m_->class_vars[j];
    if (v.descriptor == nullptr) return -1;
    AvlTree* tree = t_->worker_records[0].value_trees[j];
    if (tree == nullptr) return -1;
    char* probe = probe_.data();
    int32_t level = -1;
    if (is_numeric(v)) {
      std::memcpy(probe + kValueNumericKey, &raw_numeric_[static_cast<size_t>(numeric_slot)], 8);
      const auto* found = static_cast<const char*>(tree->ops->find(tree, probe));
      if (found != nullptr) std::memcpy(&level, found + kValueNumericLevel, 4);
    } else {
      const RawTextSlot& raw = raw_character_[static_cast<size_t>(character_slot)];
      char* key = probe + kValueCharacterKey;
      std::memcpy(probe + kValueCharacterPointer, &key, sizeof key);
      std::memset(key, ' ', static_cast<size_t>(key_width_));
      std::memcpy(key, raw.buffer, std::min<size_t>(raw.length, static_cast<size_t>(key_width_)));
      const auto* found = static_cast<const char*>(tree->ops->find(tree, probe));
      if (found != nullptr) std::memcpy(&level, found + kValueCharacterLevel, 4);
    }
    return level;
  }

  // Tests, looks up and (when usable) packs the current observation.
  bool observation_stored(LevelizeBlock& b) {
    const bool tolerant = (m_->weight_flags & kWeightTolerant) != 0;
    uint32_t flags = observation_flags();
    if (flags != 0 && !tolerant) return false;
    if (s_->class_relevance != nullptr) {
      std::fill(hook_flags_.begin(), hook_flags_.end(), 1);
      s_->class_relevance(hook_flags_.data(), m_->relevance_context);
    }
    int32_t numeric = 0;
    int32_t character = 0;
    for (int32_t j = 0; j < m_->class_var_count; ++j) {
      const bool num = is_numeric(m_->class_vars[j]);
      const int32_t level = lookup(j, numeric, character);
      if (num) {
        ++numeric;
      } else {
        ++character;
      }
      s_->levels[j] = level;
      if (level >= 0) continue;
      if (m_->class_vars[j].descriptor == nullptr) continue;
      if (s_->class_relevance != nullptr && hook_flags_[static_cast<size_t>(j)] == 0) continue;
      flags |= kObsNoDesignRow;
      if (m_->constructed_count == 0) break;
    }
    if ((flags & kObsNoDesignRow) != 0 && m_->constructed_count > 0) {
      bool all_pass = true;
      for (int32_t e = 0; e < m_->effect_count && all_pass; ++e) {
        const ModelEffect& effect = m_->effects[e];
        uint32_t effect_flags = 0;
        bool pass =
            effect.constructed_count == 0 || design_effect_usable(&effect_flags, s_, m_, e) == 1;
        for (int32_t i = 0; pass && i < effect.class_count; ++i) {
          if (s_->levels[effect.class_members[i]] == -1) pass = false;
        }
        all_pass = pass;
      }
      if (all_pass) flags &= ~(kObsNoDesignRow | kObsMembersAllMissing);
    }
    if (flags != 0) return false;
    std::memcpy(b.cursor, s_->levels, 4 * static_cast<size_t>(m_->class_var_count));
    b.cursor += b.row_bytes;
    ++b.rows;
    return true;
  }

  void hand_over(int32_t w) {
    ++t_->blocks[w].dispatches;
    HostEvent* work = t_->worker_records[w].events[kEventWork];
    work->table->post(work, 0);
  }

  int32_t idle_worker(int32_t* failure) {
    int32_t spins = 0;
    for (;;) {
      for (int32_t w = 0; w < t_->workers; ++w) {
        const LevelizeWorker& wr = t_->worker_records[w];
        if (posted(wr.events[kEventFailed], failure)) return -1;
        if (!posted(wr.events[kEventWork])) return w;
      }
      levelize_wait_a_little(spins);
    }
  }

  bool all_idle(int32_t* failure) {
    int32_t spins = 0;
    for (;;) {
      bool all = true;
      for (int32_t w = 0; w < t_->workers; ++w) {
        const LevelizeWorker& wr = t_->worker_records[w];
        if (posted(wr.events[kEventFailed], failure)) return false;
        if (posted(wr.events[kEventWork])) {
          all = false;
          break;
        }
      }
      if (all) return true;
      levelize_wait_a_little(spins);
    }
  }

  // Every worker's combinations, worker by worker, into the effects' trees.
  void merge() {
    int32_t k = 0;
    for (int32_t e = 0; e < m_->effect_count; ++e) {
      if (m_->effects[e].class_count == 0) continue;
      for (int32_t w = 0; w < t_->workers; ++w) {
        LevelizeWorker& wr = t_->worker_records[w];
        AvlTree* tree = wr.combination_trees[k];
        if (tree == nullptr) continue;
        for (void* node = tree->ops->first(tree); node != nullptr;
             node = tree->ops->next(tree, node)) {
          zlev_detail::insert_combination(
              cs_, e, reinterpret_cast<const int32_t*>(static_cast<char*>(node) + kRecordKey));
        }
        tree->ops->lock_acquire(tree);
        wr.combination_trees[k] = nullptr;
        tree->ops->lock_release(tree);
        tree->ops->destroy(tree);
      }
      ++k;
    }
  }

  static constexpr int32_t kProbeKey = 32;
  DesignState* s_;
  ModelDescription* m_;
  LevelizeThreads* t_;
  zlev_detail::CombinationScratch& cs_;
  std::vector<double> raw_numeric_;
  std::vector<RawTextSlot> raw_character_;
  std::vector<std::vector<char>> text_store_;
  std::vector<char> probe_;
  std::vector<int32_t> hook_flags_;
  std::vector<double> own_roles_;
  double own_weight_ = 1.0;
  double own_frequency_ = 1.0;
  bool with_roles_ = false;
  double* roles_ = nullptr;
  double* weight_ = nullptr;
  double* frequency_ = nullptr;
  int32_t key_width_ = 1;
};

}  // namespace

bool zlev_detail::threaded_combination_pass(DesignState* s, CombinationScratch& cs) {
  ThreadedPass pass(s, cs);
  return pass.run();
}
