// A stored model whose members come from outside: mpg ~ wt + hp on R's
// mtcars data, fitted by R for each value of am (tests/reference/
// store_methods), handed to the engine through its method table the way a
// fitting procedure does and stored as an item store.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "host/datasets.h"
#include "host/engine_records.h"
#include "qorhost/session.h"

namespace kelvorin_test {

// mpg ~ wt + hp: effects Intercept (column 0), wt (1) and hp (2), both
// continuous variables numeric with the host's default format.
struct LinearModel {
  VariableDescriptor wt_desc{};
  VariableDescriptor hp_desc{};
  ModelVariable cont[2]{};
  int32_t wt_member[1] = {0};
  int32_t hp_member[1] = {1};
  char names[3][10] = {"Intercept", "wt", "hp"};
  ModelEffect effects[3]{};
  ModelDescription md{};
  DesignState ds{};

  LinearModel() {
    VariableDescriptor* d[2] = {&wt_desc, &hp_desc};
    const char* n[2] = {"wt", "hp"};
    for (int i = 0; i < 2; ++i) {
      d[i]->name = n[i];
      d[i]->name_length = 2;
      d[i]->type = kVarNumeric;
      d[i]->length = 8;
      d[i]->display_width = 12;
      d[i]->var_number = i + 2;
      cont[i].descriptor = d[i];
    }
    for (int i = 0; i < 3; ++i) {
      effects[i].name = names[i];
      effects[i].first_column = i;
      effects[i].column_count = 1;
      effects[i].level_count = 1;
    }
    effects[1].cont_member_count = 1;
    effects[1].cont_members = wt_member;
    effects[2].cont_member_count = 1;
    effects[2].cont_members = hp_member;
    md.column_count = 3;
    md.cont_var_count = 2;
    md.cont_vars = cont;
    md.effect_count = 3;
    md.effects = effects;
    md.level_text_width = 8;
    md.label_text_width = 16;
    ds.model = &md;
  }
};

// One BY group's members as R computed them.
struct LinearGroup {
  double am;
  double nobs;
  double df_error;
  double mse;
  std::vector<double> estimate;  // Intercept, wt, hp
  std::vector<double> cov;       // 3 x 3 by rows
  std::vector<double> xpx;       // 3 x 3 by rows
};

// The two groups (am 0 and 1) of tests/reference/store_methods/by_am.ref.
std::vector<LinearGroup> read_by_am_reference();

// The lower triangle of an n x n matrix given by rows, packed by rows.
std::vector<double> packed_lower(const std::vector<double>& full, int n);

// Hands one group's members to the engine through put item (Parameters,
// Covariance, XpX, the fit information) and commits them, after begin item
// set.
void put_linear_members(EngineContext* ctx, const LinearGroup& group);

// The step that stores the model in LIBRARY.MEMBER through the method
// table, inside the session's running step: handler, open stores, then per
// BY group (with by: one per entry of am, the BY variable am; without: one
// group) next BY group and store_group(context, group index), which hands
// the group's model or models over; terminate. coding_flags are added to the
// model's. The library must be assigned; its directory receives the data
// set CARS (the am values) that the store names as its source. The source
// lines of the step are stored as the model's program.
void store_model_by_am(qor::Session& session, const std::string& library,
                       const std::string& library_dir, const std::string& member,
                       const std::vector<double>& am, bool by, uint8_t coding_flags,
                       const std::function<void(EngineContext*, size_t)>& store_group);

// Stores the model in LIBRARY.MEMBER through the method table, inside the
// session's running step: handler, open stores, per group begin item set,
// put item (Parameters, Covariance, XpX, the fit information), commit items,
// next BY group; terminate. With by set the store has the BY variable am and
// one BY group per entry of groups; without it the first group is stored
// alone. The library must be assigned; its directory receives the data set
// CARS (the BY values) that the store names as its source. The source lines
// of the step are stored as the model's program.
void store_linear_model(qor::Session& session, const std::string& library,
                        const std::string& library_dir, const std::string& member,
                        const std::vector<LinearGroup>& groups, bool by);

}  // namespace kelvorin_test
