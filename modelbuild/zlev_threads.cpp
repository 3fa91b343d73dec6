// The threaded combination pass of the levelization driver. The reading
// thread reads the observations, looks their classification values up in the
// levels the threaded levelization left behind and packs the level indices
// into blocks of rows; each worker turns the rows of its blocks into level
// combinations of every effect, kept in trees of its own. When the data are
// read the reading thread merges the workers' trees in worker order, so the
// combinations do not depend on thread timing.
//
// When nothing in the reading of an observation depends on the reading
// thread (no class-relevance hook, no constructed effects, no offset, trials
// or censor variable, the model builder's own fetch), the reading thread only
// copies each observation's record into the block, and the workers unpack
// the records, test the observations and look their levels up: the reading
// thread, which all the workers wait on, does the least work per row.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "design/class_value_memo.h"
#include "design/design.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "modelbuild/driver.h"
#include "modelbuild/levelize.h"
#include "modelbuild/own_lines.h"
#include "modelbuild/zlev_internal.h"

namespace {

constexpr int32_t kNoFail = static_cast<int32_t>(0x80000000u);
// A combination record: two words of the tree, the key pointer, the key.
constexpr int32_t kRecordKeyPointer = 16;
constexpr int32_t kRecordKey = 24;
// Effects of at most this many members are checked against the
// combinations a worker has met before their trees are searched.
constexpr int32_t kKeyBufferMembers = 16;

using StartEntryFn = int32_t (*)(DesignState*, ...);
using NextEntryFn = int32_t (*)(DesignState*, ...);

bool is_numeric(const ModelVariable& v) {
  return v.descriptor != nullptr && v.descriptor->type == kVarNumeric;
}

// The test and level lookup of one observation: its role and continuous
// values, then the level index of each classification value in the levels
// the levelization left (the first worker's value trees). One per thread
// that reads observations this way; what it writes for every observation
// lies on cache lines of its own.
class alignas(kCacheLine) ObservationLevels {
 public:
  ObservationLevels(DesignState* s, LevelizeThreads* t, bool with_roles, double* inputs)
      : s_(s), m_(s->model), t_(t), with_roles_(with_roles), inputs_(inputs) {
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
    known_.resize(static_cast<size_t>(std::max(m_->class_var_count, 1)));
    roles_.assign(static_cast<size_t>(std::max(s_->response_count, 1)), 0.0);
    if (inputs_ == nullptr) {
      own_inputs_.assign(static_cast<size_t>(std::max(m_->cont_var_count, 1)), 0.0);
      inputs_ = own_inputs_.data();
    }
  }

  // Where the fetch puts the values this test reads.
  ObservationFields destinations() {
    ObservationFields to;
    to.z = inputs_;
    to.u = raw_numeric_.data();
    to.b = reinterpret_cast<char**>(raw_character_.data());
    to.want_raw = true;
    to.y = roles_.data();
    to.w = &weight_;
    to.want_w = true;
    to.f = &frequency_;
    return to;
  }

  // The observation's flags: 4 a role value missing, 1 an unusable weight or
  // frequency, 2 a missing continuous value.
  uint32_t flags() const {
    uint32_t flags = 0;
    if (!with_roles_) {
      // Read without weight and frequency: only the explanatory values count.
    } else if (std::any_of(roles_.begin(), roles_.begin() + s_->response_count,
                           [](double v) { return missing::is_missing(v); })) {
      flags = kObsResponseUnusable;
    } else if (s_->weight_count > 0 &&
               unusable_weight(weight_, (m_->weight_flags & kWeightZeroUsable) != 0)) {
      flags = kObsWeightUnusable;
    } else if (s_->freq_var != nullptr &&
               unusable_weight(frequency_, (m_->weight_flags & kWeightZeroUsable) != 0)) {
      flags = kObsWeightUnusable;
    }
    if (flags == 0) {
      for (int32_t j = 0; j < m_->cont_var_count; ++j) {
        if (m_->cont_vars[j].descriptor != nullptr && missing::is_missing(inputs_[j])) {
          flags = kObsNoDesignRow;
          break;
        }
      }
    }
    return flags;
  }

  // The level index of classification variable j's current raw value, or -1:
  // the answer of the value tree, which a value met before keeps here.
  int32_t lookup(int32_t j, int32_t numeric_slot, int32_t character_slot) {
    const ModelVariable& v = m_->class_vars[j];
    if (v.descriptor == nullptr) return -1;
    AvlTree* tree = t_->worker_records[0].value_trees[j];
    if (tree == nullptr) return -1;
    // The bytes the tree is asked with (a text's, blank-padded to the key's
    // width, count up to that width).
    const bool numeric = is_numeric(v);
    const RawTextSlot* text =
        numeric ? nullptr : &raw_character_[static_cast<size_t>(character_slot)];
    const char* raw =
        numeric ? reinterpret_cast<const char*>(&raw_numeric_[static_cast<size_t>(numeric_slot)])
                : text->buffer;
    const auto length = static_cast<int32_t>(
        numeric ? 8 : std::min<size_t>(text->length, static_cast<size_t>(key_width_)));
    KnownLevels& known = known_[static_cast<size_t>(j)];
    const uint64_t hash = raw_value_hash(raw, length);
    if (const int32_t* level = known.find(hash, raw, length)) return *level;
    char* probe = probe_.data();
    int32_t level = -1;
    if (numeric) {
      std::memcpy(probe + kValueNumericKey, raw, 8);
      const auto* found = static_cast<const char*>(tree->ops->find(tree, probe));
      if (found != nullptr) std::memcpy(&level, found + kValueNumericLevel, 4);
    } else {
      char* key = probe + kValueCharacterKey;
      std::memcpy(probe + kValueCharacterPointer, &key, sizeof key);
      std::memset(key, ' ', static_cast<size_t>(key_width_));
      std::memcpy(key, raw, static_cast<size_t>(length));
      const auto* found = static_cast<const char*>(tree->ops->find(tree, probe));
      if (found != nullptr) std::memcpy(&level, found + kValueCharacterLevel, 4);
    }
    known.keep(hash, raw, length, level);
    return level;
  }

  // The levels of an observation whose record was filled by the state's
  // fetch: whether it is usable (no flag, every bound classification value
  // a level), with its levels in levels[]. Only for a state without a
  // class-relevance hook and without constructed effects.
  bool usable_levels(const char* record, int32_t with_class, int32_t* levels) {
    unpack_observation_record(s_, with_class, record, destinations());
    if (flags() != 0) return false;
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
      levels[j] = level;
      if (level < 0 && m_->class_vars[j].descriptor != nullptr) return false;
    }
    return true;
  }

 private:
  static bool unusable_weight(double v, bool zero_ok) {
    return missing::is_missing(v) || (zero_ok ? v < 0 : v <= 0);
  }

  // One variable's raw values met so far, each with the level the tree gave
  // for its bytes: an open-addressed table grown at half load, up to a
  // largest size past which new values are only searched in the tree.
  class KnownLevels {
   public:
    const int32_t* find(uint64_t hash, const char* raw, int32_t length) const {
      if (slots_.empty()) return nullptr;
      const size_t mask = slots_.size() - 1;
      for (size_t i = static_cast<size_t>(hash >> 32) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.at == 0) return nullptr;
        if (slot.hash == hash && raw_value_equal(bytes_.data() + slot.at - 1, raw, length)) {
          return &slot.level;
        }
      }
    }
    void keep(uint64_t hash, const char* raw, int32_t length, int32_t level) {
      if (held_ + 1 > slots_.size() / 2) {
        if (slots_.size() >= kMostSlots) return;
        std::vector<Slot> old(std::max<size_t>(2 * slots_.size(), kFirstSlots));
        old.swap(slots_);
        for (const Slot& slot : old) {
          if (slot.at != 0) place(slot);
        }
      }
      place(Slot{hash, bytes_.size() + 1, level});
      bytes_.append(raw, static_cast<size_t>(length));
      ++held_;
    }

   private:
    struct Slot {
      uint64_t hash = 0;
      size_t at = 0;  // 1 + the offset of the value's bytes; 0: a free slot
      int32_t level = -1;
    };
    static constexpr size_t kFirstSlots = 64;
    static constexpr size_t kMostSlots = size_t{1} << 16;
    void place(const Slot& slot) {
      const size_t mask = slots_.size() - 1;
      size_t i = static_cast<size_t>(slot.hash >> 32) & mask;
      while (slots_[i].at != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
    std::vector<Slot> slots_;
    std::string bytes_;
    size_t held_ = 0;
  };

  static constexpr int32_t kProbeKey = 32;
  DesignState* s_;
  const ModelDescription* m_;
  LevelizeThreads* t_;
  bool with_roles_;
  double* inputs_;
  LineVector<double> own_inputs_;
  LineVector<double> raw_numeric_;
  LineVector<RawTextSlot> raw_character_;
  std::vector<LineVector<char>> text_store_;
  LineVector<char> probe_;
  std::vector<KnownLevels> known_;
  LineVector<double> roles_;
  double weight_ = 1.0;
  double frequency_ = 1.0;
  int32_t key_width_ = 1;
};

// A worker's help with its blocks: its test of whole records (null when the
// rows hold level indices), the combinations it has met and a row of level
// indices on cache lines of its own.
struct WorkerHelp {
  ObservationLevels* levels = nullptr;
  int32_t with_class = 0;
  // With a reader whose rows stay in place the block holds each row's
  // address: the worker copies its record into record.
  const DataSetReader* reader = nullptr;
  char* record = nullptr;
  zlev_detail::SeenCombinations* seen = nullptr;
  int32_t* level_row = nullptr;
};

enum class BlockResult { kDone, kOutOfMemory };

// The rows of the worker's block into its combination trees.
BlockResult combine_block(LevelizeWorker& w) {
  LevelizeBlock& b = *w.block;
  const ModelDescription* m = b.model;
  const bool drop_incomplete = (m->weight_flags & kWeightTolerant) != 0;
  const auto* help = static_cast<const WorkerHelp*>(b.worker_help);
  ObservationLevels* records = help != nullptr ? help->levels : nullptr;
  zlev_detail::SeenCombinations* seen = help != nullptr ? help->seen : nullptr;
  int32_t* level_row = help != nullptr ? help->level_row : w.level_row;
  int32_t key_buffer[kKeyBufferMembers];
  b.cursor = b.row_buffer;
  for (int32_t r = 0; r < b.rows; ++r, b.cursor += b.row_bytes) {
    const auto* row = reinterpret_cast<const int32_t*>(b.cursor);
    if (records != nullptr) {
      const char* record = b.cursor;
      if (help->reader != nullptr) {
        const void* at = nullptr;
        std::memcpy(&at, b.cursor, sizeof at);
        if (at != nullptr) help->reader->copy_row(help->reader, at, help->record);
        record = help->record;
      }
      if (!records->usable_levels(record, help->with_class, level_row)) continue;
      row = level_row;
    } else if (level_row != nullptr) {
      std::memcpy(level_row, row, 4 * static_cast<size_t>(m->class_var_count));
      row = level_row;
    }
    int32_t k = 0;
    for (int32_t e = 0; e < m->effect_count; ++e) {
      const ModelEffect& effect = m->effects[e];
      if (effect.class_count == 0) continue;
      const int32_t this_effect = k++;
      if (seen != nullptr && effect.class_count <= kKeyBufferMembers) {
        zlev_detail::write_combination_key(effect, row, key_buffer);
        if (drop_incomplete && zlev_detail::key_has_negative(key_buffer, effect.class_count)) {
          continue;
        }
        if (seen->met(this_effect, key_buffer)) continue;
      }
      const int32_t size = b.record_sizes[this_effect];
      int32_t& capacity = w.record_capacity[2 * this_effect];
      int32_t& used = w.record_capacity[2 * this_effect + 1];
      if (w.record_buffers[this_effect] == nullptr || used >= capacity) {
        const int32_t records_wanted = capacity > 0 ? capacity : 50;
        auto* fresh = static_cast<char*>(pool_alloc(w.combination_pools[this_effect],
                                                    static_cast<int64_t>(records_wanted) * size,
                                                    kAllocZeroedShort | kNoFail));
        if (fresh == nullptr) return BlockResult::kOutOfMemory;
        w.record_buffers[this_effect] = fresh;
        capacity = records_wanted;
        used = 0;
      }
      char* record = w.record_buffers[this_effect] + static_cast<int64_t>(used) * size;
      int32_t* key = reinterpret_cast<int32_t*>(record + kRecordKey);
      std::memcpy(record + kRecordKeyPointer, &key, sizeof key);
      zlev_detail::write_combination_key(effect, row, key);
      if (drop_incomplete && zlev_detail::key_has_negative(key, effect.class_count)) continue;
      AvlTree* tree = w.combination_trees[this_effect];
      void* held = tree->ops->insert(tree, record);
      if (held == nullptr) return BlockResult::kOutOfMemory;
      if (held == record) ++used;
    }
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
    with_roles_ = cs_.roles != nullptr;
    reading_.emplace(s_, t_, with_roles_, s_->inputs);
    start_worker_help(records_readable());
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
    const ObservationFields to = reading_->destinations();
    reinterpret_cast<StartEntryFn>(s_->start_entry)(s_);
    const auto next = reinterpret_cast<NextEntryFn>(s_->next_record_entry);
    // Counted here and stored at the end, off the cache line of the fields
    // the workers read.
    uint64_t observations = 0;
    while (next(s_) != 0) {
      ++observations;
      LevelizeBlock& b = t_->blocks[current];
      if (record_reader_ != nullptr) {
        if (rows_stay_) {
          const void* at = record_reader_->row_source->current_row;
          std::memcpy(b.cursor, &at, sizeof at);
        } else {
          fill_observation_record(record_reader_, b.cursor);
        }
        b.cursor += b.row_bytes;
        ++b.rows;
      } else {
        s_->fetch_entry(s_, "zubywf", to.z, to.u, to.b, to.y, to.w, to.f);
        if (!observation_stored(b)) continue;
      }
      if (b.rows >= b.capacity) {
        current = levelize_hand_over(t_, current) ? levelize_idle_worker(t_, &failure) : -1;
        if (current < 0) {
          failed = true;
          break;
        }
        t_->blocks[current].rows = 0;
        t_->blocks[current].cursor = t_->blocks[current].row_buffer;
      }
    }
    t_->observations_read = observations;
    if (!failed) {
      failed = !levelize_hand_over(t_, current) || !levelize_all_idle(t_, &failure);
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
    // The workers are stopped (or idle) before the blocks get their own
    // buffers back.
    free_thread_level_tables(s_);
    end_worker_help();
    return !failed;
  }

  ThreadedPass(const ThreadedPass&) = delete;
  ThreadedPass& operator=(const ThreadedPass&) = delete;
  ~ThreadedPass() { end_worker_help(); }

 private:
  // Whether the workers can unpack and test the observations themselves:
  // the fetch is the model builder's, and nothing the test needs is kept
  // by the reading thread.
  bool records_readable() const {
    return zlev_detail::records_readable(s_) && m_->constructed_count == 0;
  }

  // Gives every worker the combinations it has met and, when it reads whole
  // records, its own test of them, every block a buffer of whole records,
  // and binds the record the fetch would fill.
  void start_worker_help(bool records) {
    const auto workers = static_cast<size_t>(t_->workers);
    help_.assign(workers, WorkerHelp{});
    seen_.clear();
    level_rows_.assign(
        workers, LineVector<int32_t>(static_cast<size_t>(std::max(m_->class_var_count, 1)), 0));
    for (size_t w = 0; w < workers; ++w) {
      seen_.emplace_back(std::make_unique<zlev_detail::SeenCombinations>(m_));
      help_[w].seen = seen_.back().get();
      help_[w].level_row = level_rows_[w].data();
      t_->blocks[w].worker_help = &help_[w];
    }
    if (records) start_record_reading();
  }

  void start_record_reading() {
    ObservationSource* src = s_->source;
    with_class_ = s_->always_class_record != 0 ? 1 : 0;
    DataSetReader* reader = observation_reader_ready(s_, with_class_ != 0);
    const int32_t width = with_class_ != 0 ? src->class_record_width : src->plain_record_width;
    if (reader == nullptr || width <= 0) return;
    const int32_t row_bytes = (width + 7) & ~7;
    const auto workers = static_cast<size_t>(t_->workers);
    // Rows that stay in place go over by address, in blocks of as many rows
    // as records would fill; each worker copies the records into its own
    // buffer, cleared once (a record's unbound fields are never written and
    // read as zero, as in the fetch's own record).
    rows_stay_ = reader_rows_stay(reader);
    workers_reading_.clear();
    saved_.assign(workers, SavedBlock{});
    buffers_.assign(workers, {});
    records_.assign(workers, {});
    for (size_t w = 0; w < workers; ++w) {
      LevelizeBlock& b = t_->blocks[w];
      saved_[w] = SavedBlock{b.row_buffer, b.row_bytes, b.capacity};
      // The block's own buffer holds as many records as fit, when that is
      // a fair number; else the block gets one of about the same rows. It
      // is cleared once: a record's unbound fields are never written and
      // read as zero, as in the fetch's own record.
      const int64_t bytes = int64_t{b.row_bytes} * b.capacity;
      int64_t rows = bytes / row_bytes;
      const bool fits = rows >= kRecordBlockRows || rows >= b.capacity;
      if (!fits) rows = std::min<int64_t>(b.capacity, kRecordBlockRows);
      const int64_t block_row_bytes = rows_stay_ ? 8 : row_bytes;
      if (rows * block_row_bytes > bytes) {
        buffers_[w].assign(static_cast<size_t>(block_row_bytes * rows), '\0');
        b.row_buffer = buffers_[w].data();
      } else if (!rows_stay_) {
        std::memset(b.row_buffer, 0, static_cast<size_t>(bytes));
      }
      if (rows_stay_) {
        records_[w].assign(static_cast<size_t>(width), '\0');
        help_[w].reader = reader;
        help_[w].record = records_[w].data();
      }
      workers_reading_.emplace_back(
          std::make_unique<ObservationLevels>(s_, t_, with_roles_, nullptr));
      help_[w].levels = workers_reading_.back().get();
      help_[w].with_class = with_class_;
      b.cursor = b.row_buffer;
      b.row_bytes = static_cast<int32_t>(block_row_bytes);
      b.capacity = static_cast<int32_t>(rows);
    }
    record_reader_ = reader;
  }

  void end_worker_help() {
    for (size_t w = 0; w < help_.size() && t_->blocks != nullptr; ++w) {
      t_->blocks[w].worker_help = nullptr;
    }
    help_.clear();
    if (record_reader_ == nullptr) return;
    record_reader_ = nullptr;
    for (size_t w = 0; w < saved_.size() && t_->blocks != nullptr; ++w) {
      LevelizeBlock& b = t_->blocks[w];
      b.row_buffer = saved_[w].row_buffer;
      b.cursor = b.row_buffer;
      b.row_bytes = saved_[w].row_bytes;
      b.capacity = saved_[w].capacity;
    }
  }

  // Tests, looks up and (when usable) packs the current observation.
  bool observation_stored(LevelizeBlock& b) {
    const bool tolerant = (m_->weight_flags & kWeightTolerant) != 0;
    uint32_t flags = reading_->flags();
    if (flags != 0 && !tolerant) return false;
    if (s_->class_relevance != nullptr) {
      hook_flags_.assign(static_cast<size_t>(std::max(m_->class_var_count, 1)), 1);
      s_->class_relevance(hook_flags_.data(), m_->relevance_context);
    }
    int32_t numeric = 0;
    int32_t character = 0;
    for (int32_t j = 0; j < m_->class_var_count; ++j) {
      const bool num = is_numeric(m_->class_vars[j]);
      const int32_t level = reading_->lookup(j, numeric, character);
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

  // A block of whole records holds at least this many (or its own
  // capacity, when that is smaller).
  static constexpr int64_t kRecordBlockRows = 1024;

  struct SavedBlock {
    char* row_buffer = nullptr;
    int32_t row_bytes = 0;
    int32_t capacity = 0;
  };

  DesignState* s_;
  ModelDescription* m_;
  LevelizeThreads* t_;
  zlev_detail::CombinationScratch& cs_;
  bool with_roles_ = false;
  std::optional<ObservationLevels> reading_;
  std::vector<int32_t> hook_flags_;
  // Whole-record reading.
  DataSetReader* record_reader_ = nullptr;
  int32_t with_class_ = 0;
  std::vector<std::unique_ptr<ObservationLevels>> workers_reading_;
  std::vector<WorkerHelp> help_;
  std::vector<std::unique_ptr<zlev_detail::SeenCombinations>> seen_;
  std::vector<LineVector<int32_t>> level_rows_;
  std::vector<SavedBlock> saved_;
  std::vector<std::vector<char>> buffers_;
  bool rows_stay_ = false;
  std::vector<LineVector<char>> records_;
};

}  // namespace

bool zlev_detail::threaded_combination_pass(DesignState* s, CombinationScratch& cs) {
  ThreadedPass pass(s, cs);
  return pass.run();
}

bool zlev_detail::records_readable(const DesignState* s) {
  return s->fetch_entry == &fetch_observation_fields && s->class_relevance == nullptr &&
         s->offset_var == nullptr && s->trials_var == nullptr && s->censor_var == nullptr &&
         s->source != nullptr;
}
