// The whole scoring program of a CODE statement: banner, BY-group guard, the
// used effects and inputs, the bridge and its refusals, the missing check,
// empty cells, averages, linear predictors and the closing lines; and the
// registry of destinations with its end-of-procedure notes.
#include <cmath>

#include "host/binding.h"
#include "host/message_numbers.h"
#include "qorhost/scoring_services.h"
#include "scoring/code_report.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "tests/scoring/code_model_support.h"
#include "tests/scoring/code_test_support.h"

namespace kelvorin_test {
namespace {

// Expected coefficients are built with code_number, so the tests name a value such as 2 without
// repeating how it is padded.
std::string num(const std::string& text) { return code_number(text); }

// Compares whole lines, so an expected "   goto SKIP_000;" has to carry its three blanks of
// indentation. It says nothing about where the line stands; tests that depend on order compare a
// slice of the lines instead.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A Poisson model count = x z with an intercept; z's coefficient is 0.
class CodeProgram : public CodeFixture {
 protected:
  // The base fixture comes first, since it prepares the options changed here. The label prefix is
  // a fixed-width field filled with blanks and has no terminator; the procedure name is likewise
  // read with its length, so the 6 must match the bytes copied.
  void SetUp() override {
    CodeFixture::SetUp();
    std::memset(options.label_prefix, ' ', sizeof options.label_prefix);
    caller.procedure_name_length = 6;
    std::memcpy(caller.procedure_name, "KORVEL", 6);
  }
  // The switches belong to the host and not to the fixture. The bridge test ends with one of them
  // still on, and without the reset the next test would start with a failing bridge.
  void TearDown() override {
    qor::scoring_host().reset_switches();
    CodeFixture::TearDown();
  }
  // Parameters follow the order of the add_effect calls: 0.5 for the intercept, 2 for x_name, 0
  // for z. The model keeps bare pointers to params and caller, so params must not be resized while
  // the model is in use.
  void poisson(CodeModel& m, const std::string& x_name = "x") {
    m.set_response(-1, "count", true);
    m.ctx.distribution = 2;
    m.ctx.link = 4;
    m.ctx.caller = &caller;
    const int32_t x = m.add_continuous(x_name);
    const int32_t z = m.add_continuous("z");
    m.add_effect("Intercept", {}, {}, {}, {});
    m.add_effect(x_name, {x}, {}, {}, {});
    m.add_effect("z", {z}, {}, {}, {});
    params = {0.5, 2.0, 0.0};
    m.analysis.parameters = params.data();
  }
  // Checks the status and that the indentation is back at 0, which means that each block opened
  // was also closed. Both are EXPECTs, so the lines still reach the caller for its own checks.
  std::vector<std::string> run(CodeModel& m, int32_t expected = 0) {
    EXPECT_EQ(code_write_program(&m.ctx, &work), expected);
    EXPECT_EQ(options.indent, 0);
    return take_lines();
  }

  CallerInfo caller{};
  std::vector<double> params;
};

TEST_F(CodeProgram, BannerUsedEffectsAndTheLinearPredictor) {
  CodeModel m;
  poisson(m);
  // 1 is what code_register_destination returns for a new destination and 0 what it returns when
  // the same statement comes again. The banner depends on this value, as the second run below
  // shows.
  work.registration_result = 1;
  // The host's counters run on across tests, so only the differences count: one bridge made and
  // one finalized by this run.
  const int64_t made = qor::scoring_host().bridges_made;
  const int64_t finalized = qor::scoring_host().bridges_finalized;
  const std::vector<std::string> lines = run(m);
  expect_balanced(lines);
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"*****************************************;",
                                      "** QOR Scoring Code for PROC KORVEL;",
                                      "*****************************************;", ""}));
  EXPECT_TRUE(contains(lines, "if nmiss(x) then do;"));
  EXPECT_TRUE(contains(lines, "   _PQT_BAD=1;"));
  EXPECT_TRUE(contains(lines, "   goto SKIP_000;"));
  EXPECT_TRUE(contains(lines, "*** Compute Linear Predictors;"));
  EXPECT_TRUE(contains(lines, "drop _LP0;"));
  EXPECT_TRUE(contains(lines, "_LP0 = 0;"));
  EXPECT_TRUE(contains(lines, "_LP0 = _LP0 + (" + num("2") + ") * x;"));
  // The intercept is a bare number, right-aligned in 20 characters: 17 blanks and the 3 of "0.5".
  // With x = 1 the predictor is 0 + 2 * 1 + 0.5 = 2.5, and the exp line below turns it into about
  // 12.18.
  EXPECT_TRUE(contains(lines, "_LP0 = _LP0 + " + std::string(17, ' ') + "0.5;"));
  EXPECT_TRUE(contains(lines, "_LP0 = exp(_LP0);"));
  // The unused effect: z is neither checked, declared nor a term.
  for (const std::string& l : lines) EXPECT_EQ(l.find(" z"), std::string::npos) << l;
  EXPECT_EQ(qor::scoring_host().bridges_made, made + 1);
  EXPECT_EQ(qor::scoring_host().bridges_finalized, finalized + 1);
  EXPECT_EQ(options.used_flags, nullptr);
  // A later BY group appending to the same file: no second banner.
  work.registration_result = 0;
  // A fresh CodeOptions also drops what the fixture's setup stored, so the line buffer and the
  // blank prefix have to be set again after the defaults.
  options = CodeOptions{};
  code_options_defaults(&options);
  options.lineptr = line;
  std::memset(options.label_prefix, ' ', sizeof options.label_prefix);
  const std::vector<std::string> again = run(m);
  ASSERT_FALSE(again.empty());
  // rfind with position 0 is a prefix test: it returns 0 only if the line starts with the
  // asterisks.
  EXPECT_NE(again[0].rfind("***", 0), 0U) << again[0];
  EXPECT_FALSE(contains(again, "** QOR Scoring Code for PROC KORVEL;"));
}

TEST_F(CodeProgram, ByGuardComparesEveryByVariable) {
  CodeModel m;
  poisson(m);
  std::vector<VariableDescriptor> by(2);
  by[0].name = "grp";
  by[0].name_length = 3;
  by[0].type = kVarCharacter;
  by[0].length = 3;
  by[0].formatted_length = 3;
  by[1].name = "dose";
  by[1].name_length = 4;
  by[1].type = kVarNumeric;
  by[1].length = 8;
  by[1].formatted_length = 4;
  std::vector<VariableDescriptor*> vars = {&by[0], &by[1]};
  // Each BY variable has two entries, the raw length and then the formatted one, and the offsets
  // are paired the same way. The formatted text of variable i is thus at offsets[2 * i + 1]: 8 for
  // grp and 24 for dose.
  std::vector<int32_t> lengths = {3, 3, 8, 4};
  std::vector<int32_t> offsets = {0, 8, 16, 24};
  std::string buffer(32, ' ');
  buffer.replace(8, 3, "A  ");
  // The leading blank is deliberate. The generated code compares left(trim(put(...))), so the
  // literal must lose its blanks too: " 0.5" has to become '0.5', or the guard would not match its
  // own group.
  buffer.replace(24, 4, " 0.5");
  work.by_count = 2;
  work.by_vars = vars.data();
  work.by_lengths = lengths.data();
  work.by_offsets = offsets.data();
  work.by_buffer = buffer.data();
  const std::vector<std::string> lines = run(m);
  expect_balanced(lines);
  ASSERT_GE(lines.size(), 5U);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{
                "drop _byvar0; length _byvar0 $ 3;", "_byvar0=left(trim(put(grp, $3.)));",
                "drop _byvar1; length _byvar1 $ 4;", "_byvar1=left(trim(put(dose, BEST4.)));",
                "if _byvar0 = 'A'  and _byvar1 = '0.5'  then do;"}));
  EXPECT_EQ(lines.back(), "end;");
  // Everything between is indented.
  EXPECT_EQ(lines[5].rfind("   ", 0), 0U) << lines[5];
}

// The offset belongs to no effect, so a missing check built from the effects' inputs alone would
// overlook it. It also takes the place of the 0 that _LP0 otherwise starts from.
TEST_F(CodeProgram, OffsetAloneIsCheckedForMissingValues) {
  CodeModel m;
  m.set_response(-1, "count", true);
  m.ctx.distribution = 2;
  m.ctx.link = 4;
  m.ctx.caller = &caller;
  m.add_effect("Intercept", {}, {}, {}, {});
  params = {0.5};
  m.analysis.parameters = params.data();
  VariableDescriptor d{};
  d.name = "logt";
  d.name_length = 4;
  d.type = kVarNumeric;
  ModelVariable offset{};
  offset.descriptor = &d;
  m.design.offset_var = &offset;
  const std::vector<std::string> lines = run(m);
  expect_balanced(lines);
  EXPECT_TRUE(contains(lines, "if nmiss(logt) then do;"));
  EXPECT_TRUE(contains(lines, "_LP0 = logt;"));
}

TEST_F(CodeProgram, BridgeRefusalsAndFailures) {
  // An input the bridge refuses: 505/921 for each, then 11.
  CodeModel m;
  poisson(m, "_x");
  EXPECT_EQ(code_write_program(&m.ctx, &work), 11);
  const auto refused = message_args(kMessageGroupEngine, 921);
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_EQ(refused[0], std::vector<std::string>{"_x"});
  take_lines();
  // A bridge that cannot be loaded, found or started: the log line, 11.
  for (auto* sw : {&qor::scoring_host().fail_module_load, &qor::scoring_host().fail_entry_lookup,
                   &qor::scoring_host().fail_entry_call}) {
    // One failure at a time: a switch left on from the pass before could stop the start before it
    // reaches the step under test.
    qor::scoring_host().reset_switches();
    *sw = true;
    CodeModel n;
    poisson(n);
    // The options outlive the pass, so the pointer is cleared to make each pass begin without a
    // bridge.
    options.bridge = nullptr;
    EXPECT_EQ(code_write_program(&n.ctx, &work), 11);
    take_lines();
  }
  // One log line per switch makes 3; the refused input above must not add a fourth.
  size_t lines = 0;
  for (const std::string& l : log().lines()) {
    if (l.find("Could not load dravenul bridge.") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 3U);
}

TEST_F(CodeProgram, AveragesOfATwoLevelResponse) {
  CodeModel m;
  m.set_response(-1, "y", true);
  m.ctx.distribution = 3;
  m.ctx.link = 2;
  m.ctx.caller = &caller;
  const int32_t x = m.add_continuous("x");
  m.add_effect("Intercept", {}, {}, {}, {});
  m.add_effect("x", {x}, {}, {}, {});
  params = {0.5, -1.0};
  m.analysis.parameters = params.data();
  options.averages = 1;
  // Without the response means: 505/923 and nothing written.
  EXPECT_EQ(code_write_program(&m.ctx, &work), 1012);
  EXPECT_EQ(message_args(kMessageGroupEngine, 923).size(), 1U);
  EXPECT_TRUE(take_lines().empty());
  std::vector<uint8_t> available(17, 1);
  double mean = 0.25;
  m.analysis.available = available.data();
  m.analysis.ymean = &mean;
  const std::vector<std::string> lines = run(m);
  expect_balanced(lines);
  EXPECT_TRUE(contains(lines, "   substr(_WARN_,1,1) = 'M';"));
  std::vector<std::string> averages;
  // Collects from the heading to the first "end;" without indentation. An inner block's end is
  // indented and does not stop the loop. The second average expected is the complement of the
  // first, 1 - 0.25 = 0.75.
  for (const std::string& l : lines) {
    if (l.rfind("*** If missing", 0) == 0 || !averages.empty()) averages.push_back(l);
    if (!averages.empty() && l == "end;") break;
  }
  EXPECT_EQ(averages, (std::vector<std::string>{
                          "*** If missing or invalid inputs, use averages;",
                          "if _PQT_IMPUTE > 0 then do;", "   _P0 = " + num("0.25") + ";",
                          "   _P1 = " + num("0.75") + ";", "   goto SKIP_000;", "end;"}));
  // The averages block jumps to this label, so the label must be in the program for that goto to
  // have a target.
  EXPECT_TRUE(contains(lines, "SKIP_000:"));
}

TEST_F(CodeProgram, EmptyCellsOfAnIndicatorCodedInteraction) {
  CodeModel m;
  m.set_response(-1, "count", true);
  m.ctx.distribution = 2;
  m.ctx.link = 4;
  m.ctx.caller = &caller;
  const int32_t a = m.add_class("a", {"1", "2"}, 1, kParamEffect, 1);
  const int32_t b = m.add_class("b", {"p", "q", "r"}, 1, kParamEffect, 2);
  m.add_effect("Intercept", {}, {}, {}, {});
  // Four of the 2 * 3 combinations occur. Their codes are 0 * 3 + 0 = 0, 0 * 3 + 2 = 2, 1 * 3 + 1
  // = 4 and 1 * 3 + 2 = 5. Codes 1 (a = 1, b = q) and 3 (a = 2, b = p) are the empty cells.
  m.add_effect("a*b", {}, {a, b}, {}, {{0, 0}, {0, 2}, {1, 1}, {1, 2}});
  params = {0.5, 1.0, 2.0, 3.0, 4.0};
  m.analysis.parameters = params.data();
  const std::vector<std::string> lines = run(m);
  expect_balanced(lines);
  ASSERT_NE(options.empty_cells, nullptr);
  EXPECT_TRUE(contains(lines, "drop _foo __0 __1;"));
  std::vector<std::string> cells;
  bool in = false;
  // The heading of the next section ends the slice and is left out, so the blank line before it is
  // part of the expectation.
  for (const std::string& l : lines) {
    if (l.rfind("*** Empty Cells", 0) == 0) in = true;
    if (in && l.rfind("*** Compute", 0) == 0) break;
    if (in) cells.push_back(l);
  }
  // The effect's name as the other comments write names (a name literal
  // here); level-combination codes: a's index times 3 plus b's.
  EXPECT_EQ(cells, (std::vector<std::string>{
                       "*** Empty Cells for 'a*b'n;", "if not (__0 = . or __1 = .) then do;",
                       "   _foo = __0;", "   _foo = _foo * 3 + __1;",
                       "   if not (_foo in (0,2,4,5)) then do;", "      _PQT_BAD=1;",
                       "      goto SKIP_000;", "   end;", "end;", ""}));
}

// The registry: a destination stays its statement's; another statement is
// refused, with 505/913 only while the first CODE statement runs the first
// time; the log is shared; the notes at the end name every file and entry.
TEST_F(CodeProgram, DestinationRegistryAndReport) {
  CodeModel m;
  m.ctx.caller = &caller;
  m.ctx.named_pool = host_interface()->default_pool;
  StatementNode first{};
  StatementNode second{};
  options.destination_kind = 3;  // a quoted path
  // The node identifies the owning statement. For a file the results are 1 for a new destination,
  // 0 for the same owner again and -1 for another statement.
  work.node = &first;
  m.ctx.code_statement_count = 1;
  const std::string path = "/tmp/out.txt";
  EXPECT_EQ(code_register_destination(&m.ctx, &work, path.data(), 12, 0), 1);
  EXPECT_EQ(code_register_destination(&m.ctx, &work, path.data(), 12, 0), 0);
  // The status marked here selects the final note: 0 leads to 914 for the path, while the 11 given
  // to the catalog entry leads to 917.
  code_mark_destination(&m.ctx, &work, 0);
  work.node = &second;
  EXPECT_EQ(code_register_destination(&m.ctx, &work, path.data(), 12, 0), -1);
  EXPECT_EQ(message_args(kMessageGroupEngine, 913),
            (std::vector<std::vector<std::string>>{{"file"}}));
  // The second refusal still returns -1; only its message is withheld, so the count stays at 1.
  m.ctx.code_statement_count = 2;
  EXPECT_EQ(code_register_destination(&m.ctx, &work, path.data(), 12, 0), -1);
  EXPECT_EQ(message_args(kMessageGroupEngine, 913).size(), 1U);
  // A catalog entry of the second statement, not written.
  options.destination_kind = 0;
  options.catalog_given = 1;
  const std::string entry = "WORK.QORCODE.MINE.SOURCE";
  EXPECT_EQ(code_register_destination(&m.ctx, &work, entry.data(), 24, 0), 1);
  code_mark_destination(&m.ctx, &work, 11);
  // The log: shared by statements of the same ordinal.
  AnalysisState as{};
  m.ctx.analysis = &as;
  as.stmt_count[kStmtCountIndex[kKindCode]] = 2;
  // A null name with a last argument of 1 registers the log. Both statements get 1, where a file
  // would have given the other one -1.
  EXPECT_EQ(code_register_destination(&m.ctx, &work, nullptr, 0, 1), 1);
  work.node = &first;
  EXPECT_EQ(code_register_destination(&m.ctx, &work, nullptr, 0, 1), 1);

  // The report needs a CODE statement of the step with FILE= or CATALOG=;
  // without one, nothing.
  HostTask* task = host_current_task();
  ASSERT_NE(task, nullptr);
  ASSERT_NE(task->statements, nullptr);
  // The list belongs to the current task. It is put back at the end because it will point to the
  // local node code, which is gone after this test.
  StatementNode* saved_first = task->statements->first;
  task->statements->first = nullptr;
  // The name is now in lower case while the notes expect KORVEL, so the report has to convert it.
  std::memcpy(caller.procedure_name, "korvel", 6);
  code_report_destinations(&m.ctx);
  EXPECT_TRUE(message_args(kMessageGroupEngine, 914).empty());
  std::vector<StatementOptionSlot> slots(18);
  slots[11].present = 1;
  slots[11].kind = kSlotText;
  StatementNode code{};
  std::memcpy(code.keyword, "CODE", 4);
  code.options = slots.data();
  code.slot_count = 18;
  task->statements->first = &code;
  code_report_destinations(&m.ctx);
  // The note that code was written to a file waits for the end of the step,
  // which puts the file in place.
  EXPECT_TRUE(message_args(kMessageGroupEngine, 914).empty());
  session().finish_held(true, false);
  EXPECT_EQ(message_args(kMessageGroupEngine, 914),
            (std::vector<std::vector<std::string>>{{"KORVEL", path}}));
  EXPECT_TRUE(message_args(kMessageGroupEngine, 915).empty());
  EXPECT_EQ(message_args(kMessageGroupEngine, 917),
            (std::vector<std::vector<std::string>>{{"KORVEL", entry}}));
  EXPECT_TRUE(message_args(kMessageGroupEngine, 918).empty());
  // Taken by reference so that the context's own pointers become null and the next report finds no
  // destination. The trees are destroyed through their ops before the extension is unloaded below.
  for (AvlTree*& t : m.ctx.code_destinations) {
    if (t != nullptr) t->ops->destroy(t);
    t = nullptr;
  }
  // No destination registered at all: 505/918.
  code_report_destinations(&m.ctx);
  EXPECT_EQ(message_args(kMessageGroupEngine, 918),
            (std::vector<std::vector<std::string>>{{"KORVEL"}}));
  task->statements->first = saved_first;
  m.ctx.avl_extension->ops->unload(m.ctx.avl_extension);
  m.ctx.avl_extension = nullptr;
}

}  // namespace
}  // namespace kelvorin_test
