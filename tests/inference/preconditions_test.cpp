// What the estimate statements check before they test their rows, and the
// classification variables the LSMEANS statements of a step show.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/fit/fit_quantities.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/store_records.h"
#include "inference/estimate_preconditions.h"
#include "tests/inference/lrow_models.h"

namespace {

class Preconditions : public kelvorin_test::HostFixture {
 protected:
  // A context of a fitted model without data: no quantity can be computed,
  // so the flags given are what is available.
  void SetUp() override {
    HostFixture::SetUp();
    ctx_ = new_context();
    ctx_->model = &fitted_;
    ctx_->no_data_pass = 1;
    model_.cont_var_count = 2;
    as_.model_description = &model_;
    as_.available = flags_;
    ctx_->analysis = &as_;
    std::memcpy(store_.full_name, "SLIB.NOHERMITE", 14);
    store_.name_length = 14;
    std::memcpy(node_.keyword, "ESTIMATE                        ", 32);
    work_.stmt = &node_;
    work_.kind = kKindEstimate;
  }
  EngineContext* ctx_ = nullptr;
  FittedModel fitted_{};
  ModelDescription model_{};
  AnalysisState as_{};
  uint8_t flags_[kAvailableFlagCount]{};
  ItemStoreHandle store_{};
  StatementNode node_{};
  EstimateWork work_{};
};

// Without the Hermite form: 11 when the context has an item set, else 5;
// message 505/73 names the statement and the input store, unless missing
// quantities are not to be computed.
TEST_F(Preconditions, NoEstimabilityBasis) {
  struct Case {
    const char* name;
    bool store;
    bool item_set;
    bool quiet;
    int32_t status;
    size_t messages;
  } cases[] = {
      {"a store, no item set", true, false, false, 5, 1},
      {"a store and an item set", true, true, false, 11, 1},
      {"a store, missing quantities not computed", true, false, true, 5, 0},
      {"no store, an item set", false, true, false, 11, 0},
      {"no store", false, false, false, 5, 0},
  };
  size_t issued = 0;
  for (const Case& c : cases) {
    fitted_.in_store = c.store ? &store_ : nullptr;
    ctx_->item_set = c.item_set ? reinterpret_cast<ItemSet*>(&store_) : nullptr;
    ctx_->no_missing_quantities = c.quiet ? 1 : 0;
    // Statement processing without flags: nothing can be had.
    as_.available = nullptr;
    EXPECT_EQ(estimate_preconditions(ctx_, &work_), c.status) << c.name;
    const auto said = message_args(kMessageGroupEngine, 73);
    ASSERT_EQ(said.size(), issued + c.messages) << c.name;
    if (c.messages > 0) {
      EXPECT_EQ(said.back(), (std::vector<std::string>{"ESTIMATE", "SLIB.NOHERMITE"}));
    }
    issued = said.size();
  }
}

TEST_F(Preconditions, CovariateMeansForAtValues) {
  std::memset(flags_, 1, sizeof flags_);
  work_.kind = kKindEstimate;
  EXPECT_EQ(estimate_preconditions(ctx_, &work_), 0);

  // LSMESTIMATE with AT values for one of two covariates and no means.
  std::memcpy(node_.keyword, "LSMESTIMATE                     ", 32);
  work_.kind = kKindLsmestimate;
  work_.at_active = 1;
  work_.n_at = 1;
  flags_[kFitContMeans] = 0;
  EXPECT_EQ(estimate_preconditions(ctx_, &work_), 11);
  EXPECT_EQ(message_args(kMessageGroupEngine, 414),
            (std::vector<std::vector<std::string>>{{"LSMESTIMATE"}}));
  // AT values for every covariate need no means.
  work_.n_at = 2;
  EXPECT_EQ(estimate_preconditions(ctx_, &work_), 0);
  EXPECT_EQ(message_args(kMessageGroupEngine, 414).size(), 1u);
}

class ClassMarks : public lrows_test::LRowModels {
 protected:
  // The marked classification variables, by name, for the LSMEANS
  // statements of a KORVEL step.
  std::vector<std::string> marked(const std::string& data, const std::string& design,
                                  const std::string& statements) {
    std::vector<std::string> names;
    on_model = [&](ModelDescription* m, const StatementNode*, const lrows_test::BoundModel&) {
      EngineContext ctx{};
      ctx.engine_pool = host_required("marks")->default_pool;
      AnalysisState as{};
      as.model_description = m;
      lsmeans_collect_class_variables(&ctx, &as);
      ASSERT_NE(as.class_var_marks, nullptr);
      for (int32_t v = 0; v < m->class_var_count; ++v) {
        if (as.class_var_marks[v] == 0) continue;
        EXPECT_EQ(as.class_var_marks[v], m->class_vars[v].format_width);
        const VariableDescriptor* d = m->class_vars[v].descriptor;
        names.emplace_back(d->name, static_cast<size_t>(d->name_length));
      }
    };
    run("proc korvel data=ref." + data + "; " + design + "\n" + statements + "\nrun;\n");
    on_model = nullptr;
    return names;
  }
};

TEST_F(ClassMarks, LsmeansStatementsMarkTheirClassificationVariables) {
  using Names = std::vector<std::string>;
  const char* warpbreaks = "class wool tension; model breaks = wool tension wool*tension;";
  EXPECT_EQ(marked("warpbreaks_lm", warpbreaks, "lsmeans tension;"), Names{"tension"});
  EXPECT_EQ(marked("warpbreaks_lm", warpbreaks, "lsmeans wool*tension;"),
            (Names{"wool", "tension"}));
  // Without a list, every classification effect of the model.
  EXPECT_EQ(marked("warpbreaks_lm", warpbreaks, "lsmeans;"), (Names{"wool", "tension"}));
  EXPECT_EQ(marked("warpbreaks_lm", warpbreaks, "estimate wool 1 -1;"), Names{});
  const char* mtcars = "class cyl; model mpg = cyl wt cyl*wt; weight w;";
  // Effects with continuous members mark nothing.
  EXPECT_EQ(marked("mtcars_wlm", mtcars, "lsmeans wt cyl*wt;"), Names{});
  EXPECT_EQ(marked("mtcars_wlm", mtcars, "lsmeans wt; lsmeans cyl;"), Names{"cyl"});
}

}  // namespace
