/*
 * Writes an item store for a linear model from recorded numbers, without running a fit.
 * store_model_by_am sets up by hand what a step needs (parsed options, open data set, source
 * lines, engine context) and calls store_group to fill the store; store_linear_model passes a
 * callback that goes through put_linear_members. Stores are opened before the first group, with BY
 * each group's row is read before its items are put, and terminate follows the last group. The
 * engine context points at local objects here, which therefore have to live until terminate has
 * returned.
 */
#include "tests/support/stored_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "design/design_records.h"
#include "engine/module.h"
#include "host/binding.h"
#include "host/datasets.h"
#include "host/engine_records.h"
#include "host/item_records.h"
#include "host/services.h"
#include "host/statements.h"
#include "qorhost/data/data_host.h"
#include "qorhost/host_objects.h"
#include "qorhost/parser/statement_parser.h"
#include "tests/support/reference_data.h"

namespace kelvorin_test {

namespace {

// Fit-information elements the tables show.
constexpr int kFitMse = 0;
constexpr int kFitUsed = 2;
constexpr int kFitRead = 3;
constexpr int kFitDf = 4;

}  // namespace

std::vector<LinearGroup> read_by_am_reference() {
  const auto rows = read_reference_rows("store_methods/by_am.ref");
  std::vector<LinearGroup> out;
  if (rows.size() != 14) {
    ADD_FAILURE() << "by_am.ref has " << rows.size() << " rows";
    return out;
  }
  // Each group takes seven rows, so group 1 starts at row 7: four rows of which the first number
  // is used, then three rows taken whole. The order must match the order of LinearGroup's members.
  for (size_t g = 0; g < 2; ++g) {
    const auto* r = &rows[g * 7];
    out.push_back({r[0][0], r[1][0], r[2][0], r[3][0], r[4], r[5], r[6]});
  }
  return out;
}

// Takes a row-major n by n matrix and keeps the lower triangle row by row: for n = 3 the elements
// 0, 3, 4, 6, 7, 8. The upper triangle is ignored, so the matrix has to be symmetric for nothing
// to be lost.
std::vector<double> packed_lower(const std::vector<double>& full, int n) {
  std::vector<double> p;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) p.push_back(full[static_cast<size_t>(r * n + c)]);
  }
  return p;
}

// Puts one group's items and commits them; the caller must have begun the item set.
void put_linear_members(EngineContext* ctx, const LinearGroup& group) {
  EngineMethodTable* m = ctx->methods;
  // put_item is given a non-const pointer, so the const group's estimates are copied first.
  std::vector<double> estimate = group.estimate;
  std::vector<double> cov = packed_lower(group.cov, 3);
  std::vector<double> xpx = packed_lower(group.xpx, 3);
  ASSERT_EQ(m->put_item(ctx, kMemberParameters, estimate.data(), 1), 0);
  ASSERT_EQ(m->put_item(ctx, kMemberCovariance, cov.data(), 1), 0);
  ASSERT_EQ(m->put_item(ctx, kMemberXpX, xpx.data(), 1), 0);
  FitInfoRecord fit{};
  // The reset comes before the assignments, which then overwrite just the elements known here.
  m->reset_fit_info(ctx, &fit);
  fit.values[kFitMse] = group.mse;
  fit.values[kFitInfoScale] = group.mse;
  fit.values[kFitUsed] = group.nobs;
  fit.values[kFitRead] = group.nobs;
  fit.values[kFitDf] = group.df_error;
  ASSERT_EQ(m->put_item(ctx, kMemberFitInfo, &fit, 1), 0);
  ASSERT_EQ(m->commit_items(ctx), 0);
}

void store_model_by_am(qor::Session& session, const std::string& library,
                       const std::string& library_dir, const std::string& member,
                       const std::vector<double>& am, bool by, uint8_t coding_flags,
                       const std::function<void(EngineContext*, size_t)>& store_group) {
  {
    // The end of this block closes the stream, so all rows are written out before the data set is
    // opened.
    std::ofstream csv(library_dir + "/cars.csv");
    csv << "am\n";
    for (const double a : am) csv << a << "\n";
  }
  auto allocate = [&session](size_t n) {
    return session.task_pool()->allocate(static_cast<int64_t>(n), kAllocZeroed);
  };
  const std::string options = "data=" + library + ".cars store=" + library + "." + member;
  auto parsed = qor::parser::parse_procedure_options("korvel", options, 1, allocate);
  ASSERT_FALSE(parsed.failed) << parsed.error.token << " " << parsed.error.expected;
  host_main_task()->procedure_options = parsed.first;
  HostDataSet* ds = nullptr;
  ASSERT_EQ(wqDataSetOpen(&ds, library.c_str(), static_cast<int32_t>(library.size()), "CARS", 4, 0),
            0);
  if (by) qor::set_by_variables(reinterpret_cast<qor::DataSetObject*>(ds), {"am"});
  // Hands the open data set to the parsed DATA option. The blank in the compared name keeps out
  // longer names that begin with DATA.
  for (StatementOption* o = parsed.first; o != nullptr; o = o->next) {
    if (std::memcmp(o->name, "DATA ", 5) == 0) o->values->entry[1].data_set = ds;
  }

  static const char* kProgram[] = {" korvel data=", " model mpg = wt hp;", " by am;", "run;"};
  // lines[0] points into this string, so it must stay alive as long as source is used.
  const std::string first =
      std::string(kProgram[0]) + library + ".cars store=" + library + "." + member + ";";
  SourceLine lines[4]{};
  for (int i = 0; i < 4; ++i) {
    lines[i].text = i == 0 ? first.c_str() : kProgram[i];
    lines[i].length = static_cast<int32_t>(std::strlen(lines[i].text));
    lines[i].next = i < 3 ? &lines[i + 1] : nullptr;
  }
  SourceLines source{by ? 4 : 3, lines};
  // Without BY the " by am;" line is unlinked and the count is 3, so the list runs from the model
  // line straight to "run;".
  if (!by) {
    lines[1].next = &lines[3];
  }

  auto* ctx = static_cast<EngineContext*>(allocate(sizeof(EngineContext)));
  // The handler has to run first: caller, model and methods are reached through ctx from here on.
  ASSERT_EQ(engine_module_handler(ctx), 0);
  std::memcpy(ctx->caller->procedure_name, "KORVEL", 6);
  ctx->caller->procedure_name_length = 6;
  ctx->created_by_source = &source;
  LinearModel model;
  // Adds the caller's flags to those a new LinearModel has; 0 changes nothing.
  model.md.coding_flags |= coding_flags;
  ctx->model->design = &model.ds;
  EngineMethodTable* m = ctx->methods;
  ASSERT_EQ(m->open_stores(ctx, 1, 0), 0);

  ReadControl control{ds, nullptr, nullptr, 0, kReadOpStart};
  if (by) {
    ASSERT_EQ(qor::data_cursor_control(&control), 0);
  }
  // With BY each value of am is a group of one row; otherwise store_group runs once, with g = 0,
  // however many rows the data set has.
  const size_t count = by ? am.size() : 1;
  for (size_t g = 0; g < count; ++g) {
    // For two groups the cursor sees start, next, go on, next: the go-on step is needed only
    // between groups.
    if (by) {
      if (g > 0) {
        control.operation = kReadOpGoOn;
        ASSERT_EQ(qor::data_cursor_control(&control), 0);
      }
      control.operation = kReadOpNext;
      ASSERT_EQ(qor::data_cursor_read(&control), 0);
      ASSERT_EQ(m->next_by_group(ctx), 0);
    }
    store_group(ctx, g);
  }
  m->terminate(ctx, 0);
  wqDataSetClose(ds, 0);
  // The main task outlives this call, so its pointer to these options is cleared.
  host_main_task()->procedure_options = nullptr;
}

// Without BY only groups[0] is stored, though every group's am still becomes a row of the data
// set, so groups must not be empty.
void store_linear_model(qor::Session& session, const std::string& library,
                        const std::string& library_dir, const std::string& member,
                        const std::vector<LinearGroup>& groups, bool by) {
  std::vector<double> am;
  for (const LinearGroup& g : groups) am.push_back(g.am);
  store_model_by_am(session, library, library_dir, member, am, by, 0,
                    [&](EngineContext* ctx, size_t g) {
                      ASSERT_EQ(ctx->methods->begin_item_set(ctx, 0), 0);
                      put_linear_members(ctx, groups[g]);
                    });
}

}  // namespace kelvorin_test
