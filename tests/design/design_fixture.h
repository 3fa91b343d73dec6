// A model bound to a CSV data set of a test library, built the way a calling
// procedure builds one: classification variables with their levels and
// codings, continuous variables, role variables and effects.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "design/design.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "qorhost/data/data_host.h"
#include "tests/support/host_fixture.h"

namespace design_test {

// Turns short lists of variables and effects into a filled ModelDescription and DesignState whose
// tables are held by the fixture. A test opens its data set with data, calls model, then uses
// fetch to read an observation and row to get its design row. Variables with a name need the data
// set open before model, which looks up their descriptors. Each call of model replaces model_,
// source_ and state_, so constructed effects, masks, weights and responses have to be set after
// it.
struct ClassVar {
  ClassVar(std::string n, std::vector<std::string> l, std::vector<double> r = {},
           int32_t t = kParamReference, int32_t ref = -1, std::vector<double> m = {})
      : name(std::move(n)),
        levels(std::move(l)),
        raw(std::move(r)),
        type(t),
        reference(ref),
        matrix(std::move(m)) {}
  std::string name;                 // data-set variable; empty: no descriptor
  std::vector<std::string> levels;  // formatted level texts, in level order
  std::vector<double> raw;          // raw level values (numeric variables)
  int32_t type;
  int32_t reference;           // -1: the last level
  std::vector<double> matrix;  // L x (L - 1), for the matrix codings
};

// The defaults leave a value as it is when it is standardized: (x - 0) / 1. With centre 3 and
// scale 2, 5 becomes 1.
struct ContVar {
  ContVar(std::string n, double c = 0.0, double s = 1.0)
      : name(std::move(n)), centre(c), scale(s) {}
  std::string name;
  double centre;
  double scale;
};

// Every entry is an index: crossed and nested into the classification variables given to model,
// cont into the continuous ones, constructed into constructed_columns_ and model_.constructed.
struct EffectMembers {
  std::vector<int32_t> crossed;
  std::vector<int32_t> nested;
  std::vector<int32_t> cont;
  std::vector<int32_t> constructed;
};
// An effect of crossed, nesting, continuous and constructed members.
inline EffectMembers E(std::vector<int32_t> crossed = {}, std::vector<int32_t> nested = {},
                       std::vector<int32_t> cont = {}, std::vector<int32_t> constructed = {}) {
  return EffectMembers{std::move(crossed), std::move(nested), std::move(cont),
                       std::move(constructed)};
}

class DesignFixture : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The process id and the test name keep tests running side by side out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("qordesign-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(qor::assign_library(session(), "T", dir_.string()), "");
  }
  void TearDown() override {
    // The host goes first, while the files it may still have open exist.
    HostFixture::TearDown();
    std::filesystem::remove_all(dir_);
  }

  // Writes the data set and opens it.
  void data(const std::string& csv) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is opened below.
    std::ofstream(dir_ / "d.csv", std::ios::binary) << csv;
    ASSERT_EQ(wqDataSetOpen(&ds_, "T", 1, "d", 1, 0), 0);
  }

  // A named variable needs data to have run. The slot is appended first and filled in place, so
  // the pointer returned is to an element that stays put while later descriptors are added.
  VariableDescriptor* describe(const std::string& name) {
    if (name.empty()) return nullptr;
    int32_t number = 0;
    EXPECT_EQ(wqVarFind(ds_, name.c_str(), static_cast<int32_t>(name.size()), &number, 0), 0)
        << name;
    descriptors_.emplace_back();
    EXPECT_EQ(wqVarDescribe(ds_, number, &descriptors_.back()), 0);
    return &descriptors_.back();
  }

  // Gives a field of width characters, padded with blanks and without a terminator: at width 8,
  // short gets three blanks and longvalue12 is cut to longvalu.
  char* text(const std::string& s, int32_t width) {
    texts_.emplace_back(static_cast<size_t>(std::max(width, 1)), ' ');
    std::memcpy(texts_.back().data(), s.data(),
                std::min<size_t>(s.size(), static_cast<size_t>(width)));
    return texts_.back().data();
  }
  template <class T>
  T* store(std::vector<T> v) {
    // Copies raw bytes, so T has to be trivially copyable, and later changes to v do not reach the
    // copy. An empty v still gets zeroed room for one element, so the pointer is never null.
    auto& slot = arrays_.emplace_back(sizeof(T) * std::max<size_t>(v.size(), 1), '\0');
    if (!v.empty()) std::memcpy(slot.data(), v.data(), sizeof(T) * v.size());
    return reinterpret_cast<T*>(slot.data());
  }

  ModelVariable class_variable(const ClassVar& c) {
    ModelVariable v{};
    v.descriptor = describe(c.name);
    const auto L = static_cast<int32_t>(c.levels.size());
    v.level_count = L;
    v.format_width = v.descriptor != nullptr ? descriptor_formatted_width(*v.descriptor) : 8;
    std::vector<char*> texts;
    for (const auto& t : c.levels) texts.push_back(text(t, v.format_width));
    v.level_texts = store(texts);
    std::vector<int32_t> order(static_cast<size_t>(L));
    for (int32_t i = 0; i < L; ++i) order[static_cast<size_t>(i)] = i;
    // Lookup halves over the sorted texts, so they are ordered by bytes over the full width:
    // levels 1, 2, 10 sort as 1, 10, 2, giving sorted_levels 0, 2, 1.
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return std::memcmp(texts[static_cast<size_t>(a)], texts[static_cast<size_t>(b)],
                         static_cast<size_t>(v.format_width)) < 0;
    });
    std::vector<char*> sorted;
    for (int32_t i : order) sorted.push_back(texts[static_cast<size_t>(i)]);
    v.sorted_texts = store(sorted);
    v.sorted_levels = store(order);
    v.param_type = c.type;
    v.reference_level = c.reference < 0 ? L - 1 : c.reference;
    if (!c.matrix.empty()) v.coding_matrix = store(c.matrix);
    std::vector<LevelText> raw(static_cast<size_t>(L));
    for (size_t i = 0; i < c.raw.size() && i < raw.size(); ++i) raw[i].number = c.raw[i];
    v.level_values = store(raw);
    return v;
  }

  // Builds the model: classification and continuous variables, effects laid
  // out in order (full-rank column counts in full-rank coding, else one
  // column per level tuple of the full factorial table).
  void model(const std::vector<ClassVar>& cls, const std::vector<ContVar>& cont,
             const std::vector<EffectMembers>& effects, uint8_t coding_flags) {
    model_ = ModelDescription{};
    model_.coding_flags = coding_flags;
    std::vector<ModelVariable> cv;
    for (const auto& c : cls) cv.push_back(class_variable(c));
    std::vector<ModelVariable> nv;
    for (const auto& c : cont) {
      ModelVariable v{};
      v.descriptor = describe(c.name);
      v.centre = c.centre;
      v.scale = c.scale;
      v.smallest = c.centre - c.scale;
      v.largest = c.centre + c.scale;
      nv.push_back(v);
    }
    model_.class_var_count = static_cast<int32_t>(cv.size());
    model_.class_vars = store(cv);
    model_.cont_var_count = static_cast<int32_t>(nv.size());
    model_.cont_vars = store(nv);
    const bool full_rank = (coding_flags & kCodingFullRank) != 0;
    std::vector<ModelEffect> es;
    int32_t column = 0;
    for (size_t j = 0; j < effects.size(); ++j) {
      const auto& s = effects[j];
      ModelEffect e{};
      std::vector<int32_t> members = s.crossed;
      members.insert(members.end(), s.nested.begin(), s.nested.end());
      e.class_count = static_cast<int32_t>(members.size());
      e.class_members = store(members);
      e.crossed_count = static_cast<int32_t>(s.crossed.size());
      e.crossed_members = e.class_members;
      e.nested_count = static_cast<int32_t>(s.nested.size());
      e.nested_members = e.class_members + e.crossed_count;
      e.cont_member_count = static_cast<int32_t>(s.cont.size());
      e.cont_members = store(s.cont);
      e.constructed_count = static_cast<int32_t>(s.constructed.size());
      e.constructed_members = store(s.constructed);
      // The full factorial level table, nesting entries varying slowest.
      std::vector<int32_t> order;
      // Strides are built from the back of this list, so the last crossed member varies fastest.
      // For a (3 levels) nested in b (2 levels), a has stride 1 and b stride 3; row 4 is then a =
      // 4 % 3 = 1 and b = 4 / 3 = 1.
      for (int32_t k = e.crossed_count; k < e.class_count; ++k) order.push_back(k);
      for (int32_t k = 0; k < e.crossed_count; ++k) order.push_back(k);
      int32_t rows = 1;
      for (int32_t m : members) rows *= cv[static_cast<size_t>(m)].level_count;
      std::vector<int32_t> table;
      std::vector<int32_t> strides(members.size(), 0);
      int32_t stride = 1;
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        strides[static_cast<size_t>(*it)] = stride;
        stride *= cv[static_cast<size_t>(members[static_cast<size_t>(*it)])].level_count;
      }
      for (int32_t r = 0; r < rows && !members.empty(); ++r) {
        std::vector<int32_t> row(members.size());
        for (size_t k = 0; k < members.size(); ++k) {
          row[k] = (r / strides[k]) % cv[static_cast<size_t>(members[k])].level_count;
        }
        table.insert(table.end(), row.begin(), row.end());
      }
      // An effect without classification members counts as one level, so the column products below
      // start from 1, but it has no table and no strides.
      e.level_count = members.empty() ? 1 : rows;
      e.level_table = members.empty() ? nullptr : store(table);
      e.strides = members.empty() ? nullptr : store(strides);
      int32_t cols = 1;
      if (full_rank) {
        for (int32_t k = 0; k < e.crossed_count; ++k) {
          const int32_t L = cv[static_cast<size_t>(s.crossed[static_cast<size_t>(k)])].level_count;
          // A crossed member gives L - 1 columns, except that without an intercept the first one
          // of the first effect keeps all L. A (3 levels) * B (2 levels) has 2 x 1 = 2 columns; a
          // crossed member of one level makes the product 0.
          cols *= ((coding_flags & kCodingNoIntercept) != 0 && j == 0 && k == 0) ? L : L - 1;
        }
        for (int32_t m : s.nested) cols *= cv[static_cast<size_t>(m)].level_count;
      } else {
        cols = e.level_count;
      }
      e.class_rows = cols;
      // constructed_columns_ has to agree with the effects attached later; at throws when an entry
      // is missing. Two levels with members of 2 and 3 columns give 12.
      for (int32_t c : s.constructed) cols *= constructed_columns_.at(static_cast<size_t>(c));
      e.first_column = column;
      e.column_count = cols;
      e.model = &model_;
      column += cols;
      es.push_back(e);
    }
    model_.effect_count = static_cast<int32_t>(es.size());
    model_.effects = store(es);
    model_.effect_state = store(std::vector<EffectObsState>(es.size()));
    model_.column_count = column;
    int32_t largest = 1;
    for (const auto& v : cv) largest = std::max(largest, v.level_count);
    source_ = ObservationSource{};
    source_.data_set = ds_;
    source_.pool = &session().task_pool()->header;
    state_ = DesignState{};
    state_.source = &source_;
    state_.model = &model_;
    state_.coding_scratch_size = largest;
    state_.coding_scratch = store(std::vector<double>(static_cast<size_t>(largest)));
    state_.levels = store(std::vector<int32_t>(cv.size(), -1));
    state_.inputs = store(std::vector<double>(nv.size()));
    std::vector<char*> bufs;
    for (const auto& v : cv) bufs.push_back(text("", v.format_width));
    state_.class_texts = store(bufs);
  }

  // Reads observation i (0-based) of the data set and fetches it.
  uint32_t fetch(int64_t i, double* responses = nullptr, double* weight = nullptr,
                 double* freq = nullptr) {
    ReadControl rc{ds_, nullptr, nullptr, 0, 0};
    // Every call rewinds and reads i + 1 observations, so the result does not depend on earlier
    // calls; fetch(2) makes three reads.
    EXPECT_EQ(wqDataSetReadStart(ds_, kReadStartCode), 0);
    for (int64_t k = 0; k <= i; ++k) EXPECT_EQ(wqCursorRead(&rc, kReadOpNext), 0);
    return design_fetch_observation(&state_, responses, weight, freq);
  }

  std::vector<double> row() {
    // A column that design_fill_row leaves unwritten shows up as -99.
    std::vector<double> x(static_cast<size_t>(model_.column_count), -99.0);
    design_fill_row(&state_, nullptr, nullptr, x.data());
    return x;
  }

  std::filesystem::path dir_;
  HostDataSet* ds_ = nullptr;
  // Deques rather than vectors: appending moves no existing element, so the pointers already
  // handed to models and tests stay valid.
  std::deque<VariableDescriptor> descriptors_;
  std::deque<std::vector<char>> texts_;
  std::deque<std::vector<char>> arrays_;
  std::vector<int32_t> constructed_columns_;
  ModelDescription model_{};
  ObservationSource source_{};
  DesignState state_{};
};

}  // namespace design_test
