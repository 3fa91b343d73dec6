// KORVEL's reading of its statements and its checks of the data set: the
// bad-input cases end with a message that names what is wrong, and rows a fit
// cannot use are left out with a note.
#include "qorhost/procs/korvel_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "numeric/links.h"
#include "qorhost/data/data_host.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/procs/korvel_fit.h"

namespace {

using qor::KorvelError;
using qor::KorvelModelSpec;

// Parsed statements and options, kept alive for the test.
class Parsed {
 public:
  // Parses the options and then each statement, and links the statements into the list that
  // korvel_read_spec walks. A text that does not parse is a test failure here, so a case meant to
  // be refused has to be valid syntax.
  Parsed(const std::string& options, const std::vector<std::pair<std::string, std::string>>& st) {
    // Every request gets a zero-filled block of its own. Growing blocks_ moves the inner vectors
    // but not their buffers, so pointers already handed to the parser stay valid.
    const qor::parser::ZeroedAllocator allocate = [this](size_t bytes) {
      blocks_.emplace_back(bytes, 0);
      return static_cast<void*>(blocks_.back().data());
    };
    auto o = qor::parser::parse_procedure_options("KORVEL", options, 1, allocate);
    EXPECT_FALSE(o.failed) << o.error.token << " " << o.error.expected;
    options_ = o.first;
    // tail points at the link to fill next: first first_, then the next field of the last node.
    // That keeps the statements in the order given without a special case for the first.
    StatementNode** tail = &first_;
    for (const auto& [keyword, text] : st) {
      auto out = qor::parser::parse_statement(keyword, text, 1, allocate);
      EXPECT_TRUE(out.ok()) << keyword << ": " << out.error.token << " " << out.error.expected;
      // A failed statement leaves tail where it was, so the next good one takes its place in the
      // list.
      if (!out.ok()) continue;
      *tail = out.node;
      tail = &out.node->next;
    }
  }
  // Reads the parsed list anew on each call and throws KorvelError for a model it refuses, so a
  // test may call it several times or inside a try block.
  KorvelModelSpec spec() const { return qor::korvel_read_spec(first_, options_); }

 private:
  // Owns the memory that first_ and options_ point into. It has to live as long as they are used,
  // and a copy of a Parsed would still point into the blocks of the original.
  std::vector<std::vector<char>> blocks_;
  StatementNode* first_ = nullptr;
  StatementOption* options_ = nullptr;
};

TEST(KorvelSpec, ReadsEveryStatement) {
  Parsed p("DATA=MYLIB.PLANTS STORE=MYLIB.FIT",
           {{"CLASS", "block trt"},
            {"MODEL", "yield = block trt x trt*x / noint dist=poisson link=identity"},
            {"WEIGHT", "w"},
            {"FREQ", "n"},
            {"BY", "site descending year"}});
  const KorvelModelSpec s = p.spec();
  EXPECT_EQ(s.data_library, "MYLIB");
  EXPECT_EQ(s.data_member, "PLANTS");
  EXPECT_EQ(s.store_library, "MYLIB");
  EXPECT_EQ(s.store_member, "FIT");
  EXPECT_EQ(s.response, "yield");
  EXPECT_EQ(s.effects, (std::vector<std::string>{"block", "trt", "x", "trt*x"}));
  EXPECT_TRUE(s.no_intercept);
  EXPECT_EQ(s.distribution, korvel::kDistPoisson);
  // The LINK= option wins over the default, which for Poisson would be the log link.
  EXPECT_EQ(s.link, kLinkIdentity);
  EXPECT_EQ(s.class_vars, (std::vector<std::string>{"block", "trt"}));
  EXPECT_EQ(s.weight, "w");
  EXPECT_EQ(s.frequency, "n");
  EXPECT_EQ(s.by, (std::vector<std::string>{"site", "year"}));
  // DESCENDING belongs to the variable after it, so "site descending year" reverses year only. The
  // flags run parallel to the names in by.
  EXPECT_EQ(s.by_descending, (std::vector<bool>{false, true}));
}

// OFFSET= names the offset variable; events/trials names the trials variable
// and makes the distribution binomial unless DIST= says it.
TEST(KorvelSpec, ReadsTheOffsetAndEventsOutOfTrials) {
  Parsed offset("DATA=D", {{"MODEL", "y = x / dist=poisson offset=logt"}});
  EXPECT_EQ(offset.spec().offset, "logt");
  EXPECT_EQ(offset.spec().trials, "");
  // The slash before the equals sign separates events from trials, the one after the effects
  // starts the options. DIST= is absent here, so the binomial distribution follows from the trials
  // alone, while LINK= is still taken as given.
  Parsed trials("DATA=D", {{"MODEL", "r/n = x / link=probit"}});
  EXPECT_EQ(trials.spec().response, "r");
  EXPECT_EQ(trials.spec().trials, "n");
  EXPECT_EQ(trials.spec().distribution, korvel::kDistBinomial);
  EXPECT_EQ(trials.spec().link, kLinkProbit);
  // Blanks around the first slash make no difference.
  Parsed given("DATA=D", {{"MODEL", "r / n = x / dist=binomial noint"}});
  EXPECT_EQ(given.spec().trials, "n");
  EXPECT_TRUE(given.spec().no_intercept);
}

TEST(KorvelSpec, CanonicalLinksByDefault) {
  const std::pair<const char*, uint32_t> cases[] = {{"normal", kLinkIdentity},
                                                    {"poisson", kLinkLog},
                                                    {"binomial", kLinkLogit},
                                                    {"gamma", kLinkReciprocal},
                                                    {"igauss", kLinkPowerMinusTwo}};
  // No LINK= is given, so the link has to follow from DIST= alone.
  for (const auto& [dist, link] : cases) {
    Parsed p("DATA=D", {{"MODEL", std::string("y = x / dist=") + dist}});
    EXPECT_EQ(p.spec().link, link) << dist;
  }
}

TEST(KorvelSpec, RefusesWhatItCannotFit) {
  // Each says is a fragment of the expected message. Keyword values come back in upper case,
  // weibull as WEIBULL, while an effect is quoted as it was written. The case with Y*x also shows
  // that names match without regard to case, since the response there is y.
  const struct {
    const char* options;
    std::vector<std::pair<std::string, std::string>> statements;
    const char* says;
  } cases[] = {
      {"", {{"MODEL", "y = x"}}, "DATA="},
      {"DATA=D", {{"CLASS", "a"}}, "MODEL statement"},
      {"DATA=D", {{"MODEL", "y = x / dist=weibull"}}, "WEIBULL is not a distribution"},
      {"DATA=D", {{"MODEL", "y = x / link=sqrt"}}, "SQRT is not a link"},
      {"DATA=D", {{"MODEL", "y = x / dist=binomial link=inverse"}}, "cannot be used"},
      {"DATA=D", {{"MODEL", "y = x"}, {"WEIGHT", "a b"}}, "exactly one variable"},
      {"DATA=D", {{"MODEL", "y = x"}, {"MODEL", "y = z"}}, "one MODEL"},
      {"DATA=D", {{"MODEL", "y = / noint"}}, "no effects and NOINT"},
      {"DATA=D", {{"MODEL", "y = x Y*x"}}, "response variable Y cannot be in the effect Y*x"},
      {"DATA=D", {{"MODEL", "r/n = x / dist=poisson"}}, "needs DIST=BINOMIAL"},
  };
  for (const auto& c : cases) {
    Parsed p(c.options, c.statements);
    try {
      p.spec();
      // Reached only if spec() did not throw. Any exception other than KorvelError is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const KorvelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Builds a data set from CSV text and hands its ownership to the caller. A problem in reading is
// recorded as a failure but does not stop the test.
std::unique_ptr<qor::DataSetObject> csv(const std::string& text) {
  std::unique_ptr<qor::DataSetObject> ds;
  const std::string problem = qor::read_csv_checked(text, "test.csv", &ds);
  EXPECT_EQ(problem, "");
  return ds;
}

// Builds a specification directly, without the parser, so that the data checks are tested apart
// from the reading of statements. Fields not set here keep their defaults; tests add weight,
// frequency, offset or trials afterwards.
KorvelModelSpec model(const std::string& response, std::vector<std::string> effects,
                      std::vector<std::string> classes = {}, int32_t dist = 1) {
  KorvelModelSpec s;
  s.data_member = "D";
  s.response = response;
  s.effects = std::move(effects);
  s.class_vars = std::move(classes);
  s.distribution = dist;
  // The link is derived from dist, so the two always go together. A test that changes the
  // distribution later would have to set the link again.
  s.link = korvel::canonical_link(dist);
  return s;
}

TEST(KorvelData, LeavesOutUnusableRowsWithNotes) {
  auto ds = csv("y,g,x,w\n1,a,1,1\n.,a,2,1\n3,b,.,1\n4,b,4,0\n5,,5,1\n6,b,6,2\n");
  KorvelModelSpec s = model("y", {"g", "x"}, {"g"});
  s.weight = "w";
  const qor::KorvelObservationUse use = qor::korvel_check_data(s, *ds);
  // Row 1 and row 6 are complete. Row 2 lacks y, row 3 lacks x, row 4 has weight 0 and row 5 lacks
  // the class value g. The flags keep one entry per row read, so they line up with the data set
  // and not with the rows used.
  EXPECT_EQ(use.used, (std::vector<char>{1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(use.rows_read, 6);
  EXPECT_EQ(use.rows_used, 2);
  // Four rows are left out for two reasons, missing values and a weight of 0, and a reason is
  // noted once however many rows it takes.
  EXPECT_EQ(use.notes.size(), 2u);
}

// A frequency counts by its integer part: one below 1, negative or missing
// leaves the row out, each reason with its note once.
TEST(KorvelData, FrequenciesCountByTheirIntegerParts) {
  auto ds = csv("y,x,f\n1,1,2.7\n2,2,0.9\n3,3,-1\n4,4,.\n5,5,1\n6,6,-2.5\n7,7,3.5\n");
  KorvelModelSpec s = model("y", {"x"});
  s.frequency = "f";
  const qor::KorvelObservationUse use = qor::korvel_check_data(s, *ds);
  // 2.7 counts as 2 and 3.5 as 3, so both rows stay, but 0.9 truncates to 0 and drops out. The
  // rows with -1, -2.5 and the missing value go as well, which leaves rows 1, 5 and 7.
  EXPECT_EQ(use.used, (std::vector<char>{1, 0, 0, 0, 1, 0, 1}));
  // This one stops the test, because the first check below prints notes[0] when it fails.
  ASSERT_EQ(use.notes.size(), 4u);
  // Searches all notes, so this test does not depend on their order.
  auto noted = [&](const std::string& text) {
    for (const std::string& n : use.notes) {
      if (n.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(noted("truncated toward zero")) << use.notes[0];
  EXPECT_TRUE(noted("negative value of the FREQ variable f"));
  EXPECT_TRUE(noted("missing values"));
  EXPECT_TRUE(noted("a frequency below 1"));
}

// Rows with a missing offset or trials value, or trials not above 0, are
// left out; events must lie between 0 and the trials.
TEST(KorvelData, OffsetAndTrialsRows) {
  auto ds = csv("r,n,o,x\n1,4,0.5,1\n2,.,0.5,2\n1,3,.,3\n0,0,0.5,4\n3,5,0.1,5\n");
  KorvelModelSpec s = model("r", {"x"}, {}, korvel::kDistBinomial);
  s.trials = "n";
  s.offset = "o";
  const qor::KorvelObservationUse use = qor::korvel_check_data(s, *ds);
  // Row 2 lacks its trials, row 3 its offset, and row 4 has 0 trials. The first two share the note
  // on missing values, so three rows left out make two notes.
  EXPECT_EQ(use.used, (std::vector<char>{1, 0, 0, 0, 1}));
  EXPECT_EQ(use.notes.size(), 2u);
  // Five events in four trials are an error that ends the step, not a row to leave out. Messages
  // count observations from 1, so the second data row is observation 2.
  auto over = csv("r,n,x\n1,4,1\n5,4,2\n");
  KorvelModelSpec t = model("r", {"x"}, {}, korvel::kDistBinomial);
  t.trials = "n";
  try {
    qor::korvel_check_data(t, *over);
    ADD_FAILURE() << "events above the trials accepted";
  } catch (const KorvelError& e) {
    EXPECT_NE(std::string(e.what()).find("The events r are 5 in observation 2"), std::string::npos)
        << e.what();
  }
  KorvelModelSpec text = model("r", {"x"}, {}, korvel::kDistBinomial);
  text.offset = "nosuch";
  EXPECT_THROW(qor::korvel_check_data(text, *over), KorvelError);
}

TEST(KorvelData, BadInputEndsTheStepWithAClearMessage) {
  // One data set carries several faults, each in a column of its own: g is text, w is negative and
  // p is above 1 in row 2, and c has the single level u. A case fails only through the columns its
  // model names, which is why y with a gamma distribution passes: its values 1, 2 and 3 are all
  // positive.
  auto ds = csv("y,g,x,w,p,c\n1,a,1,1,0.5,u\n2,b,2,-1,1.5,u\n3,b,3,1,0,u\n");
  struct Case {
    KorvelModelSpec spec;
    const char* says;
  };
  std::vector<Case> cases;
  cases.push_back({model("g", {"x"}), "response variable g is character"});
  cases.push_back({model("y", {"z"}), "continuous variable z is not in the data set"});
  cases.push_back({model("y", {"c"}, {"c"}), "only one level"});
  cases.push_back({model("p", {"x"}, {}, korvel::kDistBinomial), "outside the range"});
  cases.push_back({model("y", {"x"}, {}, korvel::kDistGamma), ""});  // accepted
  KorvelModelSpec weighted = model("y", {"x"});
  weighted.weight = "w";
  cases.push_back({weighted, "WEIGHT variable w is negative in observation 2"});
  KorvelModelSpec by = model("y", {"x"});
  by.by = {"site"};
  cases.push_back({by, "BY variable site is not in the data set"});
  for (const Case& c : cases) {
    try {
      qor::korvel_check_data(c.spec, *ds);
      EXPECT_STREQ(c.says, "") << "accepted";
    } catch (const KorvelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      // A throw in the case that should be accepted has to fail too, which the search for the
      // fragment above does not ensure by itself.
      EXPECT_STRNE(c.says, "");
    }
  }
  // Each row lacks one of the two variables, so none is left. That is an error, not a result with
  // 0 rows used.
  auto empty = csv("y,x\n.,1\n2,.\n");
  EXPECT_THROW(qor::korvel_check_data(model("y", {"x"}), *empty), KorvelError);
}

// A large data set is checked in parts on threads: the rows used, the notes
// in the order their first rows come and the error of the first row that
// ends the step are those of the check on one thread, whatever the parts.
TEST(KorvelData, ACheckOnThreadsGivesTheRowsNotesAndErrorOfOneThread) {
  constexpr int kRows = 400000;
  // Row -> its values y, x, f, w where they differ from 0.5, 1, 1, 1.
  const auto data = [](const std::map<int, std::string>& odd) {
    std::string text = "y,x,f,w\n";
    // An ordinary row takes 10 characters with its line break, so 12 for each leaves room for the
    // longer odd ones and the text is not copied again as it grows.
    text.reserve(kRows * 12);
    for (int i = 0; i < kRows; ++i) {
      const auto it = odd.find(i);
      text += it != odd.end() ? it->second : "0.5,1,1,1";
      text += '\n';
    }
    return csv(text);
  };
  KorvelModelSpec s = model("y", {"x"}, {}, korvel::kDistBinomial);
  s.frequency = "f";
  s.weight = "w";
  // Turns a check into one string: the number of rows used, the notes in their order and the index
  // of each row left out, or else the error message. Comparing two strings then compares all of
  // these at once.
  const auto check = [&](const qor::DataSetObject& ds, int32_t threads) {
    std::string out;
    try {
      const qor::KorvelObservationUse use = qor::korvel_check_data(s, ds, threads);
      out = std::to_string(use.rows_used) + " used;";
      for (const std::string& n : use.notes) out += " " + n;
      for (size_t i = 0; i < use.used.size(); ++i) {
        if (use.used[i] == 0) out += " " + std::to_string(i);
      }
    } catch (const KorvelError& e) {
      out = std::string("error: ") + e.what();
    }
    return out;
  };
  // The keys are row indices from 0. In the first case the first rows of the reasons are 150000
  // (negative frequency), 150001 (weight 0), 200000 (missing y) and 300000 (frequency 2.5), and
  // the notes have to come in that order. Row 350000 with frequency 0.5 and row 399999 with a
  // missing x repeat reasons already noted, so they add no note.
  const std::vector<std::map<int, std::string>> cases = {
      // Notes whose first rows lie in different parts, in another order
      // than the check names them in a row.
      {{350000, "0.5,1,0.5,1"},
       {300000, "0.5,1,2.5,1"},
       {200000, ".,1,1,1"},
       {150000, "0.5,1,-1,1"},
       {150001, "0.5,1,1,0"},
       {399999, "0.5,.,1,1"}},
      // Errors in two parts: the earlier row's ends the step.
      {{100, ".,1,1,1"}, {250000, "2,1,1,1"}, {390000, "0.5,1,1,-1"}},
      {{390000, "0.5,1,1,-1"}, {390001, "2,1,1,1"}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    auto ds = data(cases[c]);
    const std::string one = check(*ds, 1);
    // 400000 rows do not divide evenly by 3 or 7, so parts of unequal size are covered too.
    for (const int32_t threads : {2, 3, 7}) {
      EXPECT_EQ(check(*ds, threads), one) << "case " << c << ", " << threads << " threads";
    }
    // Equal strings only show that the thread counts agree with each other. This pins down the
    // order itself, so a wrong order shared by all of them is caught as well.
    if (c == 0) {
      EXPECT_NE(one.find("FREQ variable f are not used. Observations with a weight of 0 or a "
                         "frequency below 1 are not used. Observations with missing values in "
                         "the model are not used. The FREQ variable f has values that are not "
                         "whole numbers"),
                std::string::npos)
          << one.substr(0, 400);
    }
  }
  // Index 250000 is observation 250001. The missing y in row 100 only leaves that row out, and the
  // negative weight in row 390000 comes later, so neither is the error reported.
  EXPECT_NE(check(*data(cases[1]), 7).find("is 2.000000 in observation 250001"), std::string::npos);
}

TEST(KorvelData, EffectVariables) {
  // The variables of a crossing and those nested in parentheses are all listed, in the order they
  // are written.
  EXPECT_EQ(qor::korvel_effect_variables("A*B(C D)"),
            (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(qor::korvel_effect_variables("x"), (std::vector<std::string>{"x"}));
}

}  // namespace
