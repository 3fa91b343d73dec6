/*
 * Runs programs and captures, through the binding observer, the L rows their ESTIMATE statements
 * give. SetUp installs the observer; while run executes a program, the observer is called with a
 * step's statements and model, turns the ESTIMATE option slots into requests and appends a
 * BoundModel to bound_. The hook edit acts before a request is made into rows and on_model after
 * the last one of a binding, so both must be set before the program runs.
 */
#include "tests/inference/lrow_models.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "qorhost/data/data_host.h"
#include "qorhost/procs/engine_procedure.h"
#include "qorhost/program.h"
#include "qorhost/session.h"

namespace lrows_test {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kListSlots[] = {6, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

// The bytes of a statement's coefficient slots and of the lists they hold.
std::string slot_bytes(const StatementNode* node) {
  std::string out;
  for (int32_t k : kListSlots) {
    if (k >= node->slot_count) continue;
    const StatementOptionSlot& s = node->options[k];
    out.append(reinterpret_cast<const char*>(&s), sizeof s);
    if (s.present == 0 || s.list == nullptr) continue;
    // An int list of 3 adds 12 bytes; a kind not handled here adds nothing beyond the slot itself.
    size_t bytes = 0;
    if (s.kind == kSlotIntList) bytes = 4 * static_cast<size_t>(s.count);
    if (s.kind == kSlotNumberList) bytes = 8 * static_cast<size_t>(s.count);
    // Covers the pointers in the list, not the specs they point to.
    if (s.kind == kSlotEffectSpecs) bytes = sizeof(void*) * static_cast<size_t>(s.count);
    out.append(static_cast<const char*>(s.list), bytes);
  }
  return out;
}

// Null stands for a slot that the statement lacks or left unset, and list_of passes it on as a
// null list.
const StatementOptionSlot* slot(const StatementNode* node, int32_t k) {
  if (k >= node->slot_count || node->options[k].present == 0) return nullptr;
  return &node->options[k];
}

template <class T>
T* list_of(const StatementNode* node, int32_t k) {
  const StatementOptionSlot* s = slot(node, k);
  return s != nullptr ? static_cast<T*>(s->list) : nullptr;
}

}  // namespace

// The observer reads back just these messages, and their order here, not the order of issue, is
// the order in RowsOutcome::messages.
const std::vector<std::pair<int, int>>& lrow_message_ids() {
  static const std::vector<std::pair<int, int>> ids = {
      {kMessageGroupModelBuild, 36}, {kMessageGroupModelBuild, 37},  {kMessageGroupModelBuild, 38},
      {kMessageGroupModelBuild, 39}, {kMessageGroupModelBuild, 41},  {kMessageGroupModelBuild, 80},
      {kMessageGroupDesign, 236},    {kMessageGroupLevelTexts, 300}, {kMessageGroupEngine, 1040},
      {kMessageGroupEngine, 1041}};
  return ids;
}

void LRowModels::SetUp() {
  HostFixture::SetUp();
  dir_ = fs::temp_directory_path() / ("kvlrows-" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  ASSERT_EQ(qor::assign_library(session(), "slib", dir_.string()), "");
  ASSERT_EQ(qor::assign_library(session(), "ref",
                                std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
            "");
  qor::register_builtin_procedures();
  qor::set_binding_observer([this](const StatementNode* first, const ModelDescription* model) {
    auto* m = const_cast<ModelDescription*>(model);
    BoundModel b;
    b.columns = m->column_count;
    for (int32_t e = 0; e < m->effect_count; ++e) {
      const char* name = m->effects[e].name;
      std::string text = name != nullptr ? name : "";
      // For an all-blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
      // text is erased.
      text.erase(text.find_last_not_of(' ') + 1);
      b.effect_names.push_back(text);
      b.first_columns.push_back(m->effects[e].first_column);
    }
    for (const StatementNode* node = first; node != nullptr; node = node->next) {
      // The ninth byte, a blank, keeps longer keywords that begin with ESTIMATE from matching.
      if (std::memcmp(node->keyword, "ESTIMATE ", 9) != 0) continue;
      RowsOutcome out;
      int32_t count = 0;
      EffectSpec* const* specs = stmt_slot_effect_specs(node, 6, &count);
      CoefListRequest r{};
      r.pool = host_required("lrow tests")->default_pool;
      r.model = m;
      r.occurrences = count;
      const StatementOptionSlot* rows = slot(node, 19);
      r.rows = rows != nullptr ? rows->count : 0;
      std::vector<int32_t> row_ends;
      if (rows != nullptr) {
        const auto* ends = static_cast<const int32_t*>(rows->list);
        // A copy, since the call rewrites the row ends as counts per row (1, 2, 2 come back as 1,
        // 1, 0) and the slot's own list must stay unchanged.
        row_ends.assign(ends, ends + rows->count);
      }
      r.values = list_of<double>(node, 10);
      r.value_ends = list_of<int32_t>(node, 11);
      r.value_end_count = slot(node, 11) != nullptr ? slot(node, 11)->count : 0;
      r.bracket_coefficients = list_of<double>(node, 12);
      r.bracket_ends = list_of<int32_t>(node, 13);
      r.bracket_value_ends = list_of<int32_t>(node, 14);
      r.fill = stmt_bit(node, 5, 0) ? 0 : 1;
      effect_indexes_from_specs(&r, specs);
      // Runs after the effect indexes are filled, so a test can replace them, and before the row
      // ends pointer is taken, since growing the vector may move its storage.
      if (edit) edit(r, row_ends);
      r.row_ends = r.rows > 1 ? row_ends.data() : nullptr;
      const std::string before = slot_bytes(node);
      // Message counts before the call; only entries beyond them belong to this statement.
      std::vector<size_t> said;
      for (const auto& [group, number] : lrow_message_ids()) {
        said.push_back(message_args(group, number).size());
      }
      const LBlock* block = lrows_from_coefficients(&r);
      out.slots_unchanged = slot_bytes(node) == before;
      for (size_t id = 0; id < said.size(); ++id) {
        const auto [group, number] = lrow_message_ids()[id];
        auto args = message_args(group, number);
        for (size_t k = said[id]; k < args.size(); ++k) {
          args[k].insert(args[k].begin(), std::to_string(group) + "/" + std::to_string(number));
          out.messages.push_back(args[k]);
        }
      }
      out.made = block != nullptr;
      out.row_ends_after = row_ends;
      for (int32_t i = 0; block != nullptr && i < block->rows; ++i) {
        // Rows lie one after another: with 12 columns, row 2 starts at coefficient 24.
        const double* row = block->coefficients + static_cast<int64_t>(i) * m->column_count;
        out.rows.emplace_back(row, row + m->column_count);
      }
      b.estimates.push_back(std::move(out));
    }
    if (on_model) on_model(m, first, b);
    bound_.push_back(std::move(b));
  });
}

void LRowModels::TearDown() {
  // Goes first, because the observer captured this fixture and must not be called once it is torn
  // down.
  qor::set_binding_observer(nullptr);
  HostFixture::TearDown();
  fs::remove_all(dir_);
}

std::vector<BoundModel> LRowModels::run(const std::string& program) {
  bound_.clear();
  const size_t first_line = log().lines().size();
  qor::run_program(session(), program);
  // What the steps said, for a test that fails.
  std::string said;
  for (size_t i = first_line; i < log().lines().size(); ++i) said += log().lines()[i] + "\n";
  RecordProperty("log", said);
  // HasFailure also counts failures from earlier in the same test, so the log of a later run may
  // be printed too.
  if (::testing::Test::HasFailure() || std::getenv("LROWS_LOG") != nullptr) std::cerr << said;
  return bound_;
}

std::vector<BoundModel> LRowModels::run_both(const std::string& data, const std::string& design,
                                             const std::string& estimates) {
  // The model is stored by a step of its own: a statement that fails (bad
  // input the tests give on purpose) makes a fitting step keep nothing.
  static int stores = 0;
  // The counter is static, so each call in the process gets a new store name: slib.m1, then
  // slib.m2.
  const std::string store = "slib.m" + std::to_string(++stores);
  const std::string fit = "proc korvel data=ref." + data;
  std::vector<BoundModel> all =
      run(fit + " store=" + store + "; " + design + "\nrun;\n" + fit + "; " + design + "\n" +
          estimates + "\nrun;\nproc qpo instore=" + store + ";\n" + estimates + "\nrun;\n");
  // Drops the binding of the storing step, which has no ESTIMATE statements, leaving KORVEL's and
  // QPO's. Erasing from an empty vector would be undefined, hence the check.
  if (!all.empty()) all.erase(all.begin());
  return all;
}

}  // namespace lrows_test
