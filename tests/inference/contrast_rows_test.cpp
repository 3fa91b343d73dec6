// The coefficient rows of LSMESTIMATE statements over the LS-means of X*G
// (four LS-means) of the small statement model: plain coefficients copied
// in LS-mean order, coefficients beyond the LS-means ignored when 0 and
// refused otherwise, bracketed rows that select LS-means by their levels,
// and the row labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/statements/statements.h"
#include "host/interface.h"
#include "inference/estimate_family.h"
#include "inference/estimate_work.h"
#include "store/analysis_state.h"
#include "tests/statements/statement_model.h"
#include "tests/support/host_fixture.h"

namespace {

struct Outcome {
  int32_t result = -1;
  std::vector<std::vector<double>> rows;
  std::vector<std::string> labels;
};

class ContrastRows : public kelvorin_test::HostFixture {
 protected:
  Outcome run(const std::string& statement) {
    EngineContext* ctx = start_engine();
    ctx->model->design = &model_.ds;
    AnalysisState as{};
    char label_buffer[64];
    as.label_buffer = label_buffer;
    as.label_buffer_size = sizeof label_buffer;
    as.model_description = &model_.md;
    ctx->analysis = &as;
    kelvorin_test::install_statements(session(), statement);
    StatementNode* node = stmt_list_first();
    EstimateWork w{};
    w.stmt = node;
    w.kind = kKindLsmestimate;
    w.cur_effect = &model_.effects[3];
    w.effect_index = 3;
    w.pool = ctx->engine_pool;
    w.n_rows = stmt_slot_count(node, 11);
    const int32_t d = w.cur_effect->column_count;
    std::vector<double> coefficients(static_cast<size_t>(w.n_rows * d), 0.0);
    std::vector<char*> labels(static_cast<size_t>(w.n_rows), nullptr);
    std::vector<int32_t> lens(static_cast<size_t>(w.n_rows), 0);
    std::vector<double> divisors(static_cast<size_t>(w.n_rows), 1.0);
    w.lsm_coefficients = coefficients.data();
    w.row_labels = labels.data();
    w.row_label_lens = lens.data();
    w.divisors = divisors.data();
    Outcome out;
    out.result = contrast_rows_from_spec(ctx, &w);
    for (int32_t i = 0; i < w.n_rows; ++i) {
      out.rows.emplace_back(coefficients.begin() + i * d, coefficients.begin() + (i + 1) * d);
      if (labels[static_cast<size_t>(i)] != nullptr) {
        out.labels.emplace_back(labels[static_cast<size_t>(i)], lens[static_cast<size_t>(i)]);
      }
    }
    ctx->analysis = nullptr;
    return out;
  }
  kelvorin_test::StatementModel model_;
};

TEST_F(ContrastRows, PlainCoefficientsInLsMeanOrder) {
  const Outcome o = run("lsmestimate X*G 'a' 1 -1 0 0, 'b' 0 0 1 -1, 0.5 0.5;");
  EXPECT_EQ(o.result, 0);
  const std::vector<std::vector<double>> expected = {
      {1, -1, 0, 0}, {0, 0, 1, -1}, {0.5, 0.5, 0, 0}};
  EXPECT_EQ(o.rows, expected);
  EXPECT_EQ(o.labels, (std::vector<std::string>{"a", "b", "Row 3"}));
}

// Coefficients beyond the four LS-means: zeros are ignored with a warning
// per row; any other value is an error per row that has one, and the
// statement stops. Each message names the row by its number and, when given,
// its label.
TEST_F(ContrastRows, CoefficientsBeyondTheLsMeansMustBeZero) {
  struct Said {
    int number;
    std::vector<std::string> row;  // the row's number and label as the message takes them
  };
  struct Case {
    const char* name;
    const char* statement;
    int32_t result;
    std::vector<Said> said;
    std::vector<std::vector<double>> rows;  // the rows made, when the statement goes on
  };
  const Case cases[] = {
      {"values beyond, labelled",
       "lsmestimate X*G 'a' 1 -1 0 0 7, 'b' 0 0 1 -1 9;",
       1,
       {{1641, {"1", "a"}}, {1641, {"2", "b"}}},
       {}},
      {"zeros beyond",
       "lsmestimate X*G 'a' 1 -1 0 0 0, 0 0 1 -1 0 0;",
       0,
       {{1643, {"1", "a"}}, {1642, {"2"}}},
       {{1, -1, 0, 0}, {0, 0, 1, -1}}},
      {"a value beyond in the second row only",
       "lsmestimate X*G 1 -1 0 0, 0 0 1 -1 0 2;",
       1,
       {{1640, {"2"}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> before;
    for (int number = 1640; number <= 1643; ++number) {
      before.push_back(message_args(505, number).size());
    }
    const Outcome o = run(c.statement);
    EXPECT_EQ(o.result, c.result);
    size_t issued = 0;
    for (int number = 1640; number <= 1643; ++number) {
      issued += message_args(505, number).size() - before[static_cast<size_t>(number - 1640)];
    }
    EXPECT_EQ(issued, c.said.size());
    for (const Said& s : c.said) {
      bool found = false;
      for (const auto& args : message_args(505, s.number)) {
        found = found || (args.size() >= s.row.size() &&
                          std::equal(s.row.begin(), s.row.end(), args.begin()));
      }
      EXPECT_TRUE(found) << s.number << " " << s.row[0];
      for (const auto& args : message_args(505, s.number)) {
        // The statement, its effect's LS-means and the effect follow the row.
        ASSERT_EQ(args.size(), s.row.size() + 3);
        EXPECT_EQ(args[s.row.size()], "LSMESTIMATE");
        EXPECT_EQ(args[s.row.size() + 1], "4");
        EXPECT_EQ(args[s.row.size() + 2], "X*G");
      }
    }
    if (c.result == 0) {
      EXPECT_EQ(o.rows, c.rows);
    }
  }
}

TEST_F(ContrastRows, BracketsSelectLsMeansByTheirLevels) {
  const Outcome o = run("lsmestimate X*G 'ab' [1, 1 2] [-1, 2 2];");
  EXPECT_EQ(o.result, 0);
  // X*G's LS-means in the order (1 a) (1 bb) (2 a) (2 bb).
  EXPECT_EQ(o.rows, (std::vector<std::vector<double>>{{0, 1, 0, -1}}));
}

TEST_F(ContrastRows, TooFewBracketValuesStopTheStatement) {
  const size_t before = message_args(174, 36).size();
  const Outcome o = run("lsmestimate X*G 'ab' [1, 1] [-1, 2 2];");
  EXPECT_EQ(o.result, 1);
  const auto said = message_args(174, 36);
  ASSERT_EQ(said.size() - before, 1u);
  EXPECT_EQ(said.back().back(), "3");  // the selector count plus one
}

}  // namespace
