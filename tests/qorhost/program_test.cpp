// Reading programs into steps.
#include <gtest/gtest.h>

#include "qorhost/program.h"

namespace {

using qor::ProcStep;
using qor::ProgramError;

TEST(Program, StepsStatementsCommentsAndCase) {
  // RUN closes the first step and QUIT the second. Step names and keywords come back in upper
  // case, while options and statement text keep the case they were written in.
  const auto items = qor::parse_program(
      "/* two steps */\n"
      "Proc Qpo restore=work.m;\n"
      "  show all; /* ; inside a comment */\n"
      "  estimate 'a;b' x 1;\n"
      "RUN;\n"
      "proc qpo; quit;\n");
  ASSERT_EQ(items.size(), 2u);
  const auto& s1 = std::get<ProcStep>(items[0]);
  EXPECT_EQ(s1.name, "QPO");
  EXPECT_EQ(s1.options, "restore=work.m");
  EXPECT_EQ(s1.line, 2);
  // The semicolons inside the comment and inside 'a;b' must not end a statement; splitting at
  // either would give more than two.
  ASSERT_EQ(s1.statements.size(), 2u);
  EXPECT_EQ(s1.statements[0].keyword, "SHOW");
  EXPECT_EQ(s1.statements[0].text, "all");
  EXPECT_EQ(s1.statements[1].keyword, "ESTIMATE");
  EXPECT_EQ(s1.statements[1].text, "'a;b' x 1");
  EXPECT_EQ(s1.statements[1].line, 4);
  EXPECT_EQ(std::get<ProcStep>(items[1]).name, "QPO");
}

// One row of the table below. The kind is compared with every error the program yields, so a row
// cannot mix kinds.
struct ErrorCase {
  const char* name;
  const char* program;
  size_t steps;  // steps that still run
  size_t errors;
  ProgramError::Kind kind;
};

// GoogleTest picks this overload up by argument-dependent lookup and prints the row's name where
// it would otherwise dump the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ProgramErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProgramErrors, ReportsAndKeepsTheOtherSteps) {
  const ErrorCase& c = GetParam();
  size_t steps = 0;
  size_t errors = 0;
  for (const auto& item : qor::parse_program(c.program)) {
    if (std::holds_alternative<ProcStep>(item)) {
      ++steps;
    } else {
      ++errors;
      EXPECT_EQ(std::get<ProgramError>(item).kind, c.kind);
      // The token must be filled in for errors at the end of the text too, as in no_semicolon.
      EXPECT_FALSE(std::get<ProgramError>(item).token.empty());
    }
  }
  EXPECT_EQ(steps, c.steps);
  EXPECT_EQ(errors, c.errors);
}

// An unclosed comment or quote yields two errors and loses the step it is in, while the finished
// step before it is kept. In run_with_text the step survives although its RUN statement is
// reported. The names become test name suffixes, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramErrors,
    ::testing::Values(
        ErrorCase{"outside_step", "show;\nproc qpo; run;", 1, 1, ProgramError::Kind::OutsideStep},
        ErrorCase{"no_name", "proc;\nproc qpo; run;", 1, 1, ProgramError::Kind::Syntax},
        ErrorCase{"open_comment", "proc qpo; run; proc qpo; /* run;", 1, 2,
                  ProgramError::Kind::Syntax},
        ErrorCase{"open_quote", "proc qpo; run; proc qpo; title 'x; run;", 1, 2,
                  ProgramError::Kind::Syntax},
        ErrorCase{"no_semicolon", "proc qpo; run; proc qpo", 1, 1, ProgramError::Kind::Syntax},
        ErrorCase{"run_with_text", "proc qpo; run now;", 1, 1, ProgramError::Kind::Syntax}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Program, AStepWithoutRunStillRunsAtTheEndOrAtTheNextProc) {
  // The second PROC closes the first step, and the end of the text closes the second. This is no
  // error because the last statement has its semicolon, unlike the no_semicolon case above.
  const auto items = qor::parse_program("proc qpo; show; proc qpo; show x;");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<ProcStep>(items[0]).statements.size(), 1u);
  EXPECT_EQ(std::get<ProcStep>(items[1]).statements[0].text, "x");
}

TEST(Program, DoubledQuotesStayInsideTheText) {
  const auto items = qor::parse_program("proc qpo; title 'it''s; fine'; run;");
  ASSERT_EQ(items.size(), 1u);
  // The text is kept as written: the outer quotes stay and the doubled quote is not reduced to
  // one.
  EXPECT_EQ(std::get<ProcStep>(items[0]).statements[0].text, "'it''s; fine'");
}

// The options of a PROC statement are what follows the procedure's name, even
// when the name's letters also occur in the keyword.
TEST(Program, ProcOptionsFollowTheNameNotItsFirstOccurrence) {
  struct Case {
    const char* program;
    const char* name;
    const char* options;
  };
  // In "proc p p=1" a plain search for the name would stop at the first letter of "proc" and take
  // the wrong text as options. The last row shows a comment separating words as a blank does, and
  // the extra blanks before the options being dropped.
  const Case cases[] = {
      {"proc r; run;", "R", ""},
      {"proc p p=1; run;", "P", "p=1"},
      {"PROC O oc=2 o; run;", "O", "oc=2 o"},
      {"proc c; run;", "C", ""},
      {"proc proc proc=3; run;", "PROC", "proc=3"},
      {"proc/*x*/r  a=r; run;", "R", "a=r"},
  };
  for (const Case& c : cases) {
    const auto items = qor::parse_program(c.program);
    ASSERT_EQ(items.size(), 1u) << c.program;
    const auto& step = std::get<ProcStep>(items[0]);
    EXPECT_EQ(step.name, c.name) << c.program;
    EXPECT_EQ(step.options, c.options) << c.program;
  }
}

}  // namespace
