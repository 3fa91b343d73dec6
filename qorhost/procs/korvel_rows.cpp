#include "qorhost/procs/korvel_rows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "design/class_value_memo.h"
#include "design/design.h"
#include "modelbuild/design_rows.h"
#include "modelbuild/own_lines.h"
#include "qorhost/data/data_host.h"
#include "qorhost/session.h"

namespace qor {
namespace {

using FetchFn = int32_t (*)(DesignState*, double*);

// The host reader behind a reader handle of the design, or null when it is
// not one of the host's or cannot be copied row by row.
const DataHost::ReaderObject* direct_reader(const DataSetReader* handle) {
  if (handle == nullptr) return nullptr;
  const DataHost::ReaderObject* r = data_host(Session::current()).reader(handle);
  if (r == nullptr || (r->header.flags & kReaderDirectCopy) == 0 || r->header.copy == nullptr) {
    return nullptr;
  }
  return r;
}

// One thread's copy of the design state: the state, its observation source
// and model are copied, and everything the fetch and the design row write for
// an observation gets buffers of its own; what they only read (level tables,
// knots, maps, the data set) is shared. The copy reads the row it is pointed
// at, as the original reads the data set's current row.
class alignas(64) FetchCopy {
 public:
  FetchCopy(const DesignState& original, const HostDataSet& data_set)
      : state_(original), source_(*original.source), data_set_(data_set) {
    state_.source = &source_;
    data_set_.current_row = nullptr;
    copy_source();
    copy_model(*original.model);
    copy_reading_buffers(original);
    // The copy meets the group's classification values with a memo of its
    // own (made here, on the calling thread, from the design's pool).
    state_.class_value_memo = original.class_value_memo != nullptr
                                  ? class_value_memo_create(&state_, source_.pool)
                                  : nullptr;
  }
  ~FetchCopy() { class_value_memo_free(source_.pool, state_.class_value_memo); }
  FetchCopy(const FetchCopy&) = delete;
  FetchCopy& operator=(const FetchCopy&) = delete;

  DesignState* state() { return &state_; }
  void point_at(const char* row) { data_set_.current_row = row; }

 private:
  void copy_source() {
    class_reader_ = *direct_reader(source_.class_reader);
    plain_reader_ = *direct_reader(source_.plain_reader);
    class_reader_.header.row_source = &data_set_;
    plain_reader_.header.row_source = &data_set_;
    source_.class_reader = &class_reader_.header;
    source_.plain_reader = &plain_reader_.header;
    const auto record = [](LineVector<char>& mine, char*& pointer, int32_t width) {
      mine.assign(static_cast<size_t>(std::max(width, 1)), 0);
      if (pointer != nullptr && width > 0) {
        std::memcpy(mine.data(), pointer, static_cast<size_t>(width));
      }
      pointer = mine.data();
    };
    record(class_record_, source_.class_record, source_.class_record_width);
    record(plain_record_, source_.plain_record, source_.plain_record_width);
  }

  void copy_model(const ModelDescription& m) {
    model_ = m;
    state_.model = &model_;
    effects_.assign(m.effects, m.effects + std::max(m.effect_count, 0));
    for (ModelEffect& e : effects_) e.model = &model_;
    model_.effects = effects_.empty() ? nullptr : effects_.data();
    if (m.effect_state != nullptr) {
      effect_state_.assign(m.effect_state, m.effect_state + std::max(m.effect_count, 0));
      model_.effect_state = effect_state_.data();
    }
    if (m.constructed_count <= 0 || m.constructed == nullptr) return;
    constructed_.assign(m.constructed, m.constructed + m.constructed_count);
    model_.constructed = constructed_.data();
    copy_constructed_values();
    for (ConstructedEffectVar& ce : constructed_) {
      if (ce.spline != nullptr) ce.spline = spline_copy(ce.spline);
      if (ce.polynomial != nullptr) ce.polynomial = polynomial_copy(ce.polynomial, ce.inputCount);
    }
  }

  // The constructed effects' value buffers. Members of a split group read
  // their columns from their head's values (a member's own count may be 0),
  // so buffers that overlap are copied as one and every effect keeps its
  // place in it.
  void copy_constructed_values() {
    const auto length = [](const ConstructedEffectVar& ce) {
      return static_cast<int64_t>(std::max({ce.valueCount, ce.columnCount, 0}));
    };
    std::vector<std::pair<double*, double*>> spans;
    for (const ConstructedEffectVar& ce : constructed_) {
      if (ce.values != nullptr && length(ce) > 0) {
        spans.emplace_back(ce.values, ce.values + length(ce));
      }
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<double*, double*>> merged;
    for (const auto& s : spans) {
      if (!merged.empty() && s.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, s.second);
      } else {
        merged.push_back(s);
      }
    }
    for (const auto& [b, e] : merged) values_.emplace_back(b, e);
    for (ConstructedEffectVar& ce : constructed_) {
      if (ce.values == nullptr) continue;
      for (size_t k = 0; k < merged.size(); ++k) {
        if (ce.values >= merged[k].first && ce.values <= merged[k].second) {
          ce.values = values_[k].data() + (ce.values - merged[k].first);
          break;
        }
      }
    }
  }

  // A spline's basis output and work vectors are written before they are
  // read for every observation: the copy gets its own.
  SplineDefinition* spline_copy(SplineDefinition* original) {
    auto it = splines_.find(original);
    if (it != splines_.end()) return it->second.get();
    auto copy = std::make_unique<SplineDefinition>(*original);
    const int32_t d = std::max(original->degree, 0);
    scratch_.emplace_back(static_cast<size_t>(std::max({d + 1, original->columnsPerMember, 1})));
    copy->basisOut = original->basisOut != nullptr ? scratch_.back().data() : nullptr;
    scratch_.emplace_back(static_cast<size_t>(std::max(2 * d, 1)));
    copy->work = original->work != nullptr ? scratch_.back().data() : nullptr;
    SplineDefinition* p = copy.get();
    splines_.emplace(original, std::move(copy));
    return p;
  }

  // So are a polynomial's standardized inputs.
  PolynomialDefinition* polynomial_copy(PolynomialDefinition* original, int32_t inputs) {
    auto it = polynomials_.find(original);
    if (it != polynomials_.end()) return it->second.get();
    auto copy = std::make_unique<PolynomialDefinition>(*original);
    scratch_.emplace_back(static_cast<size_t>(std::max({original->variableCount, inputs, 1})));
    copy->standardized = original->standardized != nullptr ? scratch_.back().data() : nullptr;
    PolynomialDefinition* p = copy.get();
    polynomials_.emplace(original, std::move(copy));
    return p;
  }

  void copy_reading_buffers(const DesignState& original) {
    const ModelDescription& m = model_;
    const auto classes = static_cast<size_t>(std::max(m.class_var_count, 0));
    const auto inputs = static_cast<size_t>(std::max(m.cont_var_count, 0));
    levels_.assign(std::max<size_t>(classes, 1), -1);
    if (original.levels != nullptr) std::copy_n(original.levels, classes, levels_.data());
    state_.levels = levels_.data();
    inputs_.assign(std::max<size_t>(inputs, 1), 0.0);
    if (original.inputs != nullptr) std::copy_n(original.inputs, inputs, inputs_.data());
    state_.inputs = inputs_.data();
    coding_scratch_.assign(static_cast<size_t>(std::max(original.coding_scratch_size, 1)), 0.0);
    state_.coding_scratch = coding_scratch_.data();
    if (original.class_texts != nullptr) {
      text_buffers_.resize(classes);
      class_texts_.assign(std::max<size_t>(classes, 1), nullptr);
      for (size_t i = 0; i < classes; ++i) {
        const auto width = static_cast<size_t>(std::max(m.class_vars[i].format_width, 1));
        text_buffers_[i].assign(width, ' ');
        if (original.class_texts[i] != nullptr) {
          std::memcpy(text_buffers_[i].data(), original.class_texts[i], width);
        }
        class_texts_[i] = text_buffers_[i].data();
      }
      state_.class_texts = class_texts_.data();
    }
    // A response that is a classification variable is known by the address
    // of its level: the links point into this copy's levels.
    const auto links = static_cast<size_t>(std::max(original.response_count, 0));
    const auto remap = [&](int32_t** from, std::vector<int32_t*>& to) -> int32_t** {
      if (from == nullptr) return nullptr;
      to.assign(std::max<size_t>(links, 1), nullptr);
      for (size_t r = 0; r < links; ++r) {
        int32_t* p = from[r];
        if (p != nullptr && original.levels != nullptr && p >= original.levels &&
            p < original.levels + classes) {
          p = levels_.data() + (p - original.levels);
        }
        to[r] = p;
      }
      return to.data();
    };
    state_.role_level_links = remap(original.role_level_links, role_links_);
    state_.response_level_slots = original.response_level_slots == original.role_level_links
                                      ? state_.role_level_links
                                      : remap(original.response_level_slots, response_slots_);
  }

  DesignState state_;
  ObservationSource source_;
  HostDataSet data_set_;
  DataHost::ReaderObject class_reader_;
  DataHost::ReaderObject plain_reader_;
  LineVector<char> class_record_;
  LineVector<char> plain_record_;
  ModelDescription model_{};
  LineVector<ModelEffect> effects_;
  LineVector<EffectObsState> effect_state_;
  LineVector<ConstructedEffectVar> constructed_;
  std::vector<LineVector<double>> values_;
  std::map<const SplineDefinition*, std::unique_ptr<SplineDefinition>> splines_;
  std::map<const PolynomialDefinition*, std::unique_ptr<PolynomialDefinition>> polynomials_;
  std::vector<LineVector<double>> scratch_;
  LineVector<int32_t> levels_;
  LineVector<double> inputs_;
  LineVector<double> coding_scratch_;
  std::vector<LineVector<char>> text_buffers_;
  std::vector<char*> class_texts_;
  std::vector<int32_t*> role_links_;
  std::vector<int32_t*> response_slots_;
};

// The rows one block of the group gives, with offsets from the block's start.
struct RowBlock {
  LineVector<int64_t> start;  // end of each row in index
  LineVector<int64_t> value_start;
  LineVector<int32_t> index;
  LineVector<double> value;
  LineVector<double> y, w, f;
  LineVector<double> z;  // each row's continuous inputs, for the data sums
  void clear() {
    z.clear();
    start.clear();
    value_start.clear();
    index.clear();
    value.clear();
    y.clear();
    w.clear();
    f.clear();
  }
};

}  // namespace

bool korvel_rows_threadable(const KorvelDesign& design) {
  const DesignState* s = design.state;
  if (s == nullptr || s->model == nullptr || s->source == nullptr) return false;
  const ModelDescription* m = s->model;
  // The fetch and the row are the model builder's, whose writes the thread
  // copies cover.
  if (s->row_fetch_entries[0] != reinterpret_cast<void*>(&design_fetch_with_responses) ||
      s->fetch_entry != &fetch_observation_fields) {
    return false;
  }
  if (direct_reader(s->source->class_reader) == nullptr ||
      direct_reader(s->source->plain_reader) == nullptr) {
    return false;
  }
  // A LAG effect looks up its subject's earlier periods; the hooks are
  // outside code; role values of these variables live in the variables.
  if (m->has_lag != 0 || s->class_relevance != nullptr || s->row_hook != nullptr ||
      s->offset_var != nullptr || s->trials_var != nullptr || s->censor_var != nullptr) {
    return false;
  }
  for (int32_t c = 0; c < m->constructed_count; ++c) {
    if (m->constructed[c].kind == kConstructedLag || m->constructed[c].lag != nullptr) return false;
  }
  return true;
}

KorvelRoleColumns korvel_role_columns(const DataSetObject* ds, const KorvelModelSpec& spec) {
  const auto column = [ds](const std::string& name) -> const DataColumn* {
    return name.empty() ? nullptr : &ds->columns[static_cast<size_t>(ds->find(name) - 1)];
  };
  return {column(spec.response), column(spec.weight), column(spec.frequency)};
}

KorvelRows korvel_threaded_rows(const KorvelDesign& design, DataSetObject* ds,
                                const KorvelModelSpec& spec, const std::vector<char>& used,
                                int32_t threads, int64_t block_rows) {
  DesignState* state = design.state;
  ModelDescription* m = state->model;
  const int64_t first = ds->group_start;
  const int64_t end = ds->group_end;
  const int64_t blocks = (end - first + block_rows - 1) / block_rows;
  const auto team =
      static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::max<int64_t>(blocks, 1)));
  const auto columns = std::max(m->column_count, 0);

  const KorvelRoleColumns roles = korvel_role_columns(ds, spec);
  const DataColumn& response = *roles.response;
  const DataColumn* weight = roles.weight;
  const DataColumn* freq = roles.freq;
  const auto value_at = [ds](int64_t i, const DataColumn& c) {
    double v;
    std::memcpy(&v, ds->row(i) + c.offset, sizeof v);
    return v;
  };
  const auto fetch = reinterpret_cast<FetchFn>(state->row_fetch_entries[0]);
  const bool by_level_index = design_row_by_level_index(state);

  // The fetch makes the model's usage mask the first time a full-rank
  // design meets a value it cannot code; made here, before the threads, it
  // is only read. An inactive mask leaves every part of the model in use.
  if ((m->coding_flags & kCodingFullRank) != 0 && m->usage_mask == nullptr) {
    design_usage_mask(state);
  }

  KorvelRows rows;
  rows.columns = m->column_count;
  const auto usable = static_cast<size_t>(std::count(used.begin() + first, used.begin() + end, 1));
  korvel_reserve_rows(rows, usable, weight != nullptr, freq != nullptr, m->effect_count);
  rows.start.push_back(0);
  rows.value_start.push_back(0);
  rows.sums.start(state);
  const auto inputs = static_cast<size_t>(rows.sums.kept ? m->cont_var_count : 0);

  std::vector<std::unique_ptr<FetchCopy>> copies;
  for (int32_t t = 0; t < team; ++t) {
    copies.push_back(std::make_unique<FetchCopy>(*state, ds->header));
  }

  // The blocks join the rows in row order, whichever thread reads which:
  // in its turn a block takes its place at the rows' end, then copies itself
  // there while the next blocks take theirs. The arrays are reallocated only
  // when no block is copying into them.
  std::atomic<int64_t> next_block{0};
  std::mutex turn_mutex;
  std::condition_variable turn;
  int64_t joined = 0;
  int32_t copying = 0;
  bool failed = false;
  std::exception_ptr failure;

  struct Place {
    int32_t* index;
    double* value;
    int64_t* start;
    int64_t* value_start;
    double* y;
    double* w;
    double* f;
    int64_t index_base;
    int64_t value_base;
  };
  const auto fits = [](const auto& v, size_t more) { return v.size() + more <= v.capacity(); };
  // With the turn held.
  const auto take_place = [&](const RowBlock& b, int64_t lo, int64_t hi,
                              std::unique_lock<std::mutex>& lock) {
    const size_t n = b.y.size();
    if (!fits(rows.index, b.index.size()) || !fits(rows.value, b.value.size()) ||
        !fits(rows.start, n) || !fits(rows.value_start, n) || !fits(rows.y, n) ||
        !fits(rows.w, b.w.size()) || !fits(rows.f, b.f.size())) {
      turn.wait(lock, [&] { return copying == 0; });
    }
    const size_t row_base = rows.y.size();
    Place p{};
    p.index_base = static_cast<int64_t>(rows.index.size());
    p.value_base = static_cast<int64_t>(rows.value.size());
    rows.index.resize(rows.index.size() + b.index.size());
    rows.value.resize(rows.value.size() + b.value.size());
    rows.start.resize(rows.start.size() + n);
    rows.value_start.resize(rows.value_start.size() + n);
    rows.y.resize(row_base + n);
    rows.w.resize(rows.w.size() + b.w.size());
    rows.f.resize(rows.f.size() + b.f.size());
    p.index = rows.index.data() + p.index_base;
    p.value = rows.value.data() + p.value_base;
    p.start = rows.start.data() + row_base + 1;
    p.value_start = rows.value_start.data() + row_base + 1;
    p.y = rows.y.data() + row_base;
    p.w = b.w.empty() ? nullptr : rows.w.data() + row_base;
    p.f = b.f.empty() ? nullptr : rows.f.data() + row_base;
    rows.rows_read += hi - lo;
    // The data sums take the block's rows in their turn, so in reading order.
    for (size_t r = 0, index_from = 0, value_from = 0; r < n && inputs > 0; ++r) {
      rows.sums.add(b.z.data() + r * inputs, b.w.empty() ? 1.0 : b.w[r],
                    b.index.data() + index_from, b.start[r] - static_cast<int64_t>(index_from),
                    b.value.data() + value_from);
      index_from = static_cast<size_t>(b.start[r]);
      value_from = static_cast<size_t>(b.value_start[r]);
    }
    // The frequencies of all the group's observations (each by its integer
    // part), added in row order.
    if (freq != nullptr) {
      for (int64_t i = lo; i < hi; ++i) {
        const double f = std::trunc(value_at(i, *freq));
        if (f > 0 && std::isfinite(f)) rows.freq_read += f;
      }
    } else {
      rows.freq_read += static_cast<double>(hi - lo);
    }
    return p;
  };
  const auto copy_into = [](const RowBlock& b, const Place& p) {
    std::copy(b.index.begin(), b.index.end(), p.index);
    std::copy(b.value.begin(), b.value.end(), p.value);
    for (size_t r = 0; r < b.start.size(); ++r) p.start[r] = p.index_base + b.start[r];
    for (size_t r = 0; r < b.value_start.size(); ++r) {
      p.value_start[r] = p.value_base + b.value_start[r];
    }
    std::copy(b.y.begin(), b.y.end(), p.y);
    if (p.w != nullptr) std::copy(b.w.begin(), b.w.end(), p.w);
    if (p.f != nullptr) std::copy(b.f.begin(), b.f.end(), p.f);
  };

  const auto work = [&](int32_t t) {
    try {
      FetchCopy& copy = *copies[static_cast<size_t>(t)];
      DesignState* s = copy.state();
      LineVector<double> x(static_cast<size_t>(std::max(columns, 1)));
      // Room for a whole block from the start: growing the buffers row by row
      // would copy them and touch fresh memory at every step.
      RowBlock b;
      korvel_reserve_rows(b, static_cast<size_t>(std::min(block_rows, end - first)),
                          weight != nullptr, freq != nullptr, m->effect_count);
      b.z.reserve(static_cast<size_t>(std::min(block_rows, end - first)) * inputs);
      for (;;) {
        const int64_t k = next_block.fetch_add(1);
        if (k >= blocks) return;
        const int64_t lo = first + k * block_rows;
        const int64_t hi = std::min(end, lo + block_rows);
        b.clear();
        for (int64_t i = lo; i < hi; ++i) {
          if (!used[static_cast<size_t>(i)]) continue;
          copy.point_at(ds->row(i));
          double y = 0;
          if (fetch(s, &y) == 0) continue;
          b.z.insert(b.z.end(), s->inputs, s->inputs + inputs);
          korvel_keep_design_row(s, by_level_index, x.data(), b.index, b.value);
          b.start.push_back(static_cast<int64_t>(b.index.size()));
          b.value_start.push_back(static_cast<int64_t>(b.value.size()));
          b.y.push_back(value_at(i, response));
          if (weight != nullptr) b.w.push_back(value_at(i, *weight));
          if (freq != nullptr) b.f.push_back(std::trunc(value_at(i, *freq)));
        }
        Place place;
        {
          std::unique_lock<std::mutex> lock(turn_mutex);
          turn.wait(lock, [&] { return joined == k || failed; });
          if (failed) return;
          place = take_place(b, lo, hi, lock);
          ++copying;
          ++joined;
        }
        turn.notify_all();
        copy_into(b, place);
        {
          std::lock_guard<std::mutex> lock(turn_mutex);
          --copying;
        }
        turn.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(turn_mutex);
        if (!failed) failure = std::current_exception();
        failed = true;
      }
      turn.notify_all();
    }
  };
  {
    // The blocks go to whichever thread is free: when a thread cannot be
    // started, those that could read its blocks.
    std::vector<std::thread> helpers;
    for (int32_t t = 1; t < team; ++t) {
      try {
        helpers.emplace_back(work, t);
      } catch (const std::system_error&) {
        break;
      }
    }
    work(0);
    for (std::thread& h : helpers) h.join();
  }
  if (failure) std::rethrow_exception(failure);

  // The design state as the serial walk leaves it: its last fetch was of the
  // group's last used observation, and the data set is at the group's end.
  int64_t last = end - 1;
  while (last >= first && !used[static_cast<size_t>(last)]) --last;
  if (last >= first) {
    ds->current = last;
    ds->header.current_row = ds->row(last);
    std::vector<double> x(static_cast<size_t>(std::max(columns, 1)));
    double y = 0;
    if (fetch(state, &y) != 0) design_fill_row(state, state->inputs, state->levels, x.data());
  }
  ds->next = end;
  ds->current = -1;
  ds->header.current_row = nullptr;
  ds->header.rows_read = 0;
  return rows;
}

}  // namespace qor
