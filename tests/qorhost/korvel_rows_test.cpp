// KORVEL's design rows read on threads are the rows one thread reads, bit for
// bit: the same rows in the same order, the same columns and values,
// responses, weights and frequencies, and the same counts of the group,
// whatever the number of threads and however the rows fall into blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "design/design.h"
#include "host/services.h"
#include "numeric/vector_kernels.h"
#include "qorhost/data/data_host.h"
#include "qorhost/procs/korvel_design.h"
#include "qorhost/procs/korvel_model.h"
#include "qorhost/procs/korvel_rows.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"

namespace {

using qor::KorvelRows;
using qor::KorvelRowThreads;

// Two groups (g) of 997 and 1006 rows: classification variables a (four
// texts) and b (three numbers), continuous x and z, weight w, frequency f.
// Some rows cannot be used: a missing response, x or level of a, a weight
// of 0.
void write_data(const std::string& file) {
  std::ofstream out(file);
  out << "g,a,b,x,z,w,f,y\n";
  const char* texts[] = {"red", "green", "blue", "grey"};
  for (int i = 0; i < 2003; ++i) {
    const int g = i < 997 ? 1 : 2;
    const double x = std::sin(0.37 * i) * 3.0 + 0.01 * (i % 17);
    const double z = std::cos(0.11 * i) + 0.5;
    const int b = (i * 7) % 3;
    const double w = 0.5 + (i % 5) * 0.25;
    const int f = 1 + (i % 3);
    const double y = 1.0 + 0.3 * b - 0.7 * x + 0.1 * z + std::sin(1.3 * i);
    char line[200];
    std::snprintf(line, sizeof line, "%d,%s,%d,%s,%.6f,%s,%d,%s\n", g,
                  i % 101 == 5 ? "" : texts[(i * 3 + i / 7) % 4], b,
                  i % 89 == 3 ? "." : std::to_string(x).c_str(), z,
                  i % 113 == 7 ? "0" : std::to_string(w).c_str(), f,
                  i % 97 == 11 ? "." : std::to_string(y).c_str());
    out << line;
  }
}

// A data set of 1500 rows every one of which a fit uses: groups g of 700
// and 800 rows, classification variables a and b, continuous x and z, a
// weight w.
void write_clean_data(const std::string& file) {
  std::ofstream out(file);
  out << "g,a,b,x,z,w,y\n";
  for (int i = 0; i < 1500; ++i) {
    const double x = std::sin(0.37 * i) * 3.0 + 0.01 * (i % 17);
    const double z = std::cos(0.11 * i) + 0.5;
    char line[200];
    std::snprintf(line, sizeof line, "%d,%c,%d,%.6f,%.6f,%.3f,%.6f\n", i < 700 ? 1 : 2,
                  "pqrs"[(i * 3 + i / 7) % 4], (i * 7) % 3, x, z, 0.25 + (i % 7) * 0.5,
                  1.0 - 0.7 * x + 0.1 * z + std::sin(1.3 * i));
    out << line;
  }
}

template <class A, class B>
bool same_bits(const A& a, const B& b) {
  static_assert(sizeof(a[0]) == sizeof(b[0]));
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// Where two sets of rows differ, or empty.
std::string difference(const KorvelRows& a, const KorvelRows& b) {
  if (a.columns != b.columns) return "columns";
  if (!same_bits(a.start, b.start)) return "start";
  if (!same_bits(a.value_start, b.value_start)) return "value_start";
  if (!same_bits(a.index, b.index)) return "index";
  if (!same_bits(a.value, b.value)) return "value";
  if (!same_bits(a.y, b.y)) return "y";
  if (!same_bits(a.w, b.w)) return "w";
  if (!same_bits(a.f, b.f)) return "f";
  if (a.rows_read != b.rows_read) return "rows_read";
  if (std::memcmp(&a.freq_read, &b.freq_read, sizeof a.freq_read) != 0) return "freq_read";
  const qor::KorvelDataSums& p = a.sums;
  const qor::KorvelDataSums& q = b.sums;
  if (p.kept != q.kept || p.complete != q.complete || !same_bits(p.columns, q.columns) ||
      !same_bits(p.weighted, q.weighted) || !same_bits(p.unweighted, q.unweighted) ||
      std::memcmp(&p.weight_total, &q.weight_total, sizeof p.weight_total) != 0 ||
      p.rows != q.rows) {
    return "sums";
  }
  return "";
}

// The means of the continuous variables (with the weights and without) and
// of the effects as a pass over every observation of the group makes them:
// each observation fetched and admitted by its flags and weight, its whole
// design row filled and added. The data set is left at the group's end.
std::vector<std::vector<double>> pass_means(const qor::KorvelDesign& design,
                                            qor::DataSetObject* ds) {
  DesignState* s = design.state;
  const ModelDescription* m = design.model;
  const bool weighted = s->weight_vars != nullptr && s->weight_count > 0;
  const int32_t n = m->column_count;
  const int32_t nc = m->cont_var_count;
  std::vector<double> x(static_cast<size_t>(n)), sums(static_cast<size_t>(n));
  std::vector<double> cm(static_cast<size_t>(nc)), cmn(static_cast<size_t>(nc));
  double w_cm = 0, f_cmn = 0, f_used = 0;
  for (int64_t i = ds->group_start; i < ds->group_end; ++i) {
    ds->current = i;
    ds->header.current_row = ds->row(i);
    double y = 0;
    double w = 0;
    const uint32_t flags = design_fetch_observation(s, &y, weighted ? &w : nullptr, nullptr);
    const bool weight_ok = !weighted || (!std::isnan(w) && w > 0.0);
    const double h = weighted ? w : 1.0;
    if ((flags & kObsNoDesignRow) == 0 && weight_ok) {
      if ((flags & kObsEffectUnusable) == 0) {
        vec_axpy_into(cm.data(), cm.data(), s->inputs, nc, h);
        w_cm += h;
      }
      if ((flags & kObsResponseUnusable) == 0) {
        vec_axpy_into(cmn.data(), cmn.data(), s->inputs, nc, 1.0);
        f_cmn += 1.0;
      }
    }
    if (!weight_ok ||
        (flags & (kObsNoDesignRow | kObsResponseUnusable | kObsEffectUnusable)) != 0) {
      continue;
    }
    f_used += 1.0;
    design_fill_row(s, nullptr, nullptr, x.data());
    vec_axpy_into(sums.data(), sums.data(), x.data(), n, 1.0);
  }
  ds->next = ds->group_end;
  ds->current = -1;
  ds->header.current_row = nullptr;
  vec_scale(cm.data(), cm.data(), nc, 1.0 / w_cm);
  vec_scale(cmn.data(), cmn.data(), nc, 1.0 / f_cmn);
  std::vector<double> effects(static_cast<size_t>(m->effect_count));
  design_effect_means(s, sums.data(), effects.data(), nullptr, 1.0 / f_used);
  return {cm, cmn, effects};
}

// What the design state holds of the last row it read: the levels, inputs
// and each effect's entries.
std::vector<double> current_row_state(const qor::KorvelDesign& design) {
  const DesignState& s = *design.state;
  const ModelDescription& m = *design.model;
  std::vector<double> out;
  for (int32_t i = 0; i < m.class_var_count; ++i) out.push_back(s.levels[i]);
  for (int32_t i = 0; i < m.cont_var_count; ++i) out.push_back(s.inputs[i]);
  for (int32_t j = 0; j < m.effect_count; ++j) {
    out.push_back(m.effect_state[j].product);
    out.push_back(m.effect_state[j].level_index);
  }
  return out;
}

// Overwrites what reading a row sets in the design state.
void scribble_row_state(const qor::KorvelDesign& design) {
  const ModelDescription& m = *design.model;
  std::fill_n(design.state->levels, m.class_var_count, -7);
  std::fill_n(design.state->inputs, m.cont_var_count, 1e300);
  for (int32_t j = 0; j < m.effect_count; ++j) m.effect_state[j].product = -3.0;
}

// The group's rows as design_fill_row makes them: every column of a used
// and usable row filled, then its non-zero columns kept; the data set is
// left at the group's end, as the reading of the rows leaves it.
std::pair<std::vector<int32_t>, std::vector<double>> filled_rows(const qor::KorvelDesign& design,
                                                                 qor::DataSetObject* ds,
                                                                 const std::vector<char>& used) {
  DesignState* state = design.state;
  const auto fetch =
      reinterpret_cast<int32_t (*)(DesignState*, double*)>(state->row_fetch_entries[0]);
  const int32_t columns = design.model->column_count;
  std::vector<double> x(static_cast<size_t>(std::max(columns, 1)));
  std::pair<std::vector<int32_t>, std::vector<double>> out;
  for (int64_t i = ds->group_start; i < ds->group_end; ++i) {
    if (!used[static_cast<size_t>(i)]) continue;
    ds->current = i;
    ds->header.current_row = ds->row(i);
    double y = 0;
    if (fetch(state, &y) == 0) continue;
    design_fill_row(state, state->inputs, state->levels, x.data());
    qor::korvel_keep_row(x.data(), columns, out.first, out.second);
  }
  ds->next = ds->group_end;
  ds->current = -1;
  ds->header.current_row = nullptr;
  return out;
}

struct Outcome {
  int groups = 0;
  int64_t rows = 0;  // rows of all groups on one thread
  bool threadable = false;
  int groups_with_means = 0;             // groups whose data sums stand for the engine's pass
  std::vector<std::string> differences;  // "group threads block: what"
};

class KorvelRowsOnThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kelvorin_test::fresh_directory(
        std::string("korvel_rows_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    write_data(dir_ + "/mixed.csv");
    qor::register_builtin_procedures();
    kelvorin_test::start_static_module(session_);
    ASSERT_EQ(qor::assign_library(session_, "LAB", dir_), "");
    const auto korvel_syntax = qor::make_procedure("KORVEL")->syntax();
    qor::register_procedure("KORVELROWS", [this, korvel_syntax] {
      return std::make_unique<kelvorin_test::FunctionProcedure>(
          korvel_syntax, [this](qor::StepRun& run) { compare(run.session); });
    });
  }

  // Reads every group's rows on one thread and on each thread count and
  // block size, as KORVEL builds each group's design.
  void compare(qor::Session& s) {
    HostTask* task = s.main_task();
    const qor::KorvelModelSpec spec = qor::korvel_read_spec(
        task->statements->first, static_cast<const StatementOption*>(task->procedure_options));
    qor::DataSetObject* ds = qor::data_host(s).open(spec.data_library, spec.data_member);
    if (!spec.by.empty()) qor::set_by_variables(ds, spec.by);
    const qor::KorvelObservationUse use = qor::korvel_check_data(spec, *ds);
    const qor::ModelBinding binding = qor::korvel_bind_model(s, ds);
    qor::data_read_start(ds);
    for (int group = 0;; ++group) {
      ReadControl rc{};
      rc.data_set = &ds->header;
      if (group > 0) {
        rc.operation = kReadOpGoOn;
        if (qor::data_cursor_control(&rc) != 0) break;
      }
      if (ds->group_start >= ds->row_count) break;
      ds->next = ds->group_start;
      qor::data_cursor_read(&rc);
      qor::KorvelDesign design = qor::korvel_build_design(s, ds, spec, binding, false);
      outcome_.threadable = qor::korvel_rows_threadable(design);
      const KorvelRows serial = qor::korvel_design_rows(design, ds, spec, use.used);
      const std::vector<double> serial_state = current_row_state(design);
      outcome_.rows += serial.rows();
      ++outcome_.groups;
      // The rows are those of the filled design rows, however they were
      // taken (from the effects' level indexes where each effect sets one
      // column).
      const auto filled = filled_rows(design, ds, use.used);
      if (!same_bits(filled.first, serial.index) || !same_bits(filled.second, serial.value)) {
        outcome_.differences.push_back(std::to_string(group) + ": not the filled rows");
      }
      // Where the data sums stand for the engine's pass, the means they give
      // are those of the pass, bit for bit.
      if (serial.sums.stand_for_pass(serial.rows_read)) {
        ++outcome_.groups_with_means;
        std::vector<std::vector<double>> means(3);
        serial.sums.means(design.state, &means[0], &means[1], &means[2]);
        const std::vector<std::vector<double>> want = pass_means(design, ds);
        for (size_t k = 0; k < 3; ++k) {
          if (!same_bits(means[k], want[k])) {
            outcome_.differences.push_back(std::to_string(group) + ": means " + std::to_string(k));
          }
        }
      }
      for (int32_t threads : {2, 3, 7}) {
        for (int64_t block : {1, 37, 250, 4096}) {
          KorvelRowThreads how;
          how.threads = threads;
          how.threaded_from = 0;
          how.block_rows = block;
          scribble_row_state(design);
          const KorvelRows rows = qor::korvel_design_rows(design, ds, spec, use.used, how);
          const std::string d = difference(serial, rows);
          if (!d.empty()) {
            outcome_.differences.push_back(std::to_string(group) + " " + std::to_string(threads) +
                                           " " + std::to_string(block) + ": " + d);
          }
          // The design state and the data set are left as one thread leaves
          // them: the last used row read, the data set at the group's end.
          if (!same_bits(current_row_state(design), serial_state)) {
            outcome_.differences.push_back(std::to_string(group) + " " + std::to_string(threads) +
                                           " " + std::to_string(block) + ": design state");
          }
          EXPECT_EQ(ds->next, ds->group_end);
          EXPECT_EQ(ds->current, -1);
        }
      }
      qor::korvel_release_design(&design);
      if (spec.by.empty()) break;
    }
    qor::data_host(s).close(ds);
  }

  Outcome run(const std::string& statements, const std::string& data = "mixed") {
    if (data == "clean") write_clean_data(dir_ + "/clean.csv");
    outcome_ = Outcome{};
    const int failures = qor::run_program(
        session_, "proc korvelrows data=lab." + data + "; " + statements + " run;");
    EXPECT_EQ(failures, 0) << statements;
    return outcome_;
  }

  std::string dir_;
  qor::Session session_;
  Outcome outcome_;
};

TEST_F(KorvelRowsOnThreads, ThreadedRowsAreTheSerialRowsBitForBit) {
  const struct {
    const char* name;
    const char* statements;
  } cases[] = {
      {"classification, continuous, interactions, weight and frequency",
       "class a b; model y = a b a*b x a*x z; weight w; freq f;"},
      {"a B-spline beside classification effects",
       "class a b; effect sx = spline(x / knotmethod=equal(3)); model y = a b sx; weight w;"},
      {"a split truncated-power spline crossed with a classification variable",
       "class a; effect sx = spline(x / basis=tpf split knotmethod=equal(2)); "
       "model y = a sx a*sx; freq f;"},
      {"a polynomial and a collection",
       "class a b; effect p = poly(x z / degree=2); effect c = collection(b z); "
       "model y = a p c;"},
      {"a multimember effect", "class a b; effect m = mm(a b); model y = m x;"},
      {"reference coding (full rank)", "class a b / param=ref; model y = a b a*b x; weight w;"},
      {"BY groups", "class a b; model y = a b x; freq f; by g;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(c.statements);
    EXPECT_TRUE(o.threadable);
    EXPECT_GE(o.groups, 1);
    EXPECT_GT(o.rows, 1800);
    EXPECT_LT(o.rows, 2003);  // some rows were left out
    EXPECT_TRUE(o.differences.empty()) << o.differences.front();
  }
}

// The sums of the design rows give the stored model's means when every
// observation of the group is a design row with a usable weight and counts
// once; the means are then those of the engine's pass over the data, on
// one thread and on many. Otherwise they are not used.
TEST_F(KorvelRowsOnThreads, TheDataSumsGiveThePassMeansWhereEveryObservationIsUsed) {
  const struct {
    const char* name;
    const char* statements;
    const char* data;
    int groups_with_means;
  } cases[] = {
      {"weighted, with interactions and a continuous-by-class effect",
       "class a b; model y = a b a*b x a*x z; weight w;", "clean", 1},
      {"unweighted", "class a b; model y = a b x z;", "clean", 1},
      {"a spline and a polynomial",
       "class a; effect sx = spline(x / knotmethod=equal(3)); "
       "effect p = poly(z / degree=2); model y = a sx p;",
       "clean", 1},
      {"reference coding (full rank)", "class a b / param=ref; model y = a b x; weight w;", "clean",
       1},
      {"BY groups", "class a b; model y = a b x; weight w; by g;", "clean", 2},
      {"rows left out", "class a b; model y = a b x z; weight w;", "mixed", 0},
      {"a frequency variable", "class a b; model y = a b x; freq f;", "mixed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(c.statements, c.data);
    EXPECT_EQ(o.groups_with_means, c.groups_with_means);
    EXPECT_TRUE(o.differences.empty()) << o.differences.front();
  }
}

// Through qor: a fit whose first BY group is large enough for threads prints
// the same on one thread and on four.
TEST(KorvelRowsThroughQor, AFitOnFourThreadsPrintsWhatItPrintsOnOne) {
  const std::string dir = kelvorin_test::fresh_directory("korvel_rows_qor");
  {
    std::ofstream out(dir + "/big.csv");
    out << "g,a,b,x,w,fr,y\n";
    for (int i = 0; i < 60000; ++i) {
      const double x = std::sin(0.37 * i) * 3.0;
      char line[160];
      std::snprintf(line, sizeof line, "%d,%c,%d,%s,%.2f,%d,%s\n", i < 54000 ? 1 : 2,
                    "abcde"[(i * 7 + i / 13) % 5], (i * 3) % 4,
                    i % 89 == 3 ? "." : std::to_string(x).c_str(), 0.5 + (i % 5) * 0.25, 1 + i % 3,
                    std::to_string(1 + 0.3 * (i % 4) - 0.7 * x + std::sin(1.3 * i)).c_str());
      out << line;
    }
  }
  // (A later step's SHOW of the store would print the store's creation
  // time, which differs between the runs.)
  std::ofstream(dir + "/fit.qor") << "proc korvel data=lab.big store=lab.fit;\n"
                                     "  class a b; effect sx = spline(x / knotmethod=equal(3));\n"
                                     "  model y = a b a*b x sx; weight w; freq fr; by g;\n"
                                     "run;\n";
  std::string json[2];
  std::string listing[2];
  const char* options[2] = {"--option THREADS=0", "--option CPUCOUNT=4"};
  for (int k = 0; k < 2; ++k) {
    const std::string doc = dir + "/out" + std::to_string(k) + ".json";
    const kelvorin_test::CommandResult r = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " " + options[k] + " --library LAB=" + dir + " --json " + doc +
        " " + dir + "/fit.qor 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    json[k] = kelvorin_test::read_file(doc);
    listing[k] = r.output;
  }
  EXPECT_GT(json[0].size(), 1000u);
  EXPECT_EQ(json[0], json[1]);
  EXPECT_EQ(listing[0], listing[1]);
}

// A LAG effect reads the subject's earlier periods: such a model is read on
// one thread, whatever is asked for.
TEST_F(KorvelRowsOnThreads, ALagEffectIsReadOnOneThread) {
  // 60 subjects s observed in periods t = 1 .. 8, with a classification v.
  std::ofstream out(dir_ + "/panel.csv");
  out << "s,t,v,x,y\n";
  for (int s = 1; s <= 60; ++s) {
    for (int t = 1; t <= 8; ++t) {
      out << s << "," << t << ","
          << "pqr"[(s * t + s / 7) % 3] << "," << std::sin(s + 0.1 * t) << ","
          << std::cos(0.3 * s * t) << "\n";
    }
  }
  out.close();
  const Outcome o =
      run("class s t v; effect l = lag(v / period=t within=s); model y = l x;", "panel");
  EXPECT_FALSE(o.threadable);
  EXPECT_GE(o.groups, 1);
  EXPECT_TRUE(o.differences.empty()) << o.differences.front();
}

TEST(KorvelKeepRow, KeepsEveryNonZeroColumnInOrder) {
  // Rows of several widths (blocks of 8 and a rest) with ones, other values,
  // negative zeros (not kept), NaN and infinities (kept as values), against
  // a column-by-column reading of the same row.
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  struct Case {
    int32_t columns;
    std::vector<std::pair<int32_t, double>> set;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {5, {{0, 1.0}, {4, 2.5}}},
      {8, {{7, 1.0}}},
      {8, {{0, -0.0}, {3, 0.0}}},
      {17, {{1, 1.0}, {8, -0.0}, {9, nan}, {15, 1.0}, {16, -3.0}}},
      {105, {{0, 1.0}, {3, 1.0}, {19, 1.0}, {63, 1.0}, {64, -inf}, {104, 0.25}}},
      {24,
       {{0, 1.0},
        {1, 1.0},
        {2, 1.0},
        {3, 1.0},
        {4, 1.0},
        {5, 1.0},
        {6, 1.0},
        {7, 2.0},
        {23, 1e-300}}},
  };
  for (const Case& c : cases) {
    std::vector<double> x(static_cast<size_t>(std::max(c.columns, 1)), 0.0);
    for (const auto& [column, v] : c.set) x[static_cast<size_t>(column)] = v;
    std::vector<int32_t> index = {42};
    std::vector<double> value = {4.2};
    qor::korvel_keep_row(x.data(), c.columns, index, value);
    std::vector<int32_t> want_index = {42};
    std::vector<double> want_value = {4.2};
    for (int32_t k = 0; k < c.columns; ++k) {
      const double v = x[static_cast<size_t>(k)];
      if (v == 1.0) {
        want_index.push_back(k);
      } else if (v != 0.0) {
        want_index.push_back(-k - 1);
        want_value.push_back(v);
      }
    }
    EXPECT_EQ(index, want_index) << c.columns;
    ASSERT_EQ(value.size(), want_value.size()) << c.columns;
    for (size_t i = 0; i < value.size(); ++i) {
      EXPECT_EQ(std::memcmp(&value[i], &want_value[i], sizeof(double)), 0) << c.columns << " " << i;
    }
  }
}

}  // namespace
