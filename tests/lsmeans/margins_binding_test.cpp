// The margins pass of the LS-means rows over a data set other than the
// model's: the model's variables are bound to that set for the pass, a
// response that is a classification variable of no effect leaves the list of
// classification variables, and every effect's member lists (the list of all
// its classification variables, the members of its constructed effects) are
// renumbered for the pass, then put back, also when the host ends the step
// in the middle of the pass.
//
// The fit is mpg ~ cyl + collection(gear) + wt on mtcars with mpg also a
// classification variable (the first, so that cyl and gear move down by one
// for the pass). Its LS-means rows over the margins are the proportions of
// gear (R: prop.table(table(mtcars$gear)) = 15/32, 12/32, 5/32) and
// mean(mtcars$wt) = 3.21725; its LS-means are those of
// emmeans(lm(mpg ~ cyl + gear + wt), ~cyl, weights = "proportional")
// (tests/reference/lsmeans/make_lsmeans.R, "mt_om").
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "lsmeans/lsm_rows.h"
#include "store/analysis_state.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/korvel_driver.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

// The host error that ends a step.
constexpr int32_t kStepError = 1012;

// What the pass may change of the model's variable lists.
struct ListsSeen {
  int32_t class_var_count = 0;
  const ModelVariable* class_vars = nullptr;
  std::vector<std::vector<int32_t>> members;       // per effect: its classification members
  std::vector<std::vector<int32_t>> full_members;  // per effect: its list of all of them
  std::vector<std::vector<int32_t>> constructed;   // per constructed effect: its members

  static ListsSeen of(const ModelDescription* md) {
    ListsSeen s;
    s.class_var_count = md->class_var_count;
    s.class_vars = md->class_vars;
    for (int32_t j = 0; j < md->effect_count; ++j) {
      const ModelEffect& e = md->effects[j];
      s.members.emplace_back(e.class_members, e.class_members + e.class_count);
      s.full_members.emplace_back(e.full_members, e.full_members + e.full_member_count);
    }
    for (int32_t c = 0; c < md->constructed_count; ++c) {
      const ConstructedEffectVar& ce = md->constructed[c];
      s.constructed.emplace_back(ce.classMembers, ce.classMembers + ce.classCount);
    }
    return s;
  }
  bool operator==(const ListsSeen&) const = default;
};

// The host's next-observation service for the pass, replaced: it records the
// lists at its first call and, when armed, ends the step (as the host does)
// at call `abort_at`.
struct ReadWatch {
  static inline int32_t (*host_read)(ReadControl*, int32_t) = nullptr;
  static inline const ModelDescription* model = nullptr;
  static inline int32_t calls = 0;
  static inline int32_t abort_at = 0;
  static inline ListsSeen during;

  static int32_t read(ReadControl* control, int32_t operation) {
    if (++calls == 1) during = ListsSeen::of(model);
    if (abort_at > 0 && calls == abort_at) wqErrorRaise(kStepError, 0);
    return host_read(control, operation);
  }
};

// Puts the replaced service group back on every way out.
class ReadServiceSwap {
 public:
  explicit ReadServiceSwap(const ModelDescription* md) {
    ServiceGroupTable* t = host_interface()->services;
    saved_ = t->groups[svc::kGroupReads];
    const int32_t n = t->slot_counts[svc::kGroupReads];
    slots_.assign(saved_, saved_ + n);
    ReadWatch::host_read = reinterpret_cast<int32_t (*)(ReadControl*, int32_t)>(slots_[1]);
    slots_[1] = reinterpret_cast<void*>(&ReadWatch::read);
    ReadWatch::model = md;
    ReadWatch::calls = 0;
    ReadWatch::abort_at = 0;
    t->groups[svc::kGroupReads] = slots_.data();
  }
  ~ReadServiceSwap() { host_interface()->services->groups[svc::kGroupReads] = saved_; }
  ReadServiceSwap(const ReadServiceSwap&) = delete;
  ReadServiceSwap& operator=(const ReadServiceSwap&) = delete;

 private:
  void* const* saved_ = nullptr;
  std::vector<void*> slots_;
};

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

class MarginsBinding : public kelvorin_test::HostFixture {};

TEST_F(MarginsBinding, RenumberedForThePassAndRestoredOnEveryPath) {
  const std::string dir = kelvorin_test::fresh_directory("margins_binding");
  const std::string source =
      std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs/mtcars_classes.csv";
  copy_file(source, dir + "/mtcars_classes.csv");
  copy_file(source, dir + "/margins.csv");
  int32_t reached = 0;
  const int failed = kelvorin_test::run_korvel_fit(
      session(), "MG", dir,
      "proc korvel data=mg.mtcars_classes; class mpg cyl gear;"
      " effect cg = collection(gear); model mpg = cyl cg wt;"
      " lsmeans cyl / om=mg.margins cl; run;",
      [&](EngineContext* ctx) {
        ++reached;
        DesignState* s = ctx->model->design;
        ModelDescription* md = s->model;
        StatementNode* node = stmt_list_first();
        while (node != nullptr && std::memcmp(node->keyword, "LSMEANS ", 8) != 0 &&
               std::memcmp(node->keyword, "LSMEANS\0", 8) != 0) {
          node = node->next;
        }
        ASSERT_NE(node, nullptr);
        HostDataSet* margins = stmt_slot_data_set(node, 9);
        ASSERT_NE(margins, nullptr);
        ASSERT_NE(margins, s->source->data_set);
        int32_t cyl = -1;
        for (int32_t j = 0; j < md->effect_count; ++j) {
          if (std::strcmp(md->effects[j].name, "cyl") == 0) cyl = j;
        }
        ASSERT_GE(cyl, 0);
        ASSERT_EQ(md->constructed_count, 1);
        const ListsSeen before = ListsSeen::of(md);
        const ObservationSource* const own_source = s->source;
        ASSERT_EQ(before.class_var_count, 3);
        ASSERT_EQ(before.constructed[0], (std::vector<int32_t>{2}));
        // The covariate's multiplier is its mean, as the statement sets it.
        std::vector<double> multipliers(static_cast<size_t>(md->effect_count), 1.0);
        for (int32_t j = 0; j < md->effect_count; ++j) {
          if (std::strcmp(md->effects[j].name, "wt") == 0) multipliers[size_t(j)] = 3.21725;
        }
        // The rows: intercept, cyl's indicator, gear's proportions, wt's mean.
        const auto expect_rows = [&](const LBlock* rows) {
          ASSERT_NE(rows, nullptr);
          ASSERT_EQ(rows->rows, 3);
          ASSERT_EQ(md->column_count, 8);
          for (int32_t i = 0; i < 3; ++i) {
            const double* row = rows->coefficients + int64_t{i} * 8;
            const double expected[8] = {
                1.0,       i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0,
                15.0 / 32, 12.0 / 32,          5.0 / 32,           3.21725};
            for (int32_t k = 0; k < 8; ++k) EXPECT_NEAR(row[k], expected[k], 1e-12) << i << k;
          }
        };
        {
          ReadServiceSwap swap(md);
          // A whole pass: renumbered while it reads, restored after it.
          const LBlock* rows =
              lmat_lsmeans_rows(s, cyl, ctx->item_pool, multipliers.data(), margins, 1, 0);
          expect_rows(rows);
          EXPECT_EQ(ListsSeen::of(md), before);
          EXPECT_EQ(s->source, own_source);
          const ListsSeen& during = ReadWatch::during;
          EXPECT_EQ(during.class_var_count, 2);
          EXPECT_NE(during.class_vars, before.class_vars);
          EXPECT_EQ(during.members[static_cast<size_t>(cyl)], (std::vector<int32_t>{0}));
          EXPECT_EQ(during.constructed[0], (std::vector<int32_t>{1}));
          // The host ends the step in the middle of the pass.
          ReadWatch::calls = 0;
          ReadWatch::abort_at = 5;
          bool aborted = false;
          try {
            lmat_lsmeans_rows(s, cyl, ctx->item_pool, multipliers.data(), margins, 1, 0);
          } catch (const boundary::StepAbort& a) {
            aborted = a.code == kStepError;
          }
          EXPECT_TRUE(aborted);
          EXPECT_EQ(ReadWatch::calls, 5);
          EXPECT_EQ(ListsSeen::of(md), before);
          EXPECT_EQ(s->source, own_source);
        }
        // A pass after the ended one is whole again.
        expect_rows(lmat_lsmeans_rows(s, cyl, ctx->item_pool, multipliers.data(), margins, 1, 0));
        EXPECT_EQ(ListsSeen::of(md), before);
      });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(reached, 1);
  // The statement after the call back: estimable LS-means over the margins.
  const auto ref = kelvorin_test::read_reference_csv("lsmeans/lsmeans_expected.csv");
  ASSERT_EQ(ref.rows.size(), 1u);
  const auto t = kelvorin_test::captured_document(session()).table("LSMeans");
  ASSERT_EQ(t.row_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string key = "mt_om" + std::to_string(i + 1);
    for (const auto& [column, name] :
         {std::pair{"Estimate", "_est"}, {"StdErr", "_se"}, {"Lower", "_lower"}}) {
      const int k = ref.column(key + name);
      ASSERT_GE(k, 0) << key + name;
      const double expected = ref.rows[0][static_cast<size_t>(k)];
      EXPECT_NEAR(t.number(i, column), expected, 1e-9 * std::fabs(expected)) << key << column;
    }
  }
}

}  // namespace
