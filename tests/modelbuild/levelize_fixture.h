// A model of classification and continuous variables over a CSV data set of
// a test library, levelized serially or on a forced number of worker
// threads, with its level tables read back as texts, raw values and counts.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "design/design.h"
#include "host/services.h"
#include "modelbuild/levelize.h"
#include "qorhost/data/data_host.h"
#include "tests/support/host_fixture.h"

namespace levelize_test {

// The levels R's factor() and table() give the reference data for each
// variable, ORDER code and direction (tests/reference/levelize/levels.txt).
inline std::string reference_path(const std::string& name) {
  return std::string(KELVORIN_REFERENCE_DIR) + "/levelize/" + name;
}

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

struct ExpectedOrder {
  std::string var;
  char order;
  int32_t descending;
  std::vector<std::string> levels;
  std::vector<int64_t> counts;
};

inline std::vector<ExpectedOrder> read_orders() {
  std::ifstream in(reference_path("levels.txt"));
  std::vector<ExpectedOrder> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto f = split(line, '\t');
    ExpectedOrder e;
    e.var = f.at(0);
    e.order = f.at(1).at(0);
    e.descending = std::stoi(f.at(2));
    e.levels = split(f.at(3), '|');
    for (const auto& c : split(f.at(4), ' ')) e.counts.push_back(std::stoll(c));
    out.push_back(e);
  }
  return out;
}

struct ClassSpec {
  ClassSpec(std::string n, int32_t o = 'M', int32_t d = 0)
      : name(std::move(n)), order(o), descending(d) {}
  std::string name;
  int32_t order = 'M';
  int32_t descending = 0;
  int32_t coding = kParamEffect;
  int32_t reference_code = -2;
  std::string reference_text;
  int32_t missing_is_level = 0;
  int32_t keep_reference_in_place = 0;
};

// What a variable's level table holds, in level order.
struct LevelTable {
  std::vector<std::string> texts;    // trimmed
  std::vector<int64_t> frequencies;  // from the level index, by text
  std::vector<double> numbers;       // numeric variables: raw values
  std::vector<std::string> raws;     // character variables: raw texts
  int32_t reference = -1;
  std::vector<double> coding;  // n x (n - 1), or empty
};

// Whether a threaded reading's level tables are the plain pass's: texts,
// counts and raw values.
inline void expect_same_levels(const std::vector<LevelTable>& threaded,
                               const std::vector<LevelTable>& plain) {
  ASSERT_EQ(threaded.size(), plain.size());
  for (size_t j = 0; j < plain.size(); ++j) {
    EXPECT_EQ(threaded[j].texts, plain[j].texts);
    EXPECT_EQ(threaded[j].frequencies, plain[j].frequencies);
    EXPECT_EQ(threaded[j].numbers, plain[j].numbers);
    EXPECT_EQ(threaded[j].raws, plain[j].raws);
  }
}

class LevelizeFixture : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("qorlevelize-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(qor::assign_library(session(), "T", dir_.string()), "");
  }
  void TearDown() override {
    if (ds_ != nullptr) wqDataSetClose(ds_, 0);
    HostFixture::TearDown();
    std::filesystem::remove_all(dir_);
  }

  void data(const std::string& csv) {
    std::ofstream(dir_ / "d.csv", std::ios::binary) << csv;
    ASSERT_EQ(wqDataSetOpen(&ds_, "T", 1, "d", 1, 0), 0);
  }
  void data_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    data(text);
  }
  // Gives variable `name` the format (e.g. "5.1").
  void format(const std::string& name, const std::string& fmt) {
    qor::DataSetObject* obj = qor::data_host(session()).live(ds_);
    ASSERT_NE(obj, nullptr);
    const int32_t number = obj->find(name);
    ASSERT_GT(number, 0) << name;
    ASSERT_TRUE(obj->set_format(number, fmt));
  }

  VariableDescriptor* describe(const std::string& name) {
    int32_t number = 0;
    EXPECT_EQ(wqVarFind(ds_, name.c_str(), static_cast<int32_t>(name.size()), &number, 0), 0)
        << name;
    descriptors_.emplace_back();
    EXPECT_EQ(wqVarDescribe(ds_, number, &descriptors_.back()), 0);
    return &descriptors_.back();
  }

  // The model: classification variables, continuous variables and an
  // optional frequency variable; effects none.
  void model(const std::vector<ClassSpec>& cls, const std::vector<std::string>& cont = {},
             const std::string& freq = "") {
    model_ = ModelDescription{};
    model_.default_level_order = 'M';
    model_.formatted_width_setting = -1;
    class_vars_.assign(cls.size(), ModelVariable{});
    for (size_t j = 0; j < cls.size(); ++j) {
      ModelVariable& v = class_vars_[j];
      v.descriptor = describe(cls[j].name);
      v.format_width = -1;
      v.order_code = cls[j].order;
      v.descending = cls[j].descending;
      v.param_type = cls[j].coding;
      v.reference_code = cls[j].reference_code;
      v.missing_is_level = cls[j].missing_is_level;
      v.keep_reference_in_place = cls[j].keep_reference_in_place;
      reference_texts_.push_back(cls[j].reference_text);
      v.reference_text = reference_texts_.back().c_str();
    }
    cont_vars_.assign(cont.size(), ModelVariable{});
    for (size_t j = 0; j < cont.size(); ++j) cont_vars_[j].descriptor = describe(cont[j]);
    model_.class_var_count = static_cast<int32_t>(class_vars_.size());
    model_.class_vars = class_vars_.data();
    model_.cont_var_count = static_cast<int32_t>(cont_vars_.size());
    model_.cont_vars = cont_vars_.data();
    if (!freq.empty()) {
      freq_var_ = ModelVariable{};
      freq_var_.descriptor = describe(freq);
      model_.freq_var = &freq_var_;
    }
  }

  // Levelizes the data: serially when workers is 0, else on that many
  // workers with blocks of rows_per_block rows. Returns the context (its
  // level tables still to be built).
  LevelizeContext* levelize(int32_t workers = 0, int32_t rows_per_block = 3) {
    set_up(workers, rows_per_block);
    levelize_read_data(ds_, context_, &model_);
    return context_;
  }
  // The context and, with workers, the threads' set-up (its result in
  // setup_result_), without the reading.
  void set_up(int32_t workers, int32_t rows_per_block) {
    context_ = levelize_context_create(ds_, &model_);
    EXPECT_NE(context_, nullptr);
    if (workers > 0) {
      threads_ = std::make_unique<LevelizeThreads>();
      *threads_ = LevelizeThreads{};
      threads_->count_from_options = 0;
      threads_->workers = workers;
      threads_->rows_per_block = rows_per_block;
      source_ = ObservationSource{};
      source_.data_set = ds_;
      source_.pool = &session().task_pool()->header;
      state_ = DesignState{};
      state_.source = &source_;
      state_.model = &model_;
      state_.threads = 1;
      state_.levelize_threads = threads_.get();
      setup_result_ = levelize_threads_setup(&state_, context_);
      // With records_ the workers read the observations' records through
      // the state's plain reader.
      // With rows_move_ too they copy the records on the reading thread, as
      // for a data set whose rows do not stay in place.
      if (records_ && setup_result_ == 1) {
        state_.freq_var = model_.freq_var;
        threads_->record_state = &state_;
        DataSetReader* reader = observation_reader_ready(&state_, false);
        ASSERT_NE(reader, nullptr);
        if (rows_move_) reader->flags &= ~kReaderRowsStay;
      }
    }
  }

  // Builds variable j's level table and reads it back.
  LevelTable table(int32_t j) {
    LevelTable t;
    char** texts = nullptr;
    HostPool* pool = &session().task_pool()->header;
    const int32_t n = build_level_table(pool, context_, &model_, j, &texts);
    const ModelVariable& v = model_.class_vars[j];
    std::map<std::string, int64_t> freq;
    for (LevelIndexNode* node = context_->level_indexes[j]; node != nullptr;
         node = reinterpret_cast<LevelIndexNode*>(node->header.left)) {
      std::string key = trim(std::string(node->formatted, static_cast<size_t>(v.format_width)));
      key.erase(0, key.find_first_not_of(' ') == std::string::npos ? key.size()
                                                                   : key.find_first_not_of(' '));
      freq[key] += node->frequency;
    }
    for (int32_t i = 0; i < n; ++i) {
      t.texts.push_back(trim(std::string(texts[i], static_cast<size_t>(v.format_width))));
      t.frequencies.push_back(freq[t.texts.back()]);
      if (v.descriptor->type == kVarNumeric) {
        t.numbers.push_back(v.level_values[i].number);
      } else {
        t.raws.push_back(v.level_values[i].text == nullptr
                             ? std::string()
                             : std::string(v.level_values[i].text,
                                           static_cast<size_t>(v.level_values[i].length)));
      }
    }
    t.reference = v.reference_level;
    if (v.coding_matrix != nullptr) {
      t.coding.assign(v.coding_matrix, v.coding_matrix + static_cast<int64_t>(n) * (n - 1));
    }
    // The sorted copy is in byte order with the right indices.
    for (int32_t i = 0; i + 1 < n; ++i) {
      EXPECT_LE(std::memcmp(v.sorted_texts[i], v.sorted_texts[i + 1],
                            static_cast<size_t>(v.format_width)),
                0);
    }
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(v.sorted_texts[i], texts[v.sorted_levels[i]]);
    }
    return t;
  }

  void finish() {
    if (threads_ != nullptr && threads_->pool != nullptr) {
      levelize_threads_teardown(threads_.get(), &model_, 1);
    }
    levelize_context_destroy(context_);
    context_ = nullptr;
  }

  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
  }

  std::filesystem::path dir_;
  HostDataSet* ds_ = nullptr;
  std::deque<VariableDescriptor> descriptors_;
  std::deque<std::string> reference_texts_;
  std::vector<ModelVariable> class_vars_;
  std::vector<ModelVariable> cont_vars_;
  ModelVariable freq_var_{};
  ModelDescription model_{};
  LevelizeContext* context_ = nullptr;
  std::unique_ptr<LevelizeThreads> threads_;
  ObservationSource source_{};
  DesignState state_{};
  int32_t setup_result_ = -1;
  bool records_ = false;
  bool rows_move_ = false;
};

}  // namespace levelize_test
