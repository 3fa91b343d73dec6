// The reference of what qor reads: the committed docs/statements.md is the
// text the procedures and the parser's statement table give, and qor points
// to it.
#include <gtest/gtest.h>

#include <memory>
#include <span>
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
  EXPECT_NE(text.find("- NOTSORTED: "), std::string::npos);
  EXPECT_NE(text.find("- GRIDSIZE (GRID)=number from 2 to 1000"), std::string::npos);
  EXPECT_NE(text.find("- ALPHA=number strictly between 0 and 1 (another number gives a warning, "
                      "and the default is used)"),
            std::string::npos);
  EXPECT_NE(text.find("- NLAG=number, at least 1"), std::string::npos);
  EXPECT_NE(text.find("### LSMEANS (LSMEAN)"), std::string::npos);
}

// Every option, word and sub-option of the tables says what it does: its
// line in the reference has a text after the colon.
void expect_helped(std::span<const qor::parser::OptionEntry> table, const std::string& where);
void expect_helped(std::span<const qor::parser::ChoiceEntry> words, const std::string& where) {
  for (const qor::parser::ChoiceEntry& c : words) {
    const std::string what = where + " " + c.word;
    EXPECT_TRUE(c.help != nullptr && std::string(c.help).size() > 3) << what;
    expect_helped(c.sub, what);
  }
}
void expect_helped(std::span<const qor::parser::OptionEntry> table, const std::string& where) {
  for (const qor::parser::OptionEntry& o : table) {
    const std::string what = where + " " + o.name;
    EXPECT_TRUE(o.help != nullptr && std::string(o.help).size() > 3) << what;
    expect_helped(o.choices, what);
    expect_helped(o.sub, what);
  }
}

TEST(StatementReference, EveryOptionSaysWhatItDoes) {
  for (const qor::parser::StatementEntry& s : qor::parser::statement_table()) {
    expect_helped(s.options, s.keyword);
    expect_helped(s.words, s.keyword);
    expect_helped(s.inner, s.keyword);
  }
  for (const qor::parser::EffectKindEntry& kind : qor::parser::effect_kind_table()) {
    EXPECT_TRUE(kind.help != nullptr) << kind.word;
    expect_helped(kind.options, kind.word);
  }
  expect_helped(qor::parser::procedure_option_table(), "PROC");
  // Each procedure says what it does; an option the parser's table does not
  // hold has the procedure's own line.
  qor::register_builtin_procedures();
  for (const std::string& name : qor::procedure_names()) {
    const std::unique_ptr<qor::Procedure> p = qor::make_procedure(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_FALSE(p->syntax().summary.empty()) << name;
    for (const std::string& option : p->syntax().options) {
      bool own = false;
      for (const auto& [named, text] : p->syntax().option_help) own = own || named == option;
      EXPECT_TRUE(own || qor::parser::find_option(qor::parser::procedure_option_table(), option) !=
                             nullptr)
          << name << " " << option;
    }
  }
  // No line of the reference ends at its colon, and no option line lacks one.
  const std::string text = reference();
  size_t at = 0;
  while ((at = text.find("\n", at)) != std::string::npos) {
    const size_t next = text.find("\n", at + 1);
    const std::string line = text.substr(at + 1, next == std::string::npos ? 0 : next - at - 1);
    at = at + 1;
    const size_t dash = line.find("- ");
    if (dash == std::string::npos || line.find_first_not_of(' ') != dash) continue;
    EXPECT_NE(line.find(": "), std::string::npos) << line;
  }
}

// The examples the issue reader met: the effect plot's types are listed, the
// link scale is said where it is the default, and defaults are named.
TEST(StatementReference, SaysTheTypesDefaultsAndScales) {
  const std::string text = reference();
  const size_t plot = text.find("### EFFECTPLOT");
  ASSERT_NE(plot, std::string::npos);
  const std::string effectplot = text.substr(plot, text.find("\n### ", plot + 1) - plot);
  for (const char* type : {"- FIT: ", "- CONTOUR (CONT): ", "- SLICEFIT (SLICE): ", "- BOX: ",
                           "- INTERACTION (INTER): ", "- MOSAIC (MOS): ",
                           "- X=effect or =(effects): ", "- AT variable=values"}) {
    EXPECT_NE(effectplot.find(type), std::string::npos) << type << "\n" << effectplot;
  }
  for (const char* line :
       {"on the link scale unless ILINK", "P(y = 1) is modelled",
        "- REF=name or ='text': the reference level: FIRST, LAST (the default) or a level in "
        "quotes",
        "An observation with a missing response, regressor, classification value, weight or "
        "frequency is left out",
        "- ALPHA=number strictly between 0 and 1 (another number gives a warning, and the "
        "default is used): the confidence level is 1 - ALPHA (default 0.05)"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST(StatementReference, QorHelpPointsToIt) {
  const kelvorin_test::CommandResult help =
      kelvorin_test::run_command(std::string(QOR_BINARY) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("docs/statements.md"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--statements"), std::string::npos) << help.output;
}

}  // namespace
