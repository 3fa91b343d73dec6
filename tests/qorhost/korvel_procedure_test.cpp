// PROC KORVEL through qor: bad input ends the step with a clear message and
// stores nothing, not even when earlier BY groups were fitted; a model that
// fits is stored for a later step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/command.h"

namespace {

using kelvorin_test::run_command;

class KorvelProcedure : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory a test: ctest runs the tests of a program side by side.
    dir_ = ::testing::TempDir() + "korvel_procedure_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A store an earlier run left behind would read as one this run made.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/plants.csv") << "y,g,x,w,name\n"
                                           "1.5,a,1,1,p\n"
                                           "2.5,a,2,1,q\n"
                                           "3.0,b,3,-2,r\n"
                                           "4.5,b,4,1,s\n";
  }
  kelvorin_test::CommandResult run(const std::string& program) {
    std::ofstream(dir_ + "/prog.qor") << program << "\nproc qpo; run;\n";
    return run_command(std::string(QOR_BINARY) + " --library LAB=" + dir_ + " " + dir_ +
                       "/prog.qor 2>&1");
  }
  std::string dir_;
};

TEST_F(KorvelProcedure, BadInputEndsTheStepWithItsReason) {
  const struct {
    const char* program;
    const char* says;
  } cases[] = {
      {"proc korvel data=lab.plants; class g; model name = g; run;",
       "The response variable name is character"},
      {"proc korvel data=lab.plants; model y = z; run;", "variable z is not in the data set"},
      {"proc korvel data=lab.plants; model y = x; weight w; run;",
       "WEIGHT variable w is negative in observation 3"},
      {"proc korvel data=lab.plants; model y = x / dist=binomial; run;",
       "outside the range of the distribution"},
      {"proc korvel data=lab.plants store=lab.bad-name; model y = x; run;", "ERROR"},
      {"proc korvel data=lab.plants; model y = x / link=cubic; run;", "CUBIC is not a link"},
      {"proc korvel data=lab.missing; model y = x; run;", "ERROR"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.program);
    EXPECT_NE(r.status, 0) << c.program;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.program << "\n" << r.output;
    // The QPO step after it still runs.
    EXPECT_NE(r.output.find("PROCEDURE QPO"), std::string::npos) << r.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/fit.qis"));
}

// A BY group that cannot be fitted ends the step after the groups before it
// were fitted and handed over: the store is not kept, none of it.
TEST_F(KorvelProcedure, AFailingByGroupStoresNothing) {
  std::ofstream(dir_ + "/groups.csv") << "b,y,x\n"
                                         "1,1.0,1\n"
                                         "1,2.5,2\n"
                                         "1,2.9,3\n"
                                         "2,.,1\n"
                                         "2,.,2\n";
  const auto r = run("proc korvel data=lab.groups store=lab.fit; by b; model y = x; run;");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("No observation of b=2 can be used"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Parameter Estimates"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/fit.qis"));
}

// A classification variable of the model with one level in a BY group ends
// the step there, as it does for the whole data set; a CLASS variable the
// model does not use may have one level.
TEST_F(KorvelProcedure, AClassVariableWithOneLevelInAByGroupEndsTheStep) {
  std::ofstream(dir_ + "/groups.csv") << "b,g,h,y,x\n"
                                         "1,a,u,1.5,1\n"
                                         "1,b,u,2.5,2\n"
                                         "1,a,u,3.0,3\n"
                                         "2,a,u,4.5,4\n"
                                         "2,a,u,5.5,5\n"
                                         "2,a,u,6.5,6\n";
  const auto bad = run("proc korvel data=lab.groups store=lab.fit; class g h; by b;"
                       " model y = g x; run;");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("The CLASS variable g has only one level among the observations "
                            "used of b=2"),
            std::string::npos)
      << bad.output;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/fit.qis"));
  const auto good = run("proc korvel data=lab.groups store=lab.fit; class h; by b;"
                        " model y = x; run;");
  EXPECT_EQ(good.status, 0) << good.output;
}

// A failing step leaves an earlier store of the same name as it was.
TEST_F(KorvelProcedure, AFailingStepKeepsTheEarlierStore) {
  std::ofstream(dir_ + "/groups.csv") << "b,y,x\n"
                                         "1,1.0,1\n"
                                         "1,2.5,2\n"
                                         "1,2.9,3\n"
                                         "2,.,1\n";
  ASSERT_EQ(run("proc korvel data=lab.plants store=lab.fit; model y = x; run;").status, 0);
  const std::string before = kelvorin_test::read_file(dir_ + "/fit.qis");
  ASSERT_FALSE(before.empty());
  EXPECT_NE(run("proc korvel data=lab.groups store=lab.fit; by b; model y = x; run;").status, 0);
  EXPECT_EQ(kelvorin_test::read_file(dir_ + "/fit.qis"), before);
}

// A model that fits is stored and a later step reads it back.
TEST_F(KorvelProcedure, StoresTheModelForALaterStep) {
  const auto r =
      run("proc korvel data=lab.plants store=lab.fit; class g; model y = g x; run;\n"
          "proc qpo instore=lab.fit; show fitstats; run;");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/fit.qis"));
  EXPECT_NE(r.output.find("Input Item Store Information"), std::string::npos) << r.output;
  // Parameters are named by effect and level; the last level is aliased.
  EXPECT_NE(r.output.find("g a "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("g b "), std::string::npos) << r.output;
}

}  // namespace
