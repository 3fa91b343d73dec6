// SCORE on a zero-inflated Poisson fit whose zero part has a classification
// effect and its crossing with a continuous variable (the builder's pscl fit
// art ~ fem + ment | fem + ment + fem:ment on bioChemists): PZero and the
// zero-inflated mean against R's predict(type = "zero") and
// predict(type = "response") (tests/reference/postfit/make_zeroinfl_class.R),
// in the fitting step and from a stored model; observations whose zero-part
// level or input the zero part lacks get missing zero-inflation results,
// never those of the row built before them. And a fit whose zero part reads
// a variable the count part does not (art ~ fem + ment | fem + kid5,
// recorded by the same script) on scored data that lack a
// variable of either part or hold one of another type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/statements/statements.h"
#include "qorhost/data/data_host.h"
#include "qorhost/program.h"
#include "qorhost/step.h"
#include "store/members.h"
#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::CsvTable;
using kelvorin_test::FittedModelFixture;
using kelvorin_test::PostfitFit;
using kelvorin_test::read_reference_csv;
using kelvorin_test::ReferenceTable;

constexpr double kTolerance = 1e-9;  // relative: PZero runs down to 1e-5

bool close_to(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= tol * std::fabs(want);
}

class ScoreZeroInflation : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("score_zi_");
  }
  CsvTable out(const std::string& member) {
    return kelvorin_test::read_csv_table(dir_ + "/" + member + ".csv");
  }
  // Builds the fit with the statements, lets change alter the model, and
  // runs the statements; returns their status.
  int score(const std::string& statements, const std::string& store = "",
            const std::function<void(EngineContext*)>& change = nullptr,
            PostfitFit fit = PostfitFit::kZeroInflClass) {
    const FittedModelFixture f = kelvorin_test::load_fitted_model(fit);
    kelvorin_test::BuildRequest request;
    request.statements = statements;
    request.store = store;
    int status = -1;
    const int failed =
        kelvorin_test::build_fitted_model(session(), f, request, [&](EngineContext* ctx) {
          if (change) change(ctx);
          status = ctx->methods->run_statements(ctx, nullptr);
          worst_ = ctx->worst_status;
        });
    EXPECT_EQ(failed, failed_steps_);
    return status;
  }
  int failed_steps_ = 0;  // the steps a call of score is to fail
  int32_t worst_ = 0;     // the worst status after the statements ran
};

// The fem value of each row of a data set of tests/reference/postfit/.
std::vector<std::string> fem_values(const std::string& member) {
  const kelvorin_test::TextTable t = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/postfit/" + member + ".csv");
  const int c = t.column("fem");
  EXPECT_GE(c, 0);
  std::vector<std::string> out;
  for (const auto& row : t.rows) out.push_back(c >= 0 ? row[static_cast<size_t>(c)] : "");
  return out;
}

// OUT= column mine against the fixture column theirs through f, row by row;
// rows that skip selects want every one of missing too.
void expect_column(const CsvTable& t, const ReferenceTable& ref, const std::string& mine,
                   const std::string& theirs, double (*f)(double),
                   const std::function<bool(size_t)>& skip = nullptr) {
  const int rc = ref.column(theirs);
  ASSERT_GE(rc, 0) << theirs;
  ASSERT_GE(t.column(mine), 0) << mine;
  ASSERT_EQ(t.rows.size(), ref.rows.size());
  for (size_t i = 0; i < ref.rows.size(); ++i) {
    const bool missing = skip && skip(i);
    const double want = missing ? std::nan("") : f(ref.rows[i][static_cast<size_t>(rc)]);
    EXPECT_TRUE(close_to(t.number(i, mine), want, kTolerance))
        << mine << " row " << i + 1 << ": " << t.number(i, mine) << " vs " << want;
  }
}

double same(double v) { return v; }
double logged(double v) { return std::log(v); }

// PZero and the mean of every observation of the data and of new rows (a
// missing ment, a missing fem, a level the fit lacks: missing results, the
// valid rows between them as R predicts them) against R; the linear
// predicted value is the log of the zero-inflated mean; the mean's limits
// are there for every valid row, around it, and missing with it.
TEST_F(ScoreZeroInflation, ClassificationZeroPartAgreesWithR) {
  EXPECT_EQ(score("score data=pfdata.biochemists_data out=lab.mean predicted pzero ilink lclm uclm;"
                  "score data=pfdata.biochemists_data out=lab.lin predicted;"
                  "score data=pfdata.biochemists_class_new out=lab.new predicted pzero ilink "
                  "lclm uclm;"),
            0);
  const struct {
    const char* member;
    const char* fixture;
    const char* column;
    const char* ref_column;
    double (*f)(double);
  } cases[] = {
      {"mean", "biochemists_zeroinfl_class_score", "PZero", "PZero", same},
      {"mean", "biochemists_zeroinfl_class_score", "Predicted", "Mean", same},
      {"lin", "biochemists_zeroinfl_class_score", "Predicted", "Mean", logged},
      {"new", "biochemists_zeroinfl_class_new_score", "PZero", "PZero", same},
      {"new", "biochemists_zeroinfl_class_new_score", "Predicted", "Mean", same},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.column);
    const ReferenceTable ref = read_reference_csv(std::string("score/") + c.fixture + ".csv");
    ASSERT_GT(ref.rows.size(), 5u);
    expect_column(out(c.member), ref, c.column, c.ref_column, c.f);
  }
  for (const char* member : {"mean", "new"}) {
    SCOPED_TRACE(member);
    const CsvTable t = out(member);
    size_t valid = 0;
    for (size_t i = 0; i < t.rows.size(); ++i) {
      const double mu = t.number(i, "Predicted");
      const double lo = t.number(i, "LCLM");
      const double hi = t.number(i, "UCLM");
      if (std::isnan(mu)) {
        EXPECT_TRUE(std::isnan(lo) && std::isnan(hi)) << "row " << i + 1;
        continue;
      }
      ++valid;
      EXPECT_TRUE(lo < mu && mu < hi) << "row " << i + 1 << ": " << lo << " " << mu << " " << hi;
    }
    EXPECT_EQ(valid, std::string(member) == "mean" ? t.rows.size() : 4u);
  }
}

// The zero part lacks what an observation has, while the count part has it:
// a level of fem (renamed in the zero part alone), the (Women) row of the
// fem*ment level table, or the variable ment (the zero part names one the
// design does not read). Those observations get missing PZero, mean and
// limits; the others are R's. Men and women alternate in the data, so the
// zero-inflation row built for the observation before would show.
TEST_F(ScoreZeroInflation, WhatTheZeroPartLacksGivesMissingResults) {
  const std::vector<std::string> fem = fem_values("biochemists_data");
  const auto zero_part = [](EngineContext* ctx) { return ctx->model->zi_model->zi_description; };
  const struct {
    const char* name;
    std::function<void(EngineContext*)> change;
    std::function<bool(size_t)> missing;
  } cases[] = {
      {"zero part without the level Women",
       [&](EngineContext* ctx) {
         ModelVariable& v = zero_part(ctx)->class_vars[0];
         for (int32_t l = 0; l < v.level_count; ++l) {
           if (std::strncmp(v.level_texts[l], "Women", 5) == 0) v.level_texts[l][1] = 'i';
         }
       },
       [&](size_t i) { return fem[i] == "Women"; }},
      {"fem*ment without the Women tuple",
       [&](EngineContext* ctx) {
         ModelDescription* z = zero_part(ctx);
         for (int32_t e = 0; e < z->effect_count; ++e) {
           if (z->effects[e].class_count == 1 && z->effects[e].cont_member_count == 1) {
             z->effects[e].level_count = 1;  // the tuple (Men) only
           }
         }
       },
       [&](size_t i) { return fem[i] == "Women"; }},
      {"zero part naming a variable the design does not read",
       [&](EngineContext* ctx) {
         ModelDescription* z = zero_part(ctx);
         ASSERT_EQ(z->cont_var_count, 1);
         VariableDescriptor* d = z->cont_vars[0].descriptor;
         ASSERT_NE(d, nullptr);
         d->name = "xment";
         d->name_length = 5;
       },
       [](size_t) { return true; }},
  };
  ASSERT_GT(fem.size(), 100u);
  const ReferenceTable ref = read_reference_csv("score/biochemists_zeroinfl_class_score.csv");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string member = "lack" + std::to_string(++n);
    EXPECT_EQ(score("score data=pfdata.biochemists_data out=lab." + member +
                        " predicted pzero ilink lclm uclm;",
                    "", c.change),
              0);
    const CsvTable t = out(member);
    expect_column(t, ref, "PZero", "PZero", same, c.missing);
    expect_column(t, ref, "Predicted", "Mean", same, c.missing);
    for (size_t i = 0; i < t.rows.size(); ++i) {
      EXPECT_EQ(std::isnan(t.number(i, "LCLM")), c.missing(i)) << "row " << i + 1;
      EXPECT_EQ(std::isnan(t.number(i, "UCLM")), c.missing(i)) << "row " << i + 1;
    }
  }
}

// Stored and read back by a reading procedure: the zero part's levels, level
// tables and coding come from the store, and score as in the fitting step.
TEST_F(ScoreZeroInflation, StoredClassificationZeroPartScoresAsFitted) {
  EXPECT_EQ(score("", "lab.zistore"), 0);
  qor::run_program(session(),
                   "proc qpo instore=lab.zistore;"
                   "score data=pfdata.biochemists_data out=lab.stored predicted pzero ilink; run;");
  const ReferenceTable ref = read_reference_csv("score/biochemists_zeroinfl_class_score.csv");
  const CsvTable t = out("stored");
  expect_column(t, ref, "PZero", "PZero", same);
  expect_column(t, ref, "Predicted", "Mean", same);
}

// The rows of tests/reference/postfit/biochemists_kid5_data.csv written to
// path with column `column` left out (edit null) or each of its values
// edited.
void write_kid5_variant(const std::string& path, const std::string& column,
                        const std::function<std::string(const std::string&)>& edit = nullptr) {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/postfit/biochemists_kid5_data.csv");
  ASSERT_TRUE(in);
  std::ofstream out(path);
  std::string line;
  int at = -1;
  bool header = true;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    if (header) {
      for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] == column) at = static_cast<int>(i);
      }
      ASSERT_GE(at, 0) << column;
    }
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) {
      const bool mine = static_cast<int>(i) == at;
      if (mine && edit == nullptr) continue;
      row += (row.empty() ? "" : ",") + (mine && !header ? edit(cells[i]) : cells[i]);
    }
    out << row << "\n";
    header = false;
  }
}

// A message said (group, number) some times; when said, the arguments of
// the last time, when given.
struct Said {
  int group;
  int number;
  size_t times;
  std::vector<std::string> args = {};
};

// Gives variable `name` of the step's scored data set the format `format`.
std::function<void(EngineContext*)> scored_format(const char* name, const char* format) {
  return [name, format](EngineContext*) {
    StatementNode* n = stmt_list_first();
    while (n != nullptr && std::strncmp(n->keyword, "SCORE", 5) != 0) n = n->next;
    ASSERT_NE(n, nullptr);
    auto* ds = reinterpret_cast<qor::DataSetObject*>(stmt_slot_data_set(n, 2));
    ASSERT_NE(ds, nullptr);
    const int32_t number = ds->find(name);
    ASSERT_GT(number, 0);
    ASSERT_TRUE(ds->set_format(number, format));
  };
}

// The zero part reads kid5, a variable the count part does not have, and fem,
// which both parts read. Scored data that hold every variable score as R
// predicts; a format that differs on fem is reported once, not once per
// part. Data without the count part's ment but with the zero part's
// variables still give PZero (R's: the zero part alone decides it) and
// every other statistic missing, said with 505/888 unless PZero is the only
// statistic; without PZero asked for, or without a variable of the zero part
// (kid5, or fem of both parts), every statistic is missing, said with
// 505/728. A zero-part variable of another type ends the run (183/291).
TEST_F(ScoreZeroInflation, ZeroPartVariablesOfItsOwn) {
  const std::string lab = dir_ + "/";
  write_kid5_variant(lab + "noment.csv", "ment");
  write_kid5_variant(lab + "nokid5.csv", "kid5");
  write_kid5_variant(lab + "nofem.csv", "fem");
  write_kid5_variant(lab + "charkid5.csv", "kid5", [](const std::string& v) { return "k" + v; });
  const ReferenceTable ref = read_reference_csv("score/biochemists_zeroinfl_kid5_score.csv");
  ASSERT_EQ(ref.rows.size(), 915u);
  enum Expect { kR, kMissing, kAbsent };
  const Said none888{505, 888, 0}, none728{505, 728, 0}, none291{183, 291, 0};
  const struct {
    const char* name;
    const char* data;
    const char* statistics;
    Expect pzero;
    Expect mean;
    std::vector<Said> said;
    int32_t status;
    int32_t worst;
    std::function<void(EngineContext*)> change = nullptr;
  } cases[] = {
      {"every variable present",
       "pfdata.biochemists_kid5_data",
       "predicted pzero ilink",
       kR,
       kR,
       {none888, none728, none291},
       0,
       0},
      {"fem of both parts with another format",
       "lab.noment",
       "pzero",
       kR,
       kAbsent,
       {{183, 289, 1, {"$8.", "fem", "$5."}}, none888, none728},
       0,
       0,
       scored_format("fem", "$8.")},
      {"count part's ment absent",
       "lab.noment",
       "predicted pzero ilink",
       kR,
       kMissing,
       {{505, 888, 1, {"LAB.NOMENT", "LAB.O3"}}, none728},
       0,
       4},
      {"count part's ment absent, PZero alone",
       "lab.noment",
       "pzero",
       kR,
       kAbsent,
       {none888, none728},
       0,
       0},
      {"count part's ment absent, no PZero",
       "lab.noment",
       "predicted ilink",
       kAbsent,
       kMissing,
       {none888, {505, 728, 1, {"LAB.NOMENT", "LAB.O5"}}},
       0,
       4},
      {"zero part's kid5 absent",
       "lab.nokid5",
       "predicted pzero ilink",
       kMissing,
       kMissing,
       {none888, {505, 728, 1}},
       0,
       4},
      {"fem of both parts absent",
       "lab.nofem",
       "predicted pzero ilink",
       kMissing,
       kMissing,
       {none888, {505, 728, 1}},
       0,
       4},
      {"zero part's kid5 of character type",
       "lab.charkid5",
       "predicted pzero ilink",
       kAbsent,
       kAbsent,
       {{183, 291, 1, {"kid5"}}, none888, none728},
       11,
       1008},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string member = "o" + std::to_string(++n);
    std::vector<size_t> before;
    for (const Said& said : c.said) before.push_back(message_args(said.group, said.number).size());
    failed_steps_ = c.worst >= 1008 ? 1 : 0;
    EXPECT_EQ(
        score(std::string("score data=") + c.data + " out=lab." + member + " " + c.statistics + ";",
              "", c.change, PostfitFit::kZeroInflKid5),
        c.status);
    EXPECT_EQ(worst_, c.worst);
    for (size_t i = 0; i < c.said.size(); ++i) {
      const Said& said = c.said[i];
      const auto now = message_args(said.group, said.number);
      EXPECT_EQ(now.size() - before[i], said.times) << said.group << "/" << said.number;
      if (!said.args.empty() && !now.empty()) {
        EXPECT_EQ(now.back(), said.args) << said.group << "/" << said.number;
      }
    }
    if (c.status != 0) {
      EXPECT_FALSE(std::filesystem::exists(member_path(member)));
      continue;
    }
    const CsvTable t = out(member);
    ASSERT_EQ(t.rows.size(), ref.rows.size());
    const auto all_missing = [](size_t) { return true; };
    const struct {
      const char* mine;
      const char* theirs;
      Expect expect;
    } columns[] = {{"PZero", "PZero", c.pzero}, {"Predicted", "Mean", c.mean}};
    for (const auto& col : columns) {
      if (col.expect == kAbsent) {
        EXPECT_LT(t.column(col.mine), 0) << col.mine;
        continue;
      }
      expect_column(t, ref, col.mine, col.theirs, same,
                    col.expect == kMissing ? std::function<bool(size_t)>(all_missing) : nullptr);
    }
  }
}

// Read back from a store, the zero part's own variables are bound and read as
// in the fitting step: all present, or the count part's ment absent (PZero
// alone computed, 505/888).
TEST_F(ScoreZeroInflation, StoredZeroPartReadsItsOwnVariables) {
  write_kid5_variant(dir_ + "/noment.csv", "ment");
  EXPECT_EQ(score("", "lab.kidstore", nullptr, PostfitFit::kZeroInflKid5), 0);
  const size_t before888 = message_args(505, 888).size();
  qor::run_program(session(),
                   "proc qpo instore=lab.kidstore;"
                   "score data=pfdata.biochemists_kid5_data out=lab.all predicted pzero ilink;"
                   "score data=lab.noment out=lab.part predicted pzero ilink; run;");
  EXPECT_EQ(message_args(505, 888).size() - before888, 1u);
  const ReferenceTable ref = read_reference_csv("score/biochemists_zeroinfl_kid5_score.csv");
  const CsvTable all = out("all");
  expect_column(all, ref, "PZero", "PZero", same);
  expect_column(all, ref, "Predicted", "Mean", same);
  const CsvTable part = out("part");
  expect_column(part, ref, "PZero", "PZero", same);
  expect_column(part, ref, "Predicted", "Mean", same, [](size_t) { return true; });
}

}  // namespace
