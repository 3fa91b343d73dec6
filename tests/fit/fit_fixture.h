// A fitted model bound to a CSV data set, with the analysis state whose fit
// quantities the statements would work on, for the tests of the data pass, the sweep
// generalized inverse and the provider.
#pragma once

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fit/data_pass.h"
#include "engine/fit/fit_quantities.h"
#include "engine/fit/sweep_ginverse.h"
#include "host/missing.h"
#include "tests/design/design_fixture.h"

namespace fit_test {

// A reference file: lines of a key and its numbers.
inline std::map<std::string, std::vector<double>> read_reference(const std::string& name) {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/fitq/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::map<std::string, std::vector<double>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    std::string v;
    while (s >> v) out[key].push_back(std::stod(v));
  }
  return out;
}

inline std::string read_text(const std::string& name) {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/fitq/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Element (i, j) of a packed symmetric matrix.
inline double& at(std::vector<double>& m, int64_t i, int64_t j) {
  return i >= j ? m[static_cast<size_t>(i * (i + 1) / 2 + j)]
                : m[static_cast<size_t>(j * (j + 1) / 2 + i)];
}

inline double at(const std::vector<double>& m, int64_t i, int64_t j) {
  return at(const_cast<std::vector<double>&>(m), i, j);
}

class FitFixture : public design_test::DesignFixture {
 protected:
  // Binds the model built by model() to a fitted model and a context.
  void bind(const char* response = "y", const char* weight = nullptr, const char* freq = nullptr) {
    for (double& v : info_.values) v = missing::underscore();
    info_.values[24] = 1.0;
    fitted_ = FittedModel{};
    fitted_.fit_info = &info_;
    fitted_.design = &state_;
    ctx_ = new_context();
    ctx_->model = &fitted_;
    ctx_->item_pool = &session().task_pool()->header;
    as_ = AnalysisState{};
    df_ = EffectDfRecord{};
    std::fill(std::begin(flags_), std::end(flags_), 0);
    as_.parm_count = model_.column_count;
    as_.model_description = &model_;
    as_.available = flags_;
    as_.effect_df = &df_;
    as_.response_var = -1;
    ctx_->analysis = &as_;
    y_ = ModelVariable{};
    w_ = ModelVariable{};
    f_ = ModelVariable{};
    y_.descriptor = describe(response);
    state_.responses = &y_;
    state_.response_count = 1;
    if (weight != nullptr) {
      w_.descriptor = describe(weight);
      state_.weight_vars = &w_;
      state_.weight_count = 1;
    }
    if (freq != nullptr) {
      f_.descriptor = describe(freq);
      state_.freq_var = &f_;
    }
  }

  // Gives the context R thread work records with the PERFORMANCE value p.
  void threads(int32_t R, int32_t p) {
    records_.assign(static_cast<size_t>(R), ThreadWorkRecord{});
    pointers_.clear();
    for (int32_t i = 0; i < R; ++i) {
      records_[static_cast<size_t>(i)].index = i;
      records_[static_cast<size_t>(i)].context = ctx_;
      pointers_.push_back(&records_[static_cast<size_t>(i)]);
    }
    set_ = ThreadWorkSet{};
    set_.record_count = R;
    set_.records = pointers_.data();
    set_.block_rows = p;
    ctx_->perf_threads = &set_;
  }

  // Runs a pass from fresh quantities and returns the packed block formed.
  std::vector<double> pass(int32_t code) {
    as_.xpx = as_.xpxy = nullptr;
    as_.cont_means = as_.cont_means_nm = as_.effect_means = nullptr;
    std::fill(std::begin(flags_), std::end(flags_), 0);
    EXPECT_EQ(fit_data_pass(ctx_, code), 0);
    const int64_t d = code == kCodeXpXY ? as_.parm_count + 1 : as_.parm_count;
    const double* c = code == kCodeXpXY ? as_.xpxy : as_.xpx;
    if (c == nullptr) return {};
    return std::vector<double>(c, c + d * (d + 1) / 2);
  }

  FitInfoRecord info_{};
  FittedModel fitted_{};
  EngineContext* ctx_ = nullptr;
  // The analysis state the provider works on, with its flags and its
  // per-effect degrees-of-freedom record.
  AnalysisState as_{};
  EffectDfRecord df_{};
  uint8_t flags_[kAvailableFlagCount]{};
  ModelVariable y_{}, w_{}, f_{};
  std::vector<ThreadWorkRecord> records_;
  std::vector<ThreadWorkRecord*> pointers_;
  ThreadWorkSet set_{};
};

}  // namespace fit_test
