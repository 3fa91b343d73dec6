// PROC KORVEL through qor: bad input ends the step with a clear message and
// stores nothing, not even when earlier BY groups were fitted; a model that
// fits is stored for a later step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/command.h"

namespace {

using kelvorin_test::run_command;

class KorvelProcedure : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory a test: ctest runs the tests of a program side by side.
    dir_ = kelvorin_test::fresh_directory(
        std::string("korvel_procedure_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
  // Two BY groups of three observations, b = 1 and b = 2.
  void write_groups() {
    std::ofstream(dir_ + "/groups.csv") << "b,y,x\n"
                                           "1,1.0,1\n"
                                           "1,2.5,2\n"
                                           "1,2.9,3\n"
                                           "2,4.0,1\n"
                                           "2,3.5,2\n"
                                           "2,1.9,3\n";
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
      {"proc korvel data=lab.plants; model y = x / offset=nosuchvar; run;",
       "The OFFSET= variable nosuchvar is not in the data set"},
      {"proc korvel data=lab.plants; model y = / noint; run;",
       "The MODEL statement has no effects and NOINT"},
      {"proc korvel data=lab.plants; model y = y x; run;",
       "The response variable y cannot be in the effect y of the model"},
      {"proc korvel data=lab.plants; class g; model y = g*y; run;",
       "The response variable y cannot be in the effect g*y"},
      {"proc korvel data=lab.plants; model y/x = x; run;",
       "The response variable x cannot be in the effect x"},
      {"proc korvel data=lab.plants; class g; model y/x = g / dist=poisson; run;",
       "needs DIST=BINOMIAL"},
      {"proc korvel data=lab.plants; class g; model y/x = g; run;",
       "The events y are 1.5 in observation 1, outside 0 to the x trials (1)"},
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
  const auto bad =
      run("proc korvel data=lab.groups store=lab.fit; class g h; by b;"
          " model y = g x; run;");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("The CLASS variable g has only one level among the observations "
                            "used of b=2"),
            std::string::npos)
      << bad.output;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/fit.qis"));
  const auto good =
      run("proc korvel data=lab.groups store=lab.fit; class h; by b;"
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

// Separated binary data: the note says once that the estimates may not
// exist; the model is still stored.
TEST_F(KorvelProcedure, TheSeparationNoteSaysItOnce) {
  std::ofstream(dir_ + "/split.csv") << "y,x\n0,1\n0,2\n0,3\n1,4\n1,5\n1,6\n";
  const auto r = run("proc korvel data=lab.split store=lab.fit; model y = x / dist=binomial; run;");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string sentence = "the data may be separated";
  const size_t first = r.output.find(sentence);
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(sentence, first + 1), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/fit.qis"));
}

// An iterative fit notes how many iterations it took and the criteria it
// met; least squares, which does not iterate, notes nothing of the kind.
TEST_F(KorvelProcedure, AnIterativeFitNotesItsIterationsAndCriteria) {
  const auto gamma = run("proc korvel data=lab.plants; model y = x / dist=gamma link=log; run;");
  ASSERT_EQ(gamma.status, 0) << gamma.output;
  const size_t at = gamma.output.find("NOTE: Converged in ");
  ASSERT_NE(at, std::string::npos) << gamma.output;
  EXPECT_NE(gamma.output.find(" iterations: relative deviance change below 1E-8 and relative "
                              "estimate change below 1E-10.",
                              at),
            std::string::npos)
      << gamma.output;
  const auto normal = run("proc korvel data=lab.plants; model y = x; run;");
  ASSERT_EQ(normal.status, 0) << normal.output;
  EXPECT_EQ(normal.output.find("Converged"), std::string::npos) << normal.output;
}

// The stored model names the offset and trials variables of events/trials
// with an offset: the store holds their role directories.
TEST_F(KorvelProcedure, TheStoredModelNamesItsOffsetAndTrialsVariables) {
  std::ofstream(dir_ + "/doses.csv") << "r,n,o,x\n1,10,0.1,1\n3,10,0.2,2\n6,12,0.1,3\n"
                                        "9,11,0.3,4\n";
  ASSERT_EQ(run("proc korvel data=lab.doses store=lab.fit; model r/n = x / offset=o; run;").status,
            0);
  const std::string with = kelvorin_test::read_file(dir_ + "/fit.qis");
  EXPECT_NE(with.find("Offsetvar"), std::string::npos);
  EXPECT_NE(with.find("Trialvar"), std::string::npos);
  ASSERT_EQ(run("proc korvel data=lab.doses store=lab.fit; model x = r; run;").status, 0);
  const std::string without = kelvorin_test::read_file(dir_ + "/fit.qis");
  EXPECT_EQ(without.find("Offsetvar"), std::string::npos);
  EXPECT_EQ(without.find("Trialvar"), std::string::npos);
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

// CLASS options that cannot be used end the step with a message naming the
// option and the variable; nothing is stored.
TEST_F(KorvelProcedure, ClassOptionsThatCannotBeUsedEndTheStepNamingTheOption) {
  const struct {
    const char* classes;
    const char* says;
  } cases[] = {
      {"class g(param=ref) name;",
       "PARAM=GLM cannot be mixed with other codings: the CLASS variable name has PARAM=GLM "
       "(the default) and g has PARAM=REF"},
      {"class g(param=effect) name / param=glm;", "name has PARAM=GLM and g has PARAM=EFFECT"},
      {"class g(ref=middle);", "REF=MIDDLE of the CLASS variable g is not a reference level"},
      {"class g(ref='z') / param=ref;", "The reference level of the variable g is not one of"},
      {"class g / param=helmert;", "expected a keyword of PARAM"},
      {"class g / order=random;", "expected a keyword of ORDER"},
  };
  for (const auto& c : cases) {
    const auto r = run(std::string("proc korvel data=lab.plants store=lab.fit; ") + c.classes +
                       " model y = g x; run;");
    EXPECT_NE(r.status, 0) << c.classes;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.classes << "\n" << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/fit.qis")) << c.classes;
  }
}

// NOPRINT leaves out KORVEL's own tables; the model is still fitted and
// stored, and the post-fit statements of the step still print.
TEST_F(KorvelProcedure, NoprintLeavesOutItsOwnTablesButNotTheStatementsOrTheStore) {
  std::ofstream(dir_ + "/prog.qor")
      << "proc korvel data=lab.plants store=lab.fit noprint; class g; model y = g x;\n"
         "  show parameters; run;\n"
         "proc qpo instore=lab.fit; show parameters; run;\n";
  const auto r = run_command(std::string(QOR_BINARY) + " --library LAB=" + dir_ + " --json " +
                             dir_ + "/doc.json " + dir_ + "/prog.qor 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/fit.qis"));
  const auto doc = nlohmann::json::parse(kelvorin_test::read_file(dir_ + "/doc.json"));
  ASSERT_EQ(doc["documents"].size(), 2u);
  // The names of the tables of a step, in order.
  auto names = [](const nlohmann::json& step) {
    std::vector<std::string> out;
    std::vector<const nlohmann::json*> todo{&step["items"]};
    while (!todo.empty()) {
      const nlohmann::json* items = todo.back();
      todo.pop_back();
      for (const auto& item : *items) {
        if (item.value("type", "") == "group") todo.push_back(&item["items"]);
        if (item.value("type", "") == "table") out.push_back(item.value("name", ""));
      }
    }
    return out;
  };
  // Only the SHOW statement's table: the stored estimates, with an Effect
  // column, as in the later step.
  const std::vector<std::string> fit_step = names(doc["documents"][0]);
  EXPECT_EQ(fit_step, std::vector<std::string>{"ParameterEstimates"}) << r.output;
  EXPECT_EQ(names(doc["documents"][1]),
            (std::vector<std::string>{"InStoreInfo", "ParameterEstimates"}));
  EXPECT_EQ(r.output.find("Class Level Information"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Fit Statistics"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Effect"), std::string::npos) << r.output;
}

// Under NOPRINT, BY groups without post-fit statements print nothing, not
// even their BY lines; with a statement, each group's BY line heads what it
// prints.
TEST_F(KorvelProcedure, NoprintByGroupsPrintTheirByLinesOnlyForTheirStatements) {
  write_groups();
  const auto quiet =
      run("proc korvel data=lab.groups store=lab.fit noprint; by b; model y = x; run;");
  ASSERT_EQ(quiet.status, 0) << quiet.output;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/fit.qis"));
  EXPECT_EQ(quiet.output.find("b=1"), std::string::npos) << quiet.output;
  const auto shown =
      run("proc korvel data=lab.groups noprint; by b; model y = x; show parameters; run;");
  ASSERT_EQ(shown.status, 0) << shown.output;
  const size_t first = shown.output.find("b=1");
  const size_t second = shown.output.find("b=2");
  ASSERT_NE(first, std::string::npos) << shown.output;
  ASSERT_NE(second, std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("Parameter Estimates", first), std::string::npos);
  EXPECT_EQ(shown.output.find("Fit Statistics"), std::string::npos) << shown.output;
}

// A later step prints each stored BY group's BY line once, in the form the
// fitting step printed it: the same centred line, and no line of dashes.
TEST_F(KorvelProcedure, TheLaterStepPrintsEachByLineOnceAsTheFittingStepDoes) {
  write_groups();
  const auto r =
      run("proc korvel data=lab.groups store=lab.fit; by b; model y = x; run;\n"
          "proc qpo instore=lab.fit; show parameters; run;");
  ASSERT_EQ(r.status, 0) << r.output;
  const size_t split = r.output.find("PROCEDURE KORVEL ended");
  ASSERT_NE(split, std::string::npos) << r.output;
  const std::string fitting = r.output.substr(0, split);
  const std::string later = r.output.substr(split);
  auto lines_with = [](const std::string& text, const std::string& what) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find(what) != std::string::npos) out.push_back(line);
    }
    return out;
  };
  for (const char* by : {"b=1", "b=2"}) {
    const auto in_fitting = lines_with(fitting, by);
    const auto in_later = lines_with(later, by);
    ASSERT_EQ(in_fitting.size(), 1u) << by << "\n" << r.output;
    ASSERT_EQ(in_later.size(), 1u) << by << "\n" << r.output;
    EXPECT_EQ(in_later[0], in_fitting[0]);
  }
  EXPECT_EQ(r.output.find("---"), std::string::npos) << r.output;
}

// The data sets post-fit statements name are opened (OM=, SCORE's DATA=) or
// created (SCORE's OUT=) before the statements run. One that cannot be opened
// ends the step before anything is stored, with an error that names it and
// its statement; an output data set that no statement wrote is not left
// behind as an empty file.
TEST_F(KorvelProcedure, StatementDataSetsAreOpenedBeforeTheStatementsRun) {
  auto r =
      run("proc korvel data=lab.plants store=lab.fit; class g; model y = g;"
          " lsmeans g / om=lab.nosuch; run;");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("The data set LAB.NOSUCH of the OM= option of the LSMEANS statement "
                          "cannot be opened."),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/fit.qis"));

  r =
      run("proc korvel data=lab.plants store=lab.fit; class g; model y = g;"
          " lsmeans g / om=lab.plants; run;\n"
          "proc qpo instore=lab.fit; lsmeans g / om=lab.plants;"
          " score data=lab.plants out=lab.scored; run;");
  EXPECT_EQ(r.status, 0) << r.output;
  // Both steps average over the margins data set that was opened for them.
  const size_t first = r.output.find("g Least Squares Means");
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("g Least Squares Means", first + 1), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/fit.qis"));
  // SCORE scores the stored model into the data set created for it.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/scored.csv"));

  r = run("proc korvel data=lab.plants; class g; model y = g; score data=lab.gone; run;");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("The data set LAB.GONE of the DATA= option of the SCORE statement"),
            std::string::npos)
      << r.output;
}

// Text of the data in another encoding: the listing, the JSON and the CSV
// tables are all written, as UTF-8, with the value read as Latin-1 ("caf\xe9"
// becomes "café"); the JSON writer once aborted on it and left its file empty.
TEST_F(KorvelProcedure, TextInAnotherEncodingIsWrittenAsUtf8Everywhere) {
  std::ofstream(dir_ + "/latin.csv") << "y,g\n1,caf\xe9\n2,tea\n3,caf\xe9\n4,tea\n";
  std::ofstream(dir_ + "/prog.qor")
      << "proc korvel data=lab.latin store=lab.fit; class g; model y = g; run;\n"
         "proc qpo instore=lab.fit; show parameters; run;\n";
  const auto r =
      run_command(std::string(QOR_BINARY) + " --library LAB=" + dir_ + " --json " + dir_ +
                  "/out.json --csv " + dir_ + "/tables " + dir_ + "/prog.qor 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("g caf\xc3\xa9"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("caf\xe9"), std::string::npos) << r.output;
  const std::string json = kelvorin_test::read_file(dir_ + "/out.json");
  ASSERT_FALSE(json.empty());
  const auto doc = nlohmann::json::parse(json);
  EXPECT_NE(doc.dump().find("caf\xc3\xa9"), std::string::npos);
  std::string tables;
  for (const auto& f : std::filesystem::directory_iterator(dir_ + "/tables")) {
    tables += kelvorin_test::read_file(f.path().string());
  }
  EXPECT_NE(tables.find("caf\xc3\xa9"), std::string::npos);
  EXPECT_EQ(tables.find("caf\xe9"), std::string::npos);
}

// CLASS values longer than 200 characters are levels as they are, kept
// apart by what follows character 200; they once left the variable with no
// levels at all. The listing breaks a value wider than its 100 places into
// lines; read together they are the value.
TEST_F(KorvelProcedure, LongClassValuesAreLevelsOfTheirOwn) {
  const std::string stem(250, 'a');
  std::ofstream(dir_ + "/long.csv")
      << "y,g\n1," << stem << "x\n2,b\n3," << stem << "y\n4,b\n5," << stem << "x\n";
  const auto r =
      run("proc korvel data=lab.long store=lab.fit; class g; model y = g; run;\n"
          "proc qpo instore=lab.fit; show parameters; run;");
  EXPECT_EQ(r.status, 0) << r.output;
  std::string joined;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 100U) << line;
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) joined += line.substr(first);
  }
  EXPECT_NE(joined.find(stem + "x" + stem + "y"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/fit.qis"));
}

// A fit whose statistics would be infinite (a response near 1e200, whose
// squares overflow) and a design too large for the machine's memory (a CLASS
// variable with a level in every observation) end the step with their reason
// and store nothing; the second ends before the design rows are read.
TEST_F(KorvelProcedure, FitsThatCannotBeHeldEndWithTheirReason) {
  std::ofstream(dir_ + "/big.csv") << "y,x\n1e200,1\n2e200,2\n1.5e200,3\n3e200,4\n";
  {
    std::ofstream levels(dir_ + "/levels.csv");
    levels << "y,g\n";
    for (int i = 0; i < 60000; ++i) levels << i % 7 << ",L" << i << "\n";
  }
  const struct {
    const char* program;
    const char* says;
  } cases[] = {
      {"proc korvel data=lab.big store=lab.fit; model y = x; run;",
       "its deviance or estimates overflow to infinity"},
      {"proc korvel data=lab.levels store=lab.fit; class g; model y = g; run;",
       "The design of the model has 60001 columns (the CLASS variable g has 60000 levels): its "
       "fit would need"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.program);
    EXPECT_NE(r.status, 0) << c.program;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.program << "\n" << r.output;
    EXPECT_EQ(r.output.find("Infinity"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/fit.qis")) << c.program;
  }
}

}  // namespace
