// The engine's item-store routines on the real host store: the output store's
// root members, the member tree, BY-group sections written and read back,
// the BY line as a title line, handle refusals and member selection, the
// Model instance retry, and the item-set and BY-group methods.
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "engine/fit/thread_work.h"
#include "engine/methods.h"
#include "engine/output/item_set.h"
#include "host/binding.h"
#include "host/services.h"
#include "host/statements.h"
#include "qorhost/data/data_host.h"
#include "qorhost/host_objects.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/step.h"
#include "qorhost/store/item_store_host.h"
#include "store/by_groups.h"
#include "store/item_store_handle.h"
#include "store/var_info.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

// A data set of three BY groups: g descending (3, 2, 1), a character BY
// variable s, and a value x.
constexpr const char* kClassCsv =
    "g,s,x\n"
    "3,c,1\n"
    "3,c,2\n"
    "2,b,3\n"
    "1,a,4\n"
    "1,a,5\n";

// Each test gets its own directory, assigned as library SLIB and holding class.csv, and an engine
// context already started. The usual path is set_options, then open_class if a data set is needed,
// then the store routine under test, then a close and a second look at the store by name, so that
// the check is on what was written and not on the handle's memory.
class StoreTest : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The process id and the test name together keep test processes that run side by side out of
    // each other's directory. Removing the directory before making it clears what an aborted run
    // with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("kvstore-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(qor::assign_library(session(), "slib", dir_.string()), "");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the data is complete before a test opens SLIB.CLASS.
    std::ofstream(dir_ / "class.csv") << kClassCsv;
    ctx_ = start_engine();
  }
  void TearDown() override {
    // The reverse of SetUp: the host goes first, while the directory behind its library still
    // exists, and the files after it.
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }

  // Sets the procedure statement's options from text, as the host parser
  // makes them, on the current task.
  void set_options(const std::string& text) {
    auto out = qor::parser::parse_procedure_options("korvel", text, 1, [this](size_t n) {
      return session().task_pool()->allocate(static_cast<int64_t>(n), kAllocZeroed);
    });
    ASSERT_FALSE(out.failed) << out.error.token << " " << out.error.expected;
    host_main_task()->procedure_options = out.first;
    // Kept besides the task's own pointer so that open_class can find the DATA option and a test
    // can alter a parsed entry. A failed parse returns before this line and leaves the options of
    // the previous call in place.
    options_ = out.first;
  }

  // Opens SLIB.CLASS with the BY variables given, and puts it in the DATA=
  // option's entry 1.
  HostDataSet* open_class(const std::vector<std::string>& by) {
    // Call this after set_options, since it walks the list that one parsed; with no DATA option in
    // the list the data set is opened but put nowhere. An empty list of names leaves the data set
    // without BY variables.
    HostDataSet* ds = nullptr;
    EXPECT_EQ(wqDataSetOpen(&ds, "SLIB", 4, "CLASS", 5, 0), 0);
    auto* object = reinterpret_cast<qor::DataSetObject*>(ds);
    if (!by.empty()) qor::set_by_variables(object, by);
    for (StatementOption* o = options_; o != nullptr; o = o->next) {
      // The blank is part of the comparison, so an option whose longer name merely begins with
      // DATA does not match.
      if (std::memcmp(o->name, "DATA ", 5) == 0) o->values->entry[1].data_set = ds;
    }
    return ds;
  }

  // Reads the "*b" or "*c" text of an item.
  static std::string read_text(void* item) {
    int32_t n = -1;
    if (wqItemStoreRead(item, "i", &n) != 0 || n < 0) return "<none>";
    std::string s(static_cast<size_t>(n), '\0');
    if (n > 0 && wqItemStoreRead(item, "*b", n, s.data()) != 0) return "<bad>";
    return s;
  }

  // The member tree below a handle: one line per entry, indented by depth,
  // items with their records' signatures.
  static void list_tree(void* dir, int depth, std::string* out) {
    StoreDirEntry e;
    while (wqItemStoreListNext(dir, &e) == 0) {
      out->append(static_cast<size_t>(depth) * 2, ' ');
      out->append(e.name, e.name_length);
      // Instance 1 is printed without a number, so a brackets suffix in a tree shows that a second
      // entry of the same name was made.
      if (e.instance != 1) out->append("[" + std::to_string(e.instance) + "]");
      void* h = nullptr;
      int32_t inst = e.instance;
      if (wqItemStoreOpen(dir, &h, e.name, e.name_length, &inst, e.kind, kStoreAccessRead,
                          nullptr) != 0) {
        // An entry that cannot be opened stays in the listing with a mark, so it shows up in the
        // comparison instead of silently shortening the tree.
        out->append(" <unopened>\n");
        continue;
      }
      if (e.kind == kStoreKindDirectory) {
        out->append("/\n");
        list_tree(h, depth + 1, out);
      } else {
        out->append("\n");
      }
      wqItemStoreClose(h, 0);
    }
  }

  std::string tree(const std::string& name) {
    void* root = nullptr;
    // A store without members also gives an empty string, so this expectation is what tells a
    // failed open from an empty store.
    EXPECT_EQ(wqItemStoreOpen(nullptr, &root, name.data(), static_cast<int32_t>(name.size()),
                              nullptr, kStoreKindRoot, kStoreAccessRead, nullptr),
              0);
    std::string out;
    if (root != nullptr) list_tree(root, 0, &out);
    wqItemStoreClose(root, kStoreCloseKeep);
    return out;
  }

  // A handle for reading a stored model, laid out as a reading procedure
  // makes one.
  ItemStoreHandle* input_handle(const std::string& name, int32_t by_var_count) {
    // The zeroed memory matters: it leaves the root and directory pointers null and quiet at 0,
    // and it ends the name, which is copied without a terminator. The handle comes from the
    // current task pool, so a test that starts a new step makes its handle after that.
    auto* h = static_cast<ItemStoreHandle*>(session().task_pool()->allocate(
        static_cast<int64_t>(sizeof(ItemStoreHandle)), kAllocZeroed));
    std::memcpy(h->full_name, name.data(), name.size());
    h->name_length = static_cast<int32_t>(name.size());
    h->scratch = static_cast<char*>(session().task_pool()->allocate(1024, kAllocZeroed));
    h->scratch_size = 1024;
    h->by_var_count = by_var_count;
    h->model_instance = 1;
    return h;
  }

  // Started by SetUp. A test that ends the step must replace it with a context started in the new
  // one.
  EngineContext* ctx_ = nullptr;
  // Null until set_options has run; the records belong to the task pool.
  StatementOption* options_ = nullptr;
  fs::path dir_;
};

TEST_F(StoreTest, TheOutputStoreIsMadeWithItsRootMembers) {
  set_options("data=slib.class store=slib.model(label='A stored model')");
  // DESCENDING is a keyword for the name after it and not a variable itself. That is why the
  // handle counts one BY variable below, and why its number is -1: g is column 1, and the sign
  // carries the descending order.
  open_class({"DESCENDING", "g"});
  // The first word of this text is where "PROC KVL" in CreatedBy comes from: it is put in upper
  // case behind PROC. The option text was parsed for another name, korvel, so the two sources
  // cannot be confused.
  const char* text = " kvl data=slib.class store=slib.model;";
  SourceLine second{"  run;", 6, nullptr};
  SourceLine first{text, static_cast<int32_t>(std::strlen(text)), &second};
  // The context keeps a pointer to these local records, so they have to outlive the call that
  // makes the store.
  SourceLines source{2, &first};
  ctx_->created_by_source = &source;

  ASSERT_EQ(store_open_output(ctx_, 1, nullptr), 0);
  ItemStoreHandle* h = ctx_->model->out_store;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(h->full_name, h->name_length), "SLIB.MODEL");
  EXPECT_EQ(h->by_var_count, 1);
  EXPECT_EQ(h->by_var_numbers[0], -1);
  // No BY group has been entered yet.
  EXPECT_EQ(h->by_number, -1);
  ASSERT_EQ(store_close(h, kStoreKeep), 0);

  void* root = nullptr;
  ASSERT_EQ(wqItemStoreOpen(nullptr, &root, "SLIB.MODEL", 10, nullptr, kStoreKindRoot,
                            kStoreAccessRead, nullptr),
            0);
  auto text_of = [&](const char* name) {
    void* item = nullptr;
    if (wqItemStoreOpen(root, &item, name, static_cast<int32_t>(std::strlen(name)), nullptr,
                        kStoreKindItem, kStoreAccessRead, nullptr) != 0) {
      return std::string("<absent>");
    }
    std::string s = read_text(item);
    wqItemStoreClose(item, 0);
    return s;
  };
  EXPECT_EQ(text_of("CreatedBy"), "PROC KVL");
  EXPECT_EQ(text_of("SourceLabel"), "A stored model");
  // The blank at the end is part of the stored text, and the comparison is exact.
  EXPECT_EQ(text_of("CreatedDS"), "SLIB.CLASS ");

  void* program = nullptr;
  ASSERT_EQ(wqItemStoreOpen(root, &program, "Program", 7, nullptr, kStoreKindItem, kStoreAccessRead,
                            nullptr),
            0);
  // The item is read in the order it was written: number of lines, longest length, then one
  // counted text per line. The longest is the larger of 38 and 6 here, so it equals the first
  // line's length.
  int32_t count = 0;
  int32_t longest = 0;
  ASSERT_EQ(wqItemStoreRead(program, "i", &count), 0);
  ASSERT_EQ(wqItemStoreRead(program, "i", &longest), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(longest, first.length);
  EXPECT_EQ(read_text(program), first.text);
  EXPECT_EQ(read_text(program), "  run;");
  wqItemStoreClose(program, 0);

  void* g = nullptr;
  void* byvars = nullptr;
  ASSERT_EQ(wqItemStoreOpen(root, &byvars, "ByVars", 6, nullptr, kStoreKindDirectory,
                            kStoreAccessRead, nullptr),
            0);
  ASSERT_EQ(
      wqItemStoreOpen(byvars, &g, "g", 1, nullptr, kStoreKindDirectory, kStoreAccessRead, nullptr),
      0);
  void* item = nullptr;
  ASSERT_EQ(
      wqItemStoreOpen(g, &item, "Position", 8, nullptr, kStoreKindItem, kStoreAccessRead, nullptr),
      0);
  int32_t position = -1;
  ASSERT_EQ(wqItemStoreRead(item, "i", &position), 0);
  // Positions count from 0 over the BY variables alone; DESCENDING takes none.
  EXPECT_EQ(position, 0);
  wqItemStoreClose(item, 0);
  ASSERT_EQ(
      wqItemStoreOpen(g, &item, "VarInfo", 7, nullptr, kStoreKindItem, kStoreAccessRead, nullptr),
      0);
  int32_t n = 0;
  VarInfoRecord rec{};
  ASSERT_EQ(wqItemStoreRead(item, "i", &n), 0);
  // This has to hold before the next read, which puts n bytes into rec: a larger count would write
  // past the record.
  ASSERT_EQ(n, 112);
  ASSERT_EQ(wqItemStoreRead(item, "*b", n, &rec), 0);
  EXPECT_EQ(rec.type, kVarNumeric);
  // The record holds the plain column number, while the descending sign is seen in the handle's
  // by_var_numbers.
  EXPECT_EQ(rec.number, 1);
  EXPECT_EQ(rec.storage_length, 8);
  EXPECT_EQ(rec.position, 0);
  wqItemStoreClose(root, kStoreCloseKeep);
}

TEST_F(StoreTest, WithoutSourceLinesCreatedByIsTheDefaultNameOrAbsent) {
  // Named by the default member name: CreatedBy holds it unchanged.
  ASSERT_EQ(store_open_output(ctx_, kStoreDefaultNameIndex, "Fitted"), 0);
  ItemStoreHandle* h = ctx_->model->out_store;
  ASSERT_NE(h, nullptr);
  // A default name goes to library WORK and keeps its case, whereas a name from the option text
  // comes out in upper case, as SLIB.MODEL does.
  EXPECT_EQ(std::string(h->full_name, h->name_length), "WORK.Fitted");
  ASSERT_EQ(store_close(h, kStoreKeep), 0);
  EXPECT_EQ(tree("WORK.Fitted"), "CreatedBy\n");
  // Neither source lines nor a default name: no CreatedBy, and without a
  // data set no CreatedDS or ByVars.
  set_options("store=slib.bare");
  ASSERT_EQ(store_open_output(ctx_, 0, nullptr), 0);
  ASSERT_EQ(store_close(ctx_->model->out_store, kStoreKeep), 0);
  EXPECT_EQ(tree("SLIB.BARE"), "");
}

TEST_F(StoreTest, ReservedMemberNamesAreRefusedAndOthersAccepted) {
  struct Case {
    const char* option;
    bool refused;
  };
  // The accepted names are near misses. regstry1 has one character more than regstry, so a rule
  // that compared the first seven letters alone would wrongly refuse it; profil stops two letters
  // short of profilex. The last case shows that itemstore= names an output store just as store=
  // does.
  const Case cases[] = {{"store=slib.profilex", true}, {"store=slib.template", true},
                        {"store=slib.regstry", true},  {"store=slib.regstry1", false},
                        {"store=slib.profil", false},  {"itemstore=slib.plain", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // The log gathers messages over all the cases, so each case is judged by the increase: one
    // message for a refusal, none otherwise.
    const size_t before = log().find(kMessageGroupEngine, 7).size();
    set_options(c.option);
    EXPECT_EQ(store_open_output(ctx_, 0, nullptr), c.refused ? 6 : 0);
    EXPECT_EQ(ctx_->model->out_store == nullptr, c.refused);
    EXPECT_EQ(log().find(kMessageGroupEngine, 7).size(), before + (c.refused ? 1 : 0));
    store_close(ctx_->model->out_store, kStoreDiscard);
  }
  // A blank library is the default library; the library QORHELP ends the step.
  set_options("store=plain");
  ASSERT_EQ(store_open_output(ctx_, 0, nullptr), 0);
  EXPECT_EQ(std::string(ctx_->model->out_store->full_name), "WORK.PLAIN");
  store_close(ctx_->model->out_store, kStoreDiscard);
  set_options("store=qorhelp.m");
  // Unlike a reserved member name, which comes back as status 6, this library ends the step. The
  // call therefore runs inside step_error, which hands back the error code.
  EXPECT_EQ(step_error([&] { store_open_output(ctx_, 0, nullptr); }), kHostErrorStatement);
  // Two store options: 505/58, and 6 without a default name.
  set_options("store=slib.one itemstore=slib.two");
  EXPECT_EQ(store_open_output(ctx_, 0, nullptr), 6);
  EXPECT_EQ(log().find(kMessageGroupEngine, 58).size(), 1u);
}

TEST_F(StoreTest, TheMemberSelectionFollowsTheInclusionAndExclusionLists) {
  // Makes a store with the option given and returns its selection as 27 characters, one per member
  // code from 1 up. The bits are read before the close, and the store is discarded so that the
  // next call can make SLIB.A anew.
  auto selected = [&](const std::string& option) {
    set_options(option);
    EXPECT_EQ(store_open_output(ctx_, 0, nullptr), 0);
    ItemStoreHandle* h = ctx_->model->out_store;
    std::string bits;
    for (int c = 1; c <= 27; ++c) {
      // Code c is bit c % 8, counted from the high end, of byte c / 8. Code 1 is mask 0x40 of byte
      // 0, code 8 is mask 0x80 of byte 1, and code 27 is mask 0x10 of byte 3.
      bits += (h->selected[c / 8] & (0x80 >> (c % 8))) != 0 ? '1' : '0';
    }
    store_close(h, kStoreDiscard);
    return bits;
  };
  // Without lists every code is selected, and an exclusion list clears codes from that full set.
  // An inclusion list starts from nothing instead, and the exclusion is still applied: including 2
  // and 3 and excluding 3 leaves code 2 alone.
  EXPECT_EQ(selected("store=slib.a"), std::string(27, '1'));
  EXPECT_EQ(selected("store=slib.a(exclude=(1 27))"), "0" + std::string(25, '1') + "0");
  EXPECT_EQ(selected("store=slib.a(include=(2 3) exclude=(3))"), "01" + std::string(25, '0'));
}

TEST_F(StoreTest, VarInfoBytesMatchTheReferencePacking) {
  // The reference: tests/reference/varinfo/make_varinfo.py packs the same
  // attributes with Python's struct module.
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/varinfo/varinfo.hex");
  std::string hex;
  std::getline(in, hex);
  ASSERT_EQ(hex.size(), 224u);
  VariableDescriptor d{};
  d.format_extra = -3;
  d.format_flag = 0;
  d.format_width = 10;
  d.format_name_length = 0;
  d.type = kVarNumeric;
  d.var_number = 7;
  d.length = 8;
  d.display_width = 12;
  ModelVariable v{};
  v.descriptor = &d;
  v.level_count = 3;
  v.format_width = 10;
  v.var_setting_a = 11;
  v.var_setting_b = 22;
  v.var_setting_c = 33;
  v.var_setting_d = 44;
  v.param_type = 2;
  VarInfoRecord r;
  // Filling the record first exposes bytes the packing does not set: they would appear as "ee" in
  // the text and differ from the reference.
  std::memset(&r, 0xEE, sizeof r);
  ASSERT_EQ(store_codec_var_info(nullptr, &r, &v, kCodecPack, 5), 0);
  std::string got;
  // Read as unsigned bytes, because a negative char would be widened by the format and print more
  // than two digits.
  const auto* b = reinterpret_cast<const uint8_t*>(&r);
  for (size_t i = 0; i < sizeof r; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b[i]);
    got += two;
  }
  EXPECT_EQ(got, hex);
  // Applied to a fresh variable, the record gives back what was packed.
  VariableDescriptor d2{};
  ModelVariable v2{};
  v2.descriptor = &d2;
  ASSERT_EQ(store_codec_var_info(nullptr, &r, &v2, kCodecApply, 0), 0);
  EXPECT_EQ(v2.level_count, 3);
  EXPECT_EQ(v2.param_type, 2);
  EXPECT_EQ(d2.format_width, 10);
  EXPECT_EQ(d2.display_width, 12);
  EXPECT_EQ(d2.var_number, 7);
  // Compared with a variable whose width changed: 505/43 and 2.
  d2 = d;
  d2.display_width = 13;
  EXPECT_EQ(store_codec_var_info(nullptr, &r, &v2, kCodecApply, 1), 2);
  EXPECT_EQ(log().find(kMessageGroupEngine, 43).size(), 1u);
}

TEST_F(StoreTest, TheByLineIsCentredAndPlacedInTheRightTitleLine) {
  char line[20];
  // No terminator is written, so each result is read with its explicit length. Of 20 places the
  // text takes 6 and the blanks around it 2; the 12 left over make 6 dashes on each side. With 21
  // places there are 13, split into 6 and 7.
  byline_place(line, 20, "g=3 s1", 6);
  EXPECT_EQ(std::string(line, 20), "------ g=3 s1 ------");
  // Odd room: the extra dash goes to the right.
  char odd[21];
  byline_place(odd, 21, "g=3 s1", 6);
  EXPECT_EQ(std::string(odd, 21), "------ g=3 s1 -------");
  // A BY line longer than the title line is cut, never written past it.
  char small[10];
  byline_place(small, 10, "abcdefghijklmnop", 16);
  // The two blanks are kept, which leaves 10 - 2 = 8 characters of the text and no room for
  // dashes.
  EXPECT_EQ(std::string(small, 10), " abcdefgh ");
  struct Case {
    int saved;
    int line;
  };
  for (const Case c : {Case{0, 2}, Case{1, 3}, Case{8, 10}, Case{9, 9}, Case{12, 9}}) {
    EXPECT_EQ(byline_title_line(c.saved), c.line) << c.saved;
  }
}

// Writes three BY groups of SLIB.CLASS (BY DESCENDING g) to SLIB.BYSTORE
// through next BY group, one Variables section each, and keeps the store.
class ByGroupStoreTest : public StoreTest {
 protected:
  // The rows of SLIB.CLASS already come grouped as 3/c, 2/b and 1/a, which gives three groups.
  // Without models each group holds just its BY line and BY values, which is what the tests of a
  // missing model need.
  void write_store(bool with_model = true) {
    set_options("data=slib.class store=slib.bystore");
    ds_ = open_class({"DESCENDING", "g", "s"});
    ASSERT_EQ(store_open_output(ctx_, 1, nullptr), 0);
    ItemStoreHandle* out = ctx_->model->out_store;
    ReadControl control{ds_, nullptr, nullptr, 0, kReadOpStart};
    ASSERT_EQ(qor::data_cursor_control(&control), 0);
    for (int group = 0; group < 3; ++group) {
      if (group > 0) {
        // One row is read per group; going on passes over the rest. Group 3 has two rows, yet the
        // next read returns g = 2. The new row must be read before next_by_group is called,
        // because that call stores the BY values of the group entered.
        control.operation = kReadOpGoOn;
        ASSERT_EQ(qor::data_cursor_control(&control), 0);
      }
      control.operation = kReadOpNext;
      ASSERT_EQ(qor::data_cursor_read(&control), 0);
      ASSERT_EQ(ctx_->methods->next_by_group(ctx_), 0);
      // The group's model, as commit items leaves it.
      if (!with_model) continue;
      void* model_dir = nullptr;
      int32_t instance = kStoreNewInstance;
      // The directory may stay empty: its presence is enough for a reader to accept the group.
      // Without it next_by_group gives 13, as a test further down shows.
      ASSERT_EQ(wqItemStoreOpen(out->by_dir, &model_dir, "Model", 5, &instance, kStoreKindDirectory,
                                kStoreAccessWrite, nullptr),
                0);
      wqItemStoreClose(model_dir, kStoreCloseItem);
      ASSERT_EQ(ctx_->methods->begin_item_set(ctx_, 0), 0);
      ctx_->item_set->title = const_cast<char*>("Model title");
      ctx_->item_set->title_length = 11;
      ASSERT_EQ(store_io_variables(ctx_, out, kStoreModeUpdate), 0);
      // commit_items would set both marks. The members are written directly here, so the marks are
      // set by hand.
      out->group_committed = 1;
      out->any_committed = 1;
    }
    EXPECT_EQ(ctx_->by_groups_done, 3);
    ASSERT_EQ(store_close(out, kStoreKeep), 0);
  }
  HostDataSet* ds_ = nullptr;
};

// The order of the lines is checked too: Model was made before the item set was written and so
// precedes Group1, whose Title is the item set's title. CreatedBy is absent because the context
// has neither source lines nor a default name.
TEST_F(ByGroupStoreTest, TheMemberTreeOfAStoreWithByGroups) {
  write_store();
  const std::string golden =
      "CreatedDS\n"
      "ByVars/\n"
      "  g/\n"
      "    Position\n"
      "    VarInfo\n"
      "  s/\n"
      "    Position\n"
      "    VarInfo\n"
      "By.1/\n"
      "  Byline\n"
      "  ByValues/\n"
      "    g/\n"
      "      Values\n"
      "    s/\n"
      "      Values\n"
      "  Model/\n"
      "  Group1/\n"
      "    Flags\n"
      "    Title\n"
      "By.2/\n"
      "  Byline\n"
      "  ByValues/\n"
      "    g/\n"
      "      Values\n"
      "    s/\n"
      "      Values\n"
      "  Model/\n"
      "  Group1/\n"
      "    Flags\n"
      "    Title\n"
      "By.3/\n"
      "  Byline\n"
      "  ByValues/\n"
      "    g/\n"
      "      Values\n"
      "    s/\n"
      "      Values\n"
      "  Model/\n"
      "  Group1/\n"
      "    Flags\n"
      "    Title\n";
  EXPECT_EQ(tree("SLIB.BYSTORE"), golden);
}

// A BY filter that rejects the group whose g is 2.
struct RejectTwo : RowFilter {
  const EngineContext* ctx;
};
// Returns 0 to reject a group and 1 to keep it. The row it is given is laid out like the context's
// BY buffer, with two slots per variable, value then formatted value; s has slots 0 and 1 and g
// has 2 and 3, so offset 2 finds g's number. The copy avoids assuming that the number is aligned.
int32_t reject_two(RowFilter* filter, const void* row, void*) {
  const auto* self = static_cast<RejectTwo*>(filter);
  double g = 0;
  std::memcpy(&g, static_cast<const char*>(row) + self->ctx->by_value_offsets[2], 8);
  return g == 2.0 ? 0 : 1;
}

TEST_F(ByGroupStoreTest, StoredByGroupsAreReadBackInALaterStepWithTheirValuesAndLines) {
  write_store();
  session().end_step();
  session().begin_step();
  // A reading procedure: its own handle in the input slot, the BY variables
  // as the stored ByVars describe them, in another order than stored.
  ctx_ = start_engine();
  ItemStoreHandle* in = input_handle("SLIB.BYSTORE", 2);
  ASSERT_EQ(store_open(in, kStoreModeRead), 0);
  ctx_->model->in_store = in;
  VariableDescriptor s{};
  s.name = "s";
  s.name_length = 1;
  s.type = kVarCharacter;
  s.length = 1;
  s.display_width = 1;
  VariableDescriptor g{};
  g.name = "g";
  g.name_length = 1;
  g.type = kVarNumeric;
  g.length = 8;
  g.display_width = 12;
  // The store holds g before s, so values land in the right slots only if they are matched by name
  // and not by position.
  VariableDescriptor* vars[2] = {&s, &g};
  ctx_->by_var_count = 2;
  ctx_->by_vars = vars;
  RejectTwo filter;
  filter.evaluate = &reject_two;
  filter.ctx = ctx_;
  ctx_->by_filter = &filter;
  session().titles().lines = {"Title one"};

  // Status 15 reports a group the filter rejected. Its values are loaded all the same, which is
  // why the value checks in the loop run for all three groups.
  const int32_t want_status[] = {0, 15, 0};
  const double want_g[] = {3, 2, 1};
  const char* want_s[] = {"c", "b", "a"};
  // The rejected group places no BY line: the title keeps the one before.
  const int want_line_g[] = {3, 3, 1};
  for (int group = 0; group < 3; ++group) {
    SCOPED_TRACE(group);
    EXPECT_EQ(ctx_->methods->next_by_group(ctx_), want_status[group]);
    double value = 0;
    std::memcpy(&value, ctx_->by_buffer + ctx_->by_value_offsets[2], 8);
    EXPECT_EQ(value, want_g[group]);
    EXPECT_EQ(std::string(ctx_->by_buffer + ctx_->by_value_offsets[0], 1), want_s[group]);
    EXPECT_EQ(ctx_->by_value_lengths[1], 1);  // the formatted value of s, blanks cut
    const std::string formatted(ctx_->by_buffer + ctx_->by_value_offsets[3], 12);
    // The number stands at the right of its 12 places, so the blanks before it are cut off for the
    // comparison.
    EXPECT_EQ(formatted.substr(formatted.find_first_not_of(' ')),
              std::to_string(static_cast<int>(want_g[group])));
    // The stored BY line is the title line after the one saved title.
    ASSERT_EQ(session().titles().lines.size(), 3u);
    const std::string& line = session().titles().lines[2];
    EXPECT_EQ(line.size(), 100u);
    EXPECT_NE(line.find(std::string("g=") + std::to_string(want_line_g[group])), std::string::npos)
        << line;
    EXPECT_EQ(line.front(), '-');
  }
  // Past the last stored group: 0, and no BY-group directory.
  EXPECT_EQ(ctx_->methods->next_by_group(ctx_), 0);
  EXPECT_EQ(in->by_dir, nullptr);
  // The Variables section of a stored group comes back as the item set.
  ASSERT_EQ(wqItemStoreOpen(in->root, reinterpret_cast<void**>(&in->by_dir), "By.1", 4, nullptr,
                            kStoreKindDirectory, kStoreAccessRead, nullptr),
            0);
  in->group_number = 1;
  ASSERT_EQ(store_io_variables(ctx_, in, kStoreModeRead), 0);
  ASSERT_NE(ctx_->item_set, nullptr);
  EXPECT_EQ(std::string(ctx_->item_set->title, ctx_->item_set->title_length), "Model title");
  store_close(in, kStoreKeep);
  // The variables and the filter are locals of this test, and the context must not keep pointers
  // to them once it returns.
  ctx_->by_vars = nullptr;
  ctx_->by_filter = nullptr;
}

std::string file_bytes(const fs::path& p) {
  // Binary mode gives the bytes exactly as stored. A file that cannot be opened gives an empty
  // string, so callers check for that before they compare.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ByGroupStoreTest, AQpoStepWalksTheStoredByGroupsAndLeavesItsInputUnchanged) {
  write_store(false);
  const std::string before = file_bytes(dir_ / "bystore.qis");
  ASSERT_FALSE(before.empty());
  qor::register_builtin_procedures();
  // Every stored group lacks a model: one note each shows that QPO walked
  // all three.
  EXPECT_EQ(qor::run_program(session(), "proc qpo instore=slib.bystore; run;"), 0);
  EXPECT_EQ(log().find(kMessageGroupEngine, 431).size(), 3u);
  // Comparing the whole file proves that reading changed nothing, not even a count or a time kept
  // inside the store.
  EXPECT_EQ(file_bytes(dir_ / "bystore.qis"), before);
  // A store that is not there fails the step with a message naming it and
  // the file looked for.
  EXPECT_EQ(qor::run_program(session(), "proc qpo instore=slib.nosuch; run;"), 1);
  ASSERT_EQ(message_args(qor::kGroupHost, qor::kMsgQpoStoreNoFile).size(), 1u);
  EXPECT_EQ(message_args(qor::kGroupHost, qor::kMsgQpoStoreNoFile)[0][0], "SLIB.NOSUCH");
  EXPECT_EQ(message_args(qor::kGroupHost, qor::kMsgQpoStoreNoFile)[0][1],
            (dir_ / "nosuch.qis").string());
}

TEST_F(ByGroupStoreTest, EightSavedTitlesPutTheByLineInTitleTenAndNineInTitleNine) {
  write_store();
  for (const int saved : {8, 9}) {
    SCOPED_TRACE(saved);
    EngineContext* ctx = start_engine();
    ItemStoreHandle* in = input_handle("SLIB.BYSTORE", 0);
    ASSERT_EQ(store_open(in, kStoreModeRead), 0);
    in->by_var_count = 2;
    ctx->model->in_store = in;
    session().titles().lines.assign(static_cast<size_t>(saved), "a title");
    ASSERT_EQ(ctx->methods->next_by_group(ctx), 0);
    const auto& lines = session().titles().lines;
    const size_t at = saved == 8 ? 10 : 9;
    // With 8 saved titles the list grows to 10 lines. With 9 it stays at 9, and the BY line
    // replaces the ninth title.
    ASSERT_EQ(lines.size(), std::max<size_t>(at, static_cast<size_t>(saved)));
    EXPECT_EQ(lines[at - 1].front(), '-') << lines[at - 1];
    EXPECT_EQ(ctx->saved_title_count, saved);
    // Terminate puts the saved titles back.
    ASSERT_EQ(ctx->methods->terminate(ctx, 1), 0);
    // In the second case this also proves that the text of the ninth title was saved before the BY
    // line took its place.
    EXPECT_EQ(session().titles().lines, std::vector<std::string>(saved, "a title"));
  }
}

TEST_F(ByGroupStoreTest, AGroupWithoutAModelGives13AndAQuietStoreNoNote) {
  write_store(false);
  ItemStoreHandle* in = input_handle("SLIB.BYSTORE", 2);
  ASSERT_EQ(store_open(in, kStoreModeRead), 0);
  in->quiet = 1;
  ctx_->model->in_store = in;
  // write_store closes the output store but leaves its handle in this slot. Clearing it makes
  // next_by_group act for a reader.
  ctx_->model->out_store = nullptr;
  EXPECT_EQ(ctx_->methods->next_by_group(ctx_), 13);
  EXPECT_EQ(log().find(kMessageGroupEngine, 431).size(), 0u);
  in->quiet = 0;
  // This enters the second group, which lacks a model as well; with quiet off the same status now
  // comes with a note.
  EXPECT_EQ(ctx_->methods->next_by_group(ctx_), 13);
  EXPECT_EQ(log().find(kMessageGroupEngine, 431).size(), 1u);
  EXPECT_EQ(in->worst_status, 4);
  store_close(in, kStoreKeep);
}

TEST_F(ByGroupStoreTest, AQpoStepOnADamagedOrForeignStoreFailsWithAMessage) {
  write_store(true);
  const std::string good = file_bytes(dir_ / "bystore.qis");
  // Half of a good store still begins like one, so it is reported as damaged, while the plain text
  // file below is reported as foreign.
  std::ofstream(dir_ / "cut.qis", std::ios::binary) << good.substr(0, good.size() / 2);
  qor::register_builtin_procedures();
  std::ofstream(dir_ / "text.qis") << "not a store at all\n";
  EXPECT_EQ(qor::run_program(session(), "proc qpo instore=slib.text; run;"), 1);
  EXPECT_EQ(log().find(qor::kGroupHostStore, qor::kMsgStoreForeign).size(), 1u);
  EXPECT_EQ(qor::run_program(session(), "proc qpo instore=slib.cut; run;"), 1);
  EXPECT_EQ(log().find(qor::kGroupHostStore, qor::kMsgStoreDamaged).size(), 1u);
  // One for each of the two failed steps, besides the more exact message from the host store.
  EXPECT_EQ(message_args(qor::kGroupHost, 41).size(), 2u);
}

TEST_F(StoreTest, UpdatingAGroupWithoutModelInstanceOneMakesANewInstance) {
  set_options("store=slib.upd");
  ASSERT_EQ(store_open_output(ctx_, 0, nullptr), 0);
  ItemStoreHandle* h = ctx_->model->out_store;
  ASSERT_EQ(store_close(h, kStoreKeep), 0);
  // Group number 0 means the store's root is the group, so the Model directory appears directly
  // under the root in the tree below.
  h->by_number = 0;
  ASSERT_EQ(store_open(h, kStoreModeUpdate), 0);
  EXPECT_EQ(h->model_instance, 1);
  ASSERT_NE(h->model_dir, nullptr);
  ASSERT_EQ(store_close(h, kStoreKeep), 0);
  EXPECT_EQ(tree("SLIB.UPD"), "Model/\n");
  // Reading with BY-group number 0 leaves the Model directory closed.
  ASSERT_EQ(store_open(h, kStoreModeRead), 0);
  EXPECT_EQ(h->model_dir, nullptr);
  EXPECT_EQ(h->by_dir, h->root);
  store_close(h, kStoreKeep);
  // A store that is not there: 505/371 and the status, unreported.
  ItemStoreHandle* missing = input_handle("SLIB.NOSUCH", 0);
  EXPECT_EQ(store_open(missing, kStoreModeRead), kStatusNoSuchMember);
  EXPECT_EQ(log().find(kMessageGroupEngine, 371).size(), 1u);
}

TEST_F(StoreTest, AStoreWhoseKindTagIsNotAModelStoresEndsTheStep) {
  void* root = nullptr;
  StoreOpenInfo info{};
  // Any six bytes other than kStoreKindTag would do. The store is otherwise well made, so the tag
  // alone can cause the refusal, which ends the step instead of returning a status.
  const uint8_t other[6] = {0xF0, 0x0D, 0x01, 0x05, 0x7A, 0x6C};
  info.tag = other;
  info.tag_length = 6;
  ASSERT_EQ(wqItemStoreOpen(nullptr, &root, "SLIB.OTHER", 10, nullptr, kStoreKindRoot,
                            kStoreAccessCreate, &info),
            0);
  wqItemStoreClose(root, kStoreCloseKeep);
  ItemStoreHandle* h = input_handle("SLIB.OTHER", 0);
  EXPECT_EQ(step_error([&] { store_open(h, kStoreModeRead); }), kHostErrorStatement);
  EXPECT_EQ(log().find(kMessageGroupEngine, 20).size(), 1u);
}

TEST_F(StoreTest, RoleVariablesGetTheirDirectoriesAndNoneWithoutAResponse) {
  set_options("store=slib.roles");
  ASSERT_EQ(store_open_output(ctx_, 0, nullptr), 0);
  ItemStoreHandle* h = ctx_->model->out_store;
  // Builds a numeric variable that points to the caller's name and label, so those must outlive
  // it; string literals do. A null label gets length 0.
  auto descriptor = [](const char* name, const char* label) {
    auto* d = new VariableDescriptor{};
    d->name = name;
    d->name_length = static_cast<int16_t>(std::strlen(name));
    d->label = label;
    d->label_length = static_cast<int16_t>(label != nullptr ? std::strlen(label) : 0);
    d->type = kVarNumeric;
    d->length = 8;
    return std::unique_ptr<VariableDescriptor>(d);
  };
  auto y1 = descriptor("Y1", "First response");
  auto y2 = descriptor("Y2", nullptr);
  auto w = descriptor("w", nullptr);
  ModelVariable responses[2]{};
  responses[0].descriptor = y1.get();
  responses[1].descriptor = y2.get();
  ModelVariable weight{};
  weight.descriptor = w.get();
  DesignState design{};
  design.weight_vars = &weight;
  // Without a response nothing is written, not even the weight.
  EXPECT_EQ(store_role_vars_write(h, &design), 0);
  design.response_count = 2;
  design.responses = responses;
  // The pass number names the directory, Pass3, under Depvars, and the pass count goes with the
  // NPass member.
  h->pass_number = 3;
  h->pass_count = 3;
  EXPECT_EQ(store_role_vars_write(h, &design), 0);
  // A second BY group updates the same root directories.
  EXPECT_EQ(store_role_vars_write(h, &design), 0);
  ASSERT_EQ(store_close(h, kStoreKeep), 0);
  // Each response directory carries its position from 0 after the name, hence Y1.0 and Y2.1, while
  // the weight has none. Y2 was given no label and gets no Label item. No bracketed instance
  // appears, so the second write reused the directories of the first.
  EXPECT_EQ(tree("SLIB.ROLES"),
            "Depvars/\n"
            "  Pass3/\n"
            "    Y1.0/\n"
            "      VarInfo\n"
            "      Label\n"
            "    Y2.1/\n"
            "      VarInfo\n"
            "NPass\n"
            "Weightvar/\n"
            "  w/\n"
            "    VarInfo\n");
}

TEST_F(StoreTest, AStoreWithoutByVariablesIsOneGroupInItsRoot) {
  set_options("store=slib.flat");
  ASSERT_EQ(store_open_output(ctx_, 0, nullptr), 0);
  ItemStoreHandle* out = ctx_->model->out_store;
  // The output store without BY variables gets no BY-group directory.
  ASSERT_EQ(ctx_->methods->next_by_group(ctx_), 0);
  EXPECT_EQ(out->by_dir, out->root);
  void* npass = nullptr;
  ASSERT_EQ(wqItemStoreOpen(out->root, &npass, "NPass", 5, nullptr, kStoreKindItem,
                            kStoreAccessWrite, nullptr),
            0);
  // Written by hand so that the pass count of 2 found by the reader below can have come from
  // nowhere but this member.
  ASSERT_EQ(wqItemStoreWrite(npass, "i", 2), 0);
  wqItemStoreClose(npass, 0);
  ASSERT_EQ(store_close(out, kStoreKeep), 0);
  EXPECT_EQ(tree("SLIB.FLAT"), "NPass\n");

  ctx_->model->out_store = nullptr;
  ItemStoreHandle* in = input_handle("SLIB.FLAT", 0);
  ASSERT_EQ(store_open(in, kStoreModeRead), 0);
  // Opening for reading already set by_dir to the root. Clearing it makes the store look as if its
  // one group had not been entered yet, which is the state the first step starts from.
  in->by_dir = nullptr;
  ctx_->model->in_store = in;
  // The first step enters the root as the only group and reads NPass from
  // it; the second closes the root.
  EXPECT_EQ(ctx_->methods->next_by_group(ctx_), 0);
  EXPECT_EQ(in->by_dir, in->root);
  EXPECT_EQ(in->pass_count, 2);
  EXPECT_EQ(ctx_->methods->next_by_group(ctx_), 0);
  EXPECT_EQ(in->by_dir, nullptr);
  // The second step has closed the store, so this test ends without closing the handle.
  EXPECT_EQ(in->root, nullptr);
}

// Writes one record per text into item name below parent.
void put_item(void* parent, const char* name, std::initializer_list<std::string> records) {
  void* item = nullptr;
  ASSERT_EQ(wqItemStoreOpen(parent, &item, name, static_cast<int32_t>(std::strlen(name)), nullptr,
                            kStoreKindItem, kStoreAccessWrite, nullptr),
            0);
  for (const std::string& r : records) {
    // This format stores the length ahead of the bytes, which is the form read_text expects. The
    // explicit length also lets a record hold zero bytes, as a packed number does.
    ASSERT_EQ(wqItemStoreWrite(item, "*b", static_cast<int32_t>(r.size()), r.data()), 0);
  }
  wqItemStoreClose(item, 0);
}
// The caller gets an open handle. A failure is noted with EXPECT because ASSERT cannot be used in
// a function that returns a value.
void* put_dir(void* parent, const char* name) {
  void* dir = nullptr;
  EXPECT_EQ(wqItemStoreOpen(parent, &dir, name, static_cast<int32_t>(std::strlen(name)), nullptr,
                            kStoreKindDirectory, kStoreAccessWrite, nullptr),
            0);
  return dir;
}

TEST_F(StoreTest, StoredByValuesFromAnotherWriterAreBoundedAndUnknownEntriesFillNoSlot) {
  void* root = nullptr;
  StoreOpenInfo info{};
  info.tag = kStoreKindTag;
  info.tag_length = 6;
  ASSERT_EQ(wqItemStoreOpen(nullptr, &root, "SLIB.ODD", 8, nullptr, kStoreKindRoot,
                            kStoreAccessCreate, &info),
            0);
  void* by = put_dir(root, "By.1");
  void* values = put_dir(by, "ByValues");
  // An entry of no BY variable comes first; then g, whose formatted value is
  // longer than its 12-byte slot.
  void* zz = put_dir(values, "zz");
  // Placed ahead of g on purpose: a reader that filled slots by counting entries would put these
  // bytes where g's value belongs.
  put_item(zz, "Values", {std::string(8, 'Z'), std::string(12, 'Z')});
  void* g = put_dir(values, "g");
  double three = 3.0;
  put_item(g, "Values",
           {std::string(reinterpret_cast<const char*>(&three), 8), std::string(40, '7')});
  ASSERT_EQ(wqItemStoreClose(root, kStoreCloseKeep), 0);

  ItemStoreHandle* in = input_handle("SLIB.ODD", 1);
  in->by_number = 1;
  // The missing Model directory gives this status, but the group's own directory has been opened
  // by then, and the BY values can still be read from it.
  ASSERT_EQ(store_open(in, kStoreModeRead), kStatusNoSuchMember);  // By.1 holds no Model
  ctx_->model->in_store = in;
  VariableDescriptor gd{};
  gd.name = "g";
  gd.name_length = 1;
  gd.type = kVarNumeric;
  gd.length = 8;
  VariableDescriptor* vars[1] = {&gd};
  ctx_->by_var_count = 1;
  ctx_->by_vars = vars;
  ASSERT_EQ(store_read_by_values(ctx_), 0);
  double got = 0;
  std::memcpy(&got, ctx_->by_buffer + ctx_->by_value_offsets[0], 8);
  EXPECT_EQ(got, 3.0);
  // The 40 stored characters are cut to the slot's 12, and the length reported is the cut one.
  EXPECT_EQ(ctx_->by_value_lengths[1], 12);
  EXPECT_EQ(std::string(ctx_->by_buffer + ctx_->by_value_offsets[1], 12), std::string(12, '7'));
  // The byte just past the buffer's stated size is still 0, so the long value did not run over the
  // end.
  EXPECT_EQ(ctx_->by_buffer[ctx_->by_buffer_size], 0);
  store_close(in, kStoreKeep);
  ctx_->by_vars = nullptr;
}

TEST_F(StoreTest, AStoredVariablePositionOutsideTheSectionIsAFailure) {
  void* root = nullptr;
  StoreOpenInfo info{};
  info.tag = kStoreKindTag;
  info.tag_length = 6;
  ASSERT_EQ(wqItemStoreOpen(nullptr, &root, "SLIB.POS", 8, nullptr, kStoreKindRoot,
                            kStoreAccessCreate, &info),
            0);
  void* vars = put_dir(root, "Variables");
  void* x = put_dir(vars, "x");
  VarInfoRecord rec{};
  rec.type = kVarNumeric;
  rec.position = 7;  // one variable stored, placed at 7
  put_item(x, "VarInfo", {std::string(reinterpret_cast<const char*>(&rec), sizeof rec)});
  void* y = put_dir(vars, "y");
  // A VarInfo record has 112 bytes; these 100 are too few to be taken as one.
  put_item(y, "VarInfo", {std::string(100, 'y')});
  ASSERT_EQ(wqItemStoreClose(root, kStoreCloseKeep), 0);
  ItemStoreHandle* in = input_handle("SLIB.POS", 0);
  ASSERT_EQ(store_open(in, kStoreModeRead), 0);
  EXPECT_EQ(store_io_variables(ctx_, in, kStoreModeRead), 2);
  ASSERT_NE(ctx_->item_set, nullptr);
  // Both stored entries are counted, so positions 0 and 1 would be valid and 7 is not. Neither
  // entry fills its slot, so code that walks id_vars after a failed read must expect null
  // pointers.
  EXPECT_EQ(ctx_->item_set->id_var_count, 2);
  EXPECT_EQ(ctx_->item_set->id_vars[0], nullptr);
  EXPECT_EQ(ctx_->item_set->id_vars[1], nullptr);
  store_close(in, kStoreKeep);
}

TEST_F(StoreTest, AMemberNameLongerThanTheHandleHoldsIsRefused) {
  // The host's parser refuses such a name; a record made by another caller
  // may still hold one.
  set_options("store=slib.short");
  const std::string long_name(40, 'M');
  auto* text = static_cast<CountedText*>(
      session().task_pool()->allocate(static_cast<int64_t>(2 + long_name.size()), kAllocZeroed));
  text->length = static_cast<int16_t>(long_name.size());
  std::memcpy(text->text, long_name.data(), long_name.size());
  // The option is parsed with a valid name first, and only then is its member entry replaced, so
  // everything else about the option is as the parser made it.
  options_->values->entry[kOptionEntryMember].ref = text;
  EXPECT_EQ(store_open_output(ctx_, 0, nullptr), 6);
  EXPECT_EQ(ctx_->model->out_store, nullptr);
  EXPECT_EQ(log().find(kMessageGroupEngine, 7).size(), 1u);
}

TEST_F(StoreTest, ThreadWorkRecordsAreTwoPerThreadWithTheLastBlockRows) {
  ThreadSettings settings{4, 1};
  ctx_->thread_settings = &settings;
  // Slot 2 is the one that supplies the block rows. The value 250.7 checks that the fraction is
  // dropped and not rounded up to 251.
  StatementOptionSlot slots[3]{};
  slots[2].present = 1;
  slots[2].value = 250.7;
  StatementNode later{};
  // The keyword is padded with blanks to its full width, so the blanks go in before the 11 letters
  // are copied over them.
  std::memset(later.keyword, ' ', sizeof later.keyword);
  std::memcpy(later.keyword, "PERFORMANCE", 11);
  later.options = slots;
  later.slot_count = 3;
  StatementNode earlier = later;
  StatementOptionSlot earlier_slots[3]{};
  earlier_slots[2].present = 1;
  earlier_slots[2].value = 99;
  // The copy above still shares the later statement's slots. Without slots of its own it would
  // also say 250.7, and the test could not tell which statement won.
  earlier.options = earlier_slots;
  earlier.next = &later;
  host_main_task()->statements->first = &earlier;
  ASSERT_EQ(perf_thread_records(ctx_), 0);
  // The statements are locals, so they are taken off the task's list as soon as the call is done.
  host_main_task()->statements->first = nullptr;
  auto* set = static_cast<ThreadWorkSet*>(ctx_->perf_threads);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->block_rows, 250);  // the later statement wins, integer part
  EXPECT_EQ(set->thread_count, 4);
  // Two records for each of the 4 threads, numbered through from 0 to 7.
  ASSERT_EQ(set->record_count, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(set->records[i]->index, i);
    EXPECT_EQ(set->records[i]->context, ctx_);
  }
  // Made once per context.
  ASSERT_EQ(perf_thread_records(ctx_), 0);
  EXPECT_EQ(ctx_->perf_threads, set);
  ctx_->thread_settings = nullptr;
}

TEST_F(StoreTest, BeginItemSetAndNextByGroupWithoutStores) {
  ASSERT_EQ(ctx_->methods->begin_item_set(ctx_, 0), 0);
  ASSERT_NE(ctx_->item_set, nullptr);
  // The flags are the character '0', one for each of the 27 member codes, and not zero bytes.
  EXPECT_EQ(std::string(ctx_->item_set->present, 27), std::string(27, '0'));
  EXPECT_EQ(ctx_->item_set->id_var_count, 0);
  ASSERT_EQ(ctx_->methods->begin_item_set(ctx_, 2), 0);
  EXPECT_EQ(ctx_->item_set->id_var_count, 2);
  EXPECT_NE(ctx_->item_set->id_values, nullptr);
  // A count of -1 drops the item set and makes no new one, whereas 0 makes one without id
  // variables.
  ASSERT_EQ(ctx_->methods->begin_item_set(ctx_, -1), 0);
  EXPECT_EQ(ctx_->item_set, nullptr);
  EXPECT_NE(ctx_->model_pool, nullptr);
  EXPECT_EQ(ctx_->methods->next_by_group(ctx_), 0);
  EXPECT_NE(ctx_->item_pool, nullptr);
  EXPECT_NE(ctx_->store_pool, nullptr);
  // Entering the next group gives up the pool that held the previous group's model, so nothing
  // taken from it may be used after this call.
  EXPECT_EQ(ctx_->model_pool, nullptr);
  // Preparing the model needs statement processing, which says it is not
  // available yet.
  EXPECT_NE(ctx_->methods->prepare_model(ctx_), 0);
}

}  // namespace
