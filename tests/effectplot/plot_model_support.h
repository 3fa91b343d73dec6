// A small model for the effect-plot tests, described by its variables and
// effects: continuous variables with their range, classification variables
// with their level texts, and effects of continuous, crossed and nested
// members. The records point into storage the object owns.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "design/design_records.h"
#include "host/datasets.h"
#include "host/engine_records.h"
#include "store/analysis_state.h"

namespace kelvorin_test {

struct PlotVar {
  PlotVar(std::string n, std::vector<std::string> l = {}, double low = 0.0, double high = 1.0,
          std::string text = "", int32_t ref = -1)
      : name(std::move(n)),
        levels(std::move(l)),
        lo(low),
        hi(high),
        label(std::move(text)),
        reference(ref) {}
  std::string name;
  std::vector<std::string> levels;  // empty: continuous
  double lo = 0.0;                  // continuous: the range of the data
  double hi = 1.0;
  std::string label;
  int32_t reference = -1;  // -1: the last level
};

struct PlotEffect {
  PlotEffect(std::string n, std::vector<int32_t> c, std::vector<int32_t> k, int32_t nest = 0)
      : name(std::move(n)), cont(std::move(c)), cls(std::move(k)), nested(nest) {}
  std::string name;
  std::vector<int32_t> cont;
  std::vector<int32_t> cls;  // the nested members first, then the crossed ones
  int32_t nested = 0;
};

class PlotModel {
 public:
  PlotModel(const std::vector<PlotVar>& cont, const std::vector<PlotVar>& cls,
            const std::vector<PlotEffect>& effects);
  PlotModel(const PlotModel&) = delete;
  PlotModel& operator=(const PlotModel&) = delete;

  ModelDescription model{};
  ObservationSource source{};
  DesignState design{};
  FittedModel fitted{};
  AnalysisState analysis{};
  ModelVariable response{};

 private:
  std::deque<std::string> text_;
  std::deque<VariableDescriptor> descriptors_;
  std::deque<std::vector<char*>> level_pointers_;
  std::vector<ModelVariable> cont_;
  std::vector<ModelVariable> cls_;
  std::deque<std::vector<int32_t>> members_;
  std::vector<ModelEffect> effects_;
  std::vector<int32_t> design_levels_;
  std::vector<double> inputs_;
};

}  // namespace kelvorin_test
