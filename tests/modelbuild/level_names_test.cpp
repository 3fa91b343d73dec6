// Generated names and labels: name-safe level texts under VALIDVARNAME, the
// prefix rule, the 256-character label sharing, and effect names from their
// members.
#include <cstring>
#include <string>
#include <vector>

#include "host/services.h"
#include "modelbuild/level_names.h"
#include "qorhost/output/output_services.h"
#include "tests/support/host_fixture.h"

namespace {

// Reads a fixed-width field that has no terminator: exactly width characters are taken, then only
// trailing blanks go. Leading blanks stay, so tests can see them, and a zero byte would also stay
// and make a comparison fail.
std::string field(const char* text, int32_t width) {
  std::string s(text, static_cast<size_t>(width));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
// Writes a blank-padded field with no terminator; a text longer than width is cut at width, so the
// caller's buffer must hold at least width characters.
void put(char* f, int32_t width, const std::string& s) {
  std::memset(f, ' ', static_cast<size_t>(width));
  std::memcpy(f, s.data(), std::min(s.size(), static_cast<size_t>(width)));
}

// Builds by hand the linked records that the naming and dump routines read. Records come from the
// session's task pool, while their level nodes belong to the fixture and are only linked in, so
// both stay valid for the length of a test.
class LevelNames : public kelvorin_test::HostFixture {
 protected:
  void valid_var_name(const std::string& value) {
    qor::Session::OptionValue v;
    v.type = kOptionTypeText;
    v.text = value;
    session().set_option_value("VALIDVARNAME", v);
  }
  // Sets only name and label; the other fields keep what alloc_level_info gives them, such as the
  // prefix lengths of -1 that the dump test expects.
  LevelInfoRecord* record(const std::string& name, const std::string& label = "") {
    LevelInfoRecord* r = alloc_level_info(1, &session().task_pool()->header);
    put(r->name, 32, name);
    put(r->label, 256, label);
    return r;
  }
  // Appends a level, so the list keeps the order of the calls. An empty label argument means the
  // level text serves as label too.
  LevelNode* level(LevelInfoRecord* owner, const std::string& text, const std::string& label = "") {
    nodes_.push_back(std::make_unique<LevelNode>());
    LevelNode* n = nodes_.back().get();
    // Zeroing comes first because the text fields must then be filled with blanks, not zero bytes;
    // it also leaves next null, which ends the list.
    std::memset(n, 0, sizeof *n);
    put(n->cls, 32, text);
    put(n->label, 256, label.empty() ? text : label);
    put(n->coding_class, 32, "");
    put(n->coding_label, 256, "");
    put(n->generated, 32, "");
    n->owner = owner;
    // Walks the links rather than the nodes, so the first level, stored in owner->levels itself,
    // needs no special case.
    LevelNode** tail = &owner->levels;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = n;
    return n;
  }
  // Held by pointer so that a node keeps its address when the vector grows; owner lists and member
  // arrays point at the nodes.
  std::vector<std::unique_ptr<LevelNode>> nodes_;
};

TEST_F(LevelNames, LevelTextsBecomeNamePartsUnlessValidVarNameIsAny) {
  struct Case {
    const char* text;
    const char* v7;
  };
  // Under V7 a point becomes D, a minus N and a plus P, while letters and digits stay: "1E+5"
  // gives "1EP5". Leading blanks are dropped, so "  3.25" gives "3D25".
  const Case cases[] = {{"1.5", "1D5"}, {"-2", "N2"},       {"1E+5", "1EP5"}, {"E5", "E5"},
                        {"12a", "12a"}, {"  3.25", "3D25"}, {"+.", "PD"}};
  for (const Case& c : cases) {
    char f[32];
    valid_var_name("V7");
    put(f, 32, c.text);
    make_text_name_safe(f, 32);
    EXPECT_EQ(field(f, 32), c.v7) << c.text;
    // Lower case here and upper case in the next test: the option value must work in either.
    valid_var_name("any");
    put(f, 32, c.text);
    make_text_name_safe(f, 32);
    std::string left = c.text;
    // Even under ANY the text is left-justified, so "  3.25" is expected as "3.25" with its point
    // kept.
    left.erase(0, left.find_first_not_of(' '));
    EXPECT_EQ(field(f, 32), left) << c.text;
  }
}

TEST_F(LevelNames, GeneratedNamesTakeTheVariablePrefixAndAValidLevelPart) {
  valid_var_name("V7");
  LevelInfoRecord* t = record("Treatment");
  level(t, "A");
  level(t, "1.5");
  LevelInfoRecord* u = record("Treatment");
  // Cuts the variable part to three characters, "Tre"; the record t keeps its default of -1, which
  // uses all nine letters of "Treatment".
  u->cprefix = 3;
  level(u, "1.5");
  level(u, "a b");
  make_valid_names(t, 1);
  make_valid_names(u, 1);
  EXPECT_EQ(level_name_prefix_length(*t, 32), 9);
  EXPECT_EQ(field(t->levels->generated, 32), "TreatmentA");
  EXPECT_EQ(field(t->levels->next->generated, 32), "Treatment1D5");
  EXPECT_EQ(field(u->levels->generated, 32), "Tre1D5");
  // The blank inside "a b" becomes an underscore, giving "Tre" + "a_b".
  EXPECT_EQ(field(u->levels->next->generated, 32), "Trea_b");
  // Under ANY the level part is kept as it is.
  valid_var_name("ANY");
  LevelInfoRecord* w = record("Dose");
  w->cprefix = 4;
  level(w, "1.5");
  make_valid_names(w, 1);
  EXPECT_EQ(field(w->levels->generated, 32), "Dose1.5");
}

TEST_F(LevelNames, LabelsJoinAndShareTheir256Characters) {
  char out[256];
  char var[256];
  char text[256];
  struct Case {
    int32_t v, t, lprefix;
    int32_t expect_v, expect_t;
  };
  // One blank joins the parts, leaving 255 characters to share. Two long parts split as 128 + 1 +
  // 127; a part that fits its share stays whole and the other takes the rest, as in 100 + 1 + 155.
  // An lprefix of 5 first cuts the variable label to 5, and an empty variable label brings no
  // separator.
  const Case cases[] = {{200, 200, -1, 128, 127}, {10, 20, -1, 10, 20}, {100, 250, -1, 100, 155},
                        {250, 100, -1, 155, 100}, {40, 20, 5, 5, 20},   {0, 30, -1, 0, 30}};
  for (const Case& c : cases) {
    put(var, 256, std::string(static_cast<size_t>(c.v), 'v'));
    put(text, 256, std::string(static_cast<size_t>(c.t), 't'));
    // A null separator of length 0 stands for the single blank expected below.
    join_labels(var, c.lprefix, nullptr, 0, text, out);
    const std::string s = field(out, 256);
    const std::string want = std::string(static_cast<size_t>(c.expect_v), 'v') +
                             (c.expect_v > 0 ? " " : "") +
                             std::string(static_cast<size_t>(c.expect_t), 't');
    EXPECT_EQ(s, want) << c.v << " + " << c.t;
  }
  // Numeric level labels lose their common leading blanks.
  LevelInfoRecord* r = record("x", "Dose");
  // Both labels share one leading blank, so "  1" becomes " 1" and " 10" becomes "10". After the
  // joining blank the numbers still line up on the right.
  r->numeric = 1;
  level(r, "1", "  1");
  level(r, "10", " 10");
  make_valid_names(r, 1);
  EXPECT_EQ(field(r->levels->label, 256), "Dose  1");
  EXPECT_EQ(field(r->levels->next->label, 256), "Dose 10");
}

TEST_F(LevelNames, EffectNamesFromClassificationAndContinuousMembers) {
  valid_var_name("V7");
  LevelInfoRecord* a = record("A");
  LevelInfoRecord* b = record("B");
  LevelNode* a1 = level(a, "1", "a one");
  LevelNode* b2 = level(b, "2", "b two");
  // Effect names are built from the generated names, which are set directly because
  // make_valid_names is not run in this test.
  put(a1->generated, 32, "A1");
  put(b2->generated, 32, "B2");
  ContinuousNameRecord x{};
  put(x.name, 32, "x");
  put(x.label, 256, "");
  LevelNode* members[] = {a1, b2};
  ContinuousNameRecord* cont[] = {&x};
  ColumnNameRecord rec{};
  rec.class_members = members;
  rec.class_count = 2;
  build_effect_names(&rec, 1);
  EXPECT_EQ(field(rec.name, 32), "A1B2");
  EXPECT_EQ(field(rec.label, 256), "a one * b two");
  // A continuous member: its name stands for its blank label beside
  // classification members; continuous first reverses the parts.
  rec.cont_members = cont;
  rec.cont_count = 1;
  rec.continuous_first = 1;
  // Runs on the same record again, so the earlier name and label must be replaced, not extended.
  build_effect_names(&rec, 1);
  EXPECT_EQ(field(rec.name, 32), "xA1B2");
  EXPECT_EQ(field(rec.label, 256), "x * a one * b two");
  // A lone continuous member with a blank label keeps an empty label.
  ColumnNameRecord lone{};
  lone.cont_members = cont;
  lone.cont_count = 1;
  build_effect_names(&lone, 1);
  EXPECT_EQ(field(lone.name, 32), "x");
  EXPECT_EQ(field(lone.label, 256), "");
}

TEST_F(LevelNames, TextRoutines) {
  char target[16];
  // Blanks inside a part go as well as leading ones: "a b" gives "ab" and "  c" gives "c".
  join_nonblank(target, "a b", "  c", 16, 3, 3);
  EXPECT_EQ(field(target, 16), "abc");
  char name[32];
  // The text ends at its zero byte, so "rest" must not appear, and the remainder of the name must
  // be blanks.
  left_justify_name("   name\0rest", name);
  EXPECT_EQ(field(name, 32), "name");
  char first[16];
  put(first, 16, "left");
  append_with_separator(first, 16, "right", 5, "__", 2);
  EXPECT_EQ(field(first, 16), "left__right");
  put(first, 16, "");
  // With a blank target neither the separator nor the text is added.
  append_with_separator(first, 16, "right", 5, "__", 2);
  EXPECT_EQ(field(first, 16), "");
  ColumnNameRecord recs[1]{};
  put(recs[0].name, 32, "Dose");
  names_put_text(recs, 1, 8, "_X", 2, 0);
  EXPECT_EQ(field(recs[0].name, 32), "Dose_X");
}

TEST_F(LevelNames, LevelInfoDumpWritesEveryFieldAndEveryLevelToTheLog) {
  LevelInfoRecord* r = record("Dose", "Dose given");
  r->nfl = 3;
  r->nflen = 4;
  r->sepnv = ": ";
  r->sepnv_length = 2;
  r->order = 'F';
  r->varnum = 7;
  r->nclasses = 2;
  r->classnum = 1;
  r->index = 5;
  r->numeric = 1;
  r->reflevfound = 1;
  LevelNode* low = level(r, "0.5", "half");
  level(r, "1");
  low->freq = 2.5;
  low->addflag = 1;
  // Remembers where the log stands so that only lines written by the dump are compared.
  const size_t before = log().lines().size();
  EXPECT_EQ(dump_level_info(r, 1), 0);
  std::vector<std::string> got(log().lines().begin() + static_cast<std::ptrdiff_t>(before),
                               log().lines().end());
  const std::string dashes(51, '-');
  // The name is printed over its full 32 characters, 4 for "Dose" and 28 blanks, whereas labels
  // are printed trimmed.
  const std::string pad28(28, ' ');
  const std::vector<std::string> head = {
      dashes,
      "name     = Dose" + pad28 + ".",
      "reflev   = .",
      "label    = Dose given.",
      "nfl      = 3.",
      "nflen    = 4.",
      "cprefix  = -1.",
      "lprefix  = -1.",
      "sepnv    = : .",
      "order    = F.",
      "varnum   = 7.",
      "nclasses = 2.",
      "classnum = 1.",
      "index    = 5.",
      "numeric  = 1.",
      "reflevfound= 1.",
      "firstinfun= 0.",
      "orthcoding= 0.",
      dashes,
      "  class    = 0.5" + std::string(29, ' ') + ".",
      "  label    = half.",
      "  freq     = 2.5.",
      "   addflag = 1.",
  };
  // The 8 further lines are the first level's next pointer and its dashes, then six for the second
  // level. The assertion must stop the test on a mismatch, since the lines are indexed below.
  ASSERT_EQ(got.size(), head.size() + 8);
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(got[i], head[i]) << i;
  // The first level points at the second, which ends the list.
  EXPECT_NE(got[head.size()], "  next     = (nil).");
  EXPECT_EQ(got[head.size() + 1], dashes);
  EXPECT_EQ(got[head.size() + 2], "  class    = 1" + std::string(31, ' ') + ".");
  EXPECT_EQ(got[head.size() + 3], "  label    = 1.");
  EXPECT_EQ(got[head.size() + 4], "  freq     = 0.");
  EXPECT_EQ(got[head.size() + 6], "  next     = (nil).");
  EXPECT_EQ(got[head.size() + 7], dashes);

  // A reference level is shown over the whole name width.
  put(r->reflev, 32, "1");
  dump_level_info(r, 1);
  // The second dump starts at before + got.size(), and reflev is its third line, hence the 2.
  EXPECT_EQ(log().lines()[before + got.size() + 2], "reflev   = 1" + std::string(31, ' ') + ".");
}

TEST_F(LevelNames, GeneratedNamesDumpShowsMembersLevelsAndSeparators) {
  LevelInfoRecord* a = record("A");
  LevelInfoRecord* b = record("Block");
  LevelNode* a1 = level(a, "a1");
  LevelNode* b2 = level(b, "2");
  LevelNode* members[2] = {a1, b2};
  ContinuousNameRecord x{};
  put(x.name, 32, "x");
  put(x.label, 256, "");
  ContinuousNameRecord z{};
  put(z.name, 32, "zed");
  put(z.label, 256, "");
  ContinuousNameRecord* cont[2] = {&x, &z};
  ColumnNameRecord recs[2]{};
  put(recs[0].name, 32, "Aa1Block2");
  recs[0].class_members = members;
  recs[0].class_count = 2;
  // Set on the first record only; the second prints 0 for it. The third number in the parentheses
  // is the member count, and each number is padded to five characters.
  recs[0].function_number = 3;
  recs[0].effect_number = 12;
  recs[0].sepint = " by ";
  // The length counts both outer blanks of " by ", so the dump shows one before the closing
  // period.
  recs[0].sepint_length = 4;
  put(recs[1].name, 32, "xzed");
  recs[1].cont_members = cont;
  recs[1].cont_count = 2;
  recs[1].effect_number = 4;

  const size_t before = log().lines().size();
  EXPECT_EQ(dump_generated_names(recs, 2), 0);
  std::vector<std::string> got(log().lines().begin() + static_cast<std::ptrdiff_t>(before),
                               log().lines().end());
  const std::string dashes(51, '-');
  const std::vector<std::string> want = {
      dashes,
      "Name (func num,effect num,nways) -> vars -> levels",
      dashes,
      "CLASS: Aa1Block2 (3    ,12   ,2    ) -> A Block -> a1 2",
      "sepint   =  by .",
      "QUANT: xzed (0    ,4    ,2    ) -> x zed",
      "sepint   = .",
      dashes,
  };
  EXPECT_EQ(got, want);
  // Nothing is left pending on the print file: the log was selected and given back.
  EXPECT_TRUE(qor::take_print_file_lines().empty());

  // One record: no heading and no closing line.
  const size_t one = log().lines().size();
  dump_generated_names(recs, 1);
  // A single record gives just its own line and its sepint line.
  ASSERT_EQ(log().lines().size(), one + 2);
  EXPECT_EQ(log().lines()[one], want[3]);
}

}  // namespace
