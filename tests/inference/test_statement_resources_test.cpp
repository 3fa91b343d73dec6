// What TEST asks of the host: the Type III projection uses a thread puddle
// only on models of at least 300 columns; a work pool that cannot be made
// switches TEST off for the BY group and leaves the rest of the step alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qorhost/data/data_host.h"
#include "qorhost/step.h"
#include "qorhost/threads.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace {

class TestStatementResources : public kelvorin_test::HostFixture {
 protected:
  void TearDown() override {
    qor::thread_host().reset_switches();
    HostFixture::TearDown();
  }
};

// With THREADS on, two processors and a puddle that cannot be made, a model
// of 299 columns never asks for one (no note of the serial fallback) while
// one of 300 columns does (the note); both give the serial tests.
TEST_F(TestStatementResources, OnlyModelsOfThreeHundredColumnsAskForAPuddle) {
  const std::string dir = kelvorin_test::fresh_directory("test_stmt_puddle");
  qor::register_builtin_procedures();
  ASSERT_EQ(qor::assign_library(session(), "pud", dir), "");
  qor::set_thread_option(session(), "host.cpucount", "4", nullptr);
  const struct {
    int levels;  // of g: the model has 1 + levels columns
    bool asks;   // for a puddle: the note of the serial fallback
  } cases[] = {{298, false}, {299, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    {
      std::ofstream out(dir + "/g" + std::to_string(c.levels) + ".csv");
      out << "g,y\n";
      for (int i = 0; i < 2 * c.levels; ++i) {
        out << i % c.levels << "," << (i * 37 % 101) / 10.0 + (i % c.levels) * 0.01 << "\n";
      }
    }
    const std::string program = "proc korvel data=pud.g" + std::to_string(c.levels) +
                                "; class g; model y = g; test g / htype=3; run;\n";
    session().set_option("THREADS", "0");
    qor::run_program(session(), program);
    const double serial_f =
        kelvorin_test::captured_document(session()).table("Tests3").number(0, "FValue");
    session().set_option("THREADS", "1");
    session().set_option("CPUCOUNT", "2");
    qor::thread_host().puddle_create_fails = true;
    const size_t before = message_args(172, 600).size();
    qor::run_program(session(), program);
    qor::thread_host().puddle_create_fails = false;
    EXPECT_EQ(message_args(172, 600).size() > before, c.asks);
    const auto t = kelvorin_test::captured_document(session()).table("Tests3");
    EXPECT_EQ(t.number(0, "NumDF"), c.levels - 1.0);
    EXPECT_EQ(t.number(0, "FValue"), serial_f);
  }
}

// Every pool creation of the step fails in turn; the one of TEST's work
// pool ends the statement: no Tests table, the ESTIMATE statement after it
// still runs, and the step ends with an error that names TEST and its line,
// as its output is missing.
TEST_F(TestStatementResources, WorkPoolFailureSwitchesTestOffOnly) {
  qor::register_builtin_procedures();
  ASSERT_EQ(qor::assign_library(session(), "ref",
                                std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
            "");
  const std::string program =
      "proc korvel data=ref.warpbreaks_lm; class wool tension;\n"
      "  model breaks = wool tension wool*tension;\n"
      "  test wool tension / htype=3; estimate 'A-B' wool 1 -1; run;\n";
  ASSERT_EQ(qor::run_program(session(), program), 0);
  ASSERT_TRUE(kelvorin_test::captured_document(session()).has_table("Tests3"));
  bool reached_test = false;
  for (int64_t at = 1; at < 5000; ++at) {
    const size_t first_line = session().log().lines().size();
    session().arm_step_failure(qor::Session::FailurePoint::PoolCreation, at);
    const int failed = qor::run_program(session(), program);
    if (!session().step_failure_reached()) break;
    const auto doc = kelvorin_test::captured_document(session());
    if (!doc.has_table("Tests3") && doc.has_table("Estimates")) {
      SCOPED_TRACE(at);
      reached_test = true;
      EXPECT_NE(failed, 0);
      bool named = false;
      const auto& lines = session().log().lines();
      for (size_t i = first_line; i < lines.size(); ++i) {
        named |= lines[i].find(
                     "ERROR: Out of memory: the TEST statement at line 3 could not "
                     "make all of its output.") != std::string::npos;
      }
      EXPECT_TRUE(named);
    }
  }
  EXPECT_TRUE(reached_test);
  // A normal run after the failures.
  ASSERT_EQ(qor::run_program(session(), program), 0);
  EXPECT_TRUE(kelvorin_test::captured_document(session()).has_table("Tests3"));
}

// A hypothesis coefficient below the display tolerance (1e-8) is shown as 0:
// the Type I row of x1 after the intercept has x2's coefficient
// cov(x1, x2) / var(x1), about 1e-10 for an x2 of that scale.
TEST_F(TestStatementResources, TinyCoefficientIsShownAsZero) {
  const std::string dir = kelvorin_test::fresh_directory("test_stmt_tiny");
  qor::register_builtin_procedures();
  ASSERT_EQ(qor::assign_library(session(), "tiny", dir), "");
  {
    std::ofstream out(dir + "/t.csv");
    out << "x1,x2,y\n";
    for (int i = 0; i < 20; ++i) {
      out << i << "," << (i * i % 7 + i) * 1e-10 << "," << (i * 37 % 11) + 0.5 * i << "\n";
    }
  }
  qor::run_program(session(),
                   "proc korvel data=tiny.t; model y = x1 x2; test x1 / htype=1 e1; run;\n");
  const auto coef = kelvorin_test::captured_document(session()).table("Coef");
  const std::vector<double> row = coef.numbers("Row1");
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[1], 1.0);
  EXPECT_EQ(row[2], 0.0);
}

}  // namespace
