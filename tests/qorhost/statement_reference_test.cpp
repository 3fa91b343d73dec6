// The reference of what qor reads: the committed docs/statements.md is the
// text the procedures and the parser's statement table give, and qor points
// to it.
#include <gtest/gtest.h>

#include <string>

#include "qorhost/parser/statement_table.h"
#include "qorhost/statement_reference.h"
#include "qorhost/step.h"
#include "tests/support/command.h"

namespace {

std::string reference() {
  qor::register_builtin_procedures();
  return qor::statement_reference();
}

// The text comes from qor itself, whose process registers only the built-in
// procedures (a test of this program may register procedures of its own).
TEST(StatementReference, DocumentIsTheTablesOwnText) {
  const std::string committed =
      kelvorin_test::read_file(std::string(KELVORIN_SOURCE_DIR) + "/docs/statements.md");
  const kelvorin_test::CommandResult printed =
      kelvorin_test::run_command(std::string(QOR_BINARY) + " --statements 2>/dev/null");
  EXPECT_EQ(printed.status, 0);
  EXPECT_FALSE(committed.empty());
  EXPECT_TRUE(committed == printed.output)
      << "docs/statements.md differs from the tables: run scripts/gen-statement-reference "
         "and commit docs/statements.md";
}

TEST(StatementReference, NamesEveryStatementAndOptionOfTheTable) {
  const std::string text = reference();
  for (const qor::parser::StatementEntry& s : qor::parser::statement_table()) {
    EXPECT_NE(text.find("### " + std::string(s.keyword)), std::string::npos) << s.keyword;
    for (const qor::parser::OptionEntry& o : s.options) {
      EXPECT_NE(text.find("- " + std::string(o.name)), std::string::npos)
          << s.keyword << " " << o.name;
    }
  }
  for (const std::string& proc : qor::procedure_names()) {
    EXPECT_NE(text.find("### PROC " + proc), std::string::npos) << proc;
  }
  // Least abbreviations and values as the table holds them.
  EXPECT_NE(text.find("- NOTSORTED\n"), std::string::npos);
  EXPECT_NE(text.find("- ALPHA=number from 0 to 1"), std::string::npos);
  EXPECT_NE(text.find("- NLAG=number, at least 1"), std::string::npos);
  EXPECT_NE(text.find("### LSMEANS (LSMEAN)"), std::string::npos);
}

TEST(StatementReference, QorHelpPointsToIt) {
  const kelvorin_test::CommandResult help =
      kelvorin_test::run_command(std::string(QOR_BINARY) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("docs/statements.md"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--statements"), std::string::npos) << help.output;
}

}  // namespace
