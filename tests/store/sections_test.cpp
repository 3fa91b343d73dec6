// The sections beside the model: Environment with its percentiles, fit
// information, degrees-of-freedom data, the full model of a model-selection
// fit and the zero-inflation model round-trip; edge cases of each.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/methods.h"
#include "host/missing.h"
#include "store/store_io.h"
#include "tests/store/store_test_support.h"

namespace {

using kelvorin_test::HostFixture;
using store_test::Arena;
using store_test::bind_model;

// Each test starts from a running engine context with a small model already bound to it, so it
// only has to fill the fields it stores. The usual course of a test is to create a store, write
// through ctx, reopen the same handle for reading, wipe or replace the fields in memory, read, and
// compare.
class Sections : public HostFixture {
 protected:
  // The order matters: the host part is set up first, and bind_model needs the context that
  // start_engine returns. The 4 becomes the model's column_count, on which the sizes in the
  // degrees-of-freedom tests rest.
  void SetUp() override {
    HostFixture::SetUp();
    ctx = start_engine();
    model = bind_model(ctx, 4, 2, 1);
  }
  EngineContext* ctx = nullptr;
  // The description that the store calls reach through ctx: parameter names set through this
  // pointer are written by calls that are given ctx alone.
  ModelDescription* model = nullptr;
};

// Gives the settings distinctive values, writes them twice, and reads once. The seed differs
// between the two writes, so reading 54321 rather than 12345 shows that the second write replaced
// the first within the same open store.
TEST_F(Sections, EnvironmentRestoresSettingsOptionBytesAndPercentiles) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.ENV");
  ctx->ddf_method = 5;
  ctx->distribution = 2;
  ctx->link = 3;
  ctx->seed = 12345;
  ctx->link_power = 0.5;
  ctx->alpha = 0.1;
  ctx->graphics = 1;
  ctx->flag_133 = 7;
  ctx->zero_inflated = 1;
  ctx->sample_based = 1;  // not stored
  ctx->disallowed_kinds = 0x24;
  ctx->flag_14c = 9;
  ctx->model->tolerances[6] = 3e-9;
  std::vector<double> p = {0.025, 0.5, 0.975};
  // The model only borrows the vector's storage here, so p has to outlive both writes; it is also
  // the reference for the comparison at the end.
  ctx->model->percentiles = p.data();
  ctx->model->percentile_count = 3;
  ASSERT_EQ(store_write_environment(ctx), 0);
  // Written anew at every call.
  ctx->seed = 54321;
  ASSERT_EQ(store_write_environment(ctx), 0);

  store_test::reopen_for_reading(ctx, h);
  // Resets these fields in memory so that the values checked for them below can only have come
  // from the store. sample_based goes to 0 as well: it was 1 when written, so a reader that
  // restored it would be noticed.
  ctx->ddf_method = ctx->distribution = ctx->link = ctx->seed = 0;
  ctx->graphics = ctx->flag_133 = ctx->zero_inflated = ctx->sample_based = 0;
  ctx->disallowed_kinds = 0;
  ctx->flag_14c = 0;
  ctx->model->tolerances[6] = 0;
  // With no list and a count of 0 the reader has to supply storage of its own for the three
  // percentiles.
  ctx->model->percentiles = nullptr;
  ctx->model->percentile_count = 0;
  ASSERT_EQ(store_read_environment(ctx), 0);
  EXPECT_EQ(ctx->ddf_method, 5);
  EXPECT_EQ(ctx->link, 3);
  EXPECT_EQ(ctx->seed, 54321);
  EXPECT_EQ(ctx->link_power, 0.5);
  EXPECT_EQ(ctx->alpha, 0.1);
  EXPECT_EQ(ctx->graphics, 1);
  EXPECT_EQ(ctx->flag_133, 7);
  EXPECT_EQ(ctx->zero_inflated, 1);
  EXPECT_EQ(ctx->sample_based, 0);
  EXPECT_EQ(ctx->disallowed_kinds, 0x24);
  EXPECT_EQ(ctx->flag_14c, 9);
  // Exact equality is intended for the doubles: a stored value must come back unchanged, even one
  // such as 3e-9 that has no exact binary form.
  EXPECT_EQ(ctx->model->tolerances[6], 3e-9);
  ASSERT_EQ(ctx->model->percentile_count, 3);
  EXPECT_EQ(std::vector<double>(ctx->model->percentiles, ctx->model->percentiles + 3), p);
}

// A stored ALPHA outside (0, 1) reads as the ordinary missing value; a
// missing value or a proper level reads unchanged.
TEST_F(Sections, StoredAlphaOutsideTheOpenIntervalReadsAsMissing) {
  // One stored level and whether the reader must replace it. Where becomes_missing is false the
  // value has to come back bit for bit.
  struct Case {
    double stored;
    bool becomes_missing;
  };
  // Both end points are listed because the interval is open: 0.0 and 1.0 are themselves rejected.
  // The letter missing value checks that a special missing value is not flattened into the
  // ordinary one.
  const Case cases[] = {{0.0, true},  {1.0, true},   {1.5, true},
                        {-0.2, true}, {0.05, false}, {missing::letter('A'), false}};
  int n = 0;
  for (const Case& c : cases) {
    // Every case gets a store of its own, WORK.ALPHA0 to WORK.ALPHA5, so no case can read the
    // level written by another.
    const std::string name = "WORK.ALPHA" + std::to_string(n++);
    // Lets go of the previous round's handle, whose root was closed at the end of that round,
    // before a new store is created on the same context.
    ctx->read_store = nullptr;
    ctx->model->in_store = nullptr;
    ItemStoreHandle* h = store_test::create_store(ctx, name.c_str());
    ctx->alpha = c.stored;
    ASSERT_EQ(store_write_environment(ctx), 0);
    store_test::reopen_for_reading(ctx, h);
    // A marker that matches none of the expected results, so a read that left alpha untouched
    // would fail in either branch below.
    ctx->alpha = 0.25;
    ASSERT_EQ(store_read_environment(ctx), 0);
    if (c.becomes_missing) {
      // Compares bit patterns rather than doubles, because the test has to tell the ordinary
      // missing value from other missing values exactly.
      EXPECT_EQ(std::bit_cast<uint64_t>(ctx->alpha), missing::kOrdinaryBits) << c.stored;
    } else {
      EXPECT_EQ(std::bit_cast<uint64_t>(ctx->alpha), std::bit_cast<uint64_t>(c.stored));
    }
    // The loop opens a new store each round, so this one is closed here, and the pointer is
    // cleared so that the handle does not keep a closed root.
    wqItemStoreClose(h->root, kStoreCloseKeep);
    h->root = nullptr;
  }
}

// An older store: Flags without its second record, no VersionInfo and no
// Percentiles; the reader succeeds and leaves the percentile list alone.
TEST_F(Sections, AnOlderEnvironmentReadsWithDefaults) {
  // The Environment directory is put together with direct item-store calls, since
  // store_write_environment would write the current layout and not the shorter one wanted here.
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.OLDENV");
  void* env = nullptr;
  void* item = nullptr;
  ASSERT_EQ(
      wqItemStoreOpen(h->root, &env, "Environment", 11, nullptr, kStoreKindDirectory, 2, nullptr),
      0);
  ASSERT_EQ(wqItemStoreOpen(env, &item, "Tolerances", 10, nullptr, kStoreKindItem, 2, nullptr), 0);
  // Each letter of the format takes one argument, so the eleven d's store 1 to 11 and the last of
  // them must come back as tolerances[10]. The arguments are variadic and not converted to the
  // format's type, hence 1. and not 1.
  ASSERT_EQ(wqItemStoreWrite(item, "ddddddddddd", 1., 2., 3., 4., 5., 6., 7., 8., 9., 10., 11.), 0);
  wqItemStoreClose(item, 0);
  ASSERT_EQ(wqItemStoreOpen(env, &item, "Global", 6, nullptr, kStoreKindItem, 2, nullptr), 0);
  ASSERT_EQ(wqItemStoreWrite(item, "iiildd", 1, 2, 3, 4, 1.0, 0.05), 0);
  wqItemStoreClose(item, 0);
  ASSERT_EQ(wqItemStoreOpen(env, &item, "Flags", 5, nullptr, kStoreKindItem, 2, nullptr), 0);
  // The closing l takes the 6, which the reader must return as disallowed_kinds. The record ends
  // there, so nothing in it can supply flag_14c.
  ASSERT_EQ(wqItemStoreWrite(item, "ccccccccccccccccccccl", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 6),
            0);
  wqItemStoreClose(item, 0);
  // The directory is closed only after the items opened below it.
  wqItemStoreClose(env, 1);
  store_test::reopen_for_reading(ctx, h);
  // A list owned by the test. With no Percentiles in the store both the pointer and the count must
  // survive the read, which is why the check below compares addresses and not contents.
  double kept[2] = {0.1, 0.9};
  ctx->model->percentiles = kept;
  ctx->model->percentile_count = 2;
  // Any value other than 0 would do: the reader must set the field to its default of 0 and not
  // leave what an earlier use put there.
  ctx->flag_14c = 3;
  ASSERT_EQ(store_read_environment(ctx), 0);
  EXPECT_EQ(ctx->flag_14c, 0);
  EXPECT_EQ(ctx->disallowed_kinds, 6);
  EXPECT_EQ(ctx->model->tolerances[10], 11.0);
  EXPECT_EQ(ctx->model->percentiles, kept);
  EXPECT_EQ(ctx->model->percentile_count, 2);
}

// Writing takes the list from the arguments, while reading is called with no list and puts its
// result into the model. Here the model holds three percentiles and the store five, so the held
// list is too short and a new one must take its place.
TEST_F(Sections, PercentilesReplaceALongerListAndReuseAShorterOne) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.PCTL");
  std::vector<double> five = {0.1, 0.2, 0.3, 0.4, 0.5};
  ASSERT_EQ(store_io_percentiles(ctx, five.data(), 5, kStoreModeWrite), 0);
  // No list and no count writes nothing.
  EXPECT_EQ(store_io_percentiles(ctx, nullptr, 0, kStoreModeWrite), 0);
  store_test::reopen_for_reading(ctx, h);
  // The nines differ from every stored percentile, so a reader that wrote through the old pointer
  // would show up in three[0].
  double three[3] = {9, 9, 9};
  ctx->model->percentiles = three;
  ctx->model->percentile_count = 3;
  ASSERT_EQ(store_io_percentiles(ctx, nullptr, 0, kStoreModeRead), 0);
  EXPECT_NE(ctx->model->percentiles, three);
  // The count of 5 also shows that the empty write above left the stored list as it was and did
  // not replace it with an empty one.
  EXPECT_EQ(ctx->model->percentile_count, 5);
  EXPECT_EQ(ctx->model->percentiles[4], 0.5);
  EXPECT_EQ(three[0], 9.0);  // the caller's list is left alone
}

// Writes through the engine's put_item and loads through item_request, so the member code
// kMemberFitInfo has to lead both ways to the same record.
TEST_F(Sections, FitInformationRoundTripsAndSurveyStatisticDefaultsToOne) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.FITINFO");
  FitInfoRecord fit{};
  // Gives each statistic a different value, -3, -2.5, -2 and so on, so two swapped statistics
  // could not pass. Halves are exact in binary.
  for (int i = 0; i < kFitInfoCount; ++i) fit.values[i] = 0.5 * i - 3;
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberFitInfo, &fit, 0), 0);
  store_test::reopen_for_reading(ctx, h);
  FitInfoRecord back{};
  // A load request names the member by code and carries the address of the record to fill. The
  // load has two results: the caller's record and the model's own fit_info.
  ItemRequest r{};
  r.op = kItemOpLoad;
  r.code = kMemberFitInfo;
  r.fit_info = &back;
  ASSERT_EQ(ctx->methods->item_request(ctx, &r), 0);
  for (int i = 0; i < kFitInfoCount; ++i) EXPECT_EQ(back.values[i], fit.values[i]) << i;
  // The loaded record is put into the model.
  EXPECT_EQ(ctx->model->fit_info->values[3], fit.values[3]);
}

// A store written before the survey statistic was kept has FitStat alone:
// the statistic reads as 1 and the load succeeds.
TEST_F(Sections, ASurveyStatisticMissingFromTheStoreReadsAsOne) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.NOSURVEY");
  // Keeps the opened directories in order, Model and then FitInfo, so that they can be closed from
  // the innermost outwards.
  std::vector<void*> dirs;
  void* dir = h->root;
  for (const char* name : {"Model", "FitInfo"}) {
    void* next = nullptr;
    int32_t instance = -1;  // a new instance of Model; FitInfo has none
    // Each round opens one level below the last. dirs is empty only in the first round, so only
    // Model is given an instance number; FitInfo gets a null pointer.
    ASSERT_EQ(wqItemStoreOpen(dir, &next, name, static_cast<int32_t>(std::strlen(name)),
                              dirs.empty() ? &instance : nullptr, kStoreKindDirectory,
                              kStoreAccessUpdate, nullptr),
              0)
        << name;
    dirs.push_back(next);
    dir = next;
  }
  void* item = nullptr;
  // A second instance number, separate from the one in the loop: this one belongs to FitStat, and
  // the handle needs it below for the reader to find the item.
  int32_t instance = -1;
  ASSERT_EQ(wqItemStoreOpen(dir, &item, "FitStat", 7, &instance, kStoreKindItem, kStoreAccessWrite,
                            nullptr),
            0);
  double v[24];
  for (int i = 0; i < 24; ++i) v[i] = i + 0.25;
  // The record holds 24 doubles, indexes 0 to 23, and so stops just short of values[24], the
  // survey statistic. The last one stored is 23 + 0.25 = 23.25.
  ASSERT_EQ(wqItemStoreWrite(item, "dddddddddddddddddddddddd", v[0], v[1], v[2], v[3], v[4], v[5],
                             v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15],
                             v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23]),
            0);
  wqItemStoreClose(item, 0);
  h->pass_instance = instance;  // the instance FitStat was written as, as the writer keeps it
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) wqItemStoreClose(*it, 1);
  store_test::reopen_for_reading(ctx, h);
  FitInfoRecord back{};
  // Neither 0 nor 1, so the 1.0 expected below has to be set by the reader and cannot be a
  // leftover.
  back.values[24] = -5.0;
  ASSERT_EQ(store_io_fit_info(ctx, &back, kStoreModeRead), 0);
  EXPECT_EQ(back.values[23], 23.25);
  EXPECT_EQ(back.values[24], 1.0);
}

// Statistics stored outside any BY group have to be found by a reader that stands in one, for the
// survey statistic in values[24] as well as for the others.
TEST_F(Sections, FitStatisticsWrittenUngroupedAreFoundFromAGroup) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.FITGROUP");
  FitInfoRecord fit{};
  fit.values[0] = 17.0;
  fit.values[24] = 2.5;
  ASSERT_EQ(store_io_fit_info(ctx, &fit, kStoreModeWrite), 0);
  store_test::reopen_for_reading(ctx, h);
  // Set after the write, so the store has nothing for group 3 and the read can succeed only by
  // turning to the ungrouped record.
  h->group_number = 3;
  FitInfoRecord back{};
  ASSERT_EQ(store_io_fit_info(ctx, &back, kStoreModeRead), 0);
  EXPECT_EQ(back.values[0], 17.0);
  EXPECT_EQ(back.values[24], 2.5);
}

// With a pass number FitStat is a new instance in "Pass%d" below FitInfo and
// NPass lies in the BY group's directory.
TEST_F(Sections, FitStatisticsWithAPassNumberWriteNPassAndReadBackFromThePass) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.FITPASS");
  // Both fields are set before the write, because the writer takes the path of the pass from the
  // handle. They stay set for the first read, which has to follow the same path.
  h->pass_number = 3;
  h->pass_count = 4;
  FitInfoRecord fit{};
  fit.values[5] = 6.5;
  ASSERT_EQ(store_io_fit_info(ctx, &fit, kStoreModeWrite), 0);
  store_test::reopen_for_reading(ctx, h);
  ItemRequest npass{};
  // With -2 as the code the query goes by name and not by member number, so name and name_length
  // must both be filled. The answer comes back in found.
  npass.code = static_cast<uint32_t>(-2);
  npass.name = "NPass";
  npass.name_length = 5;
  store_query_member(ctx, &npass);
  EXPECT_EQ(npass.found, 1);
  FitInfoRecord back{};
  ASSERT_EQ(store_io_fit_info(ctx, &back, kStoreModeRead), 0);
  EXPECT_EQ(back.values[5], 6.5);
  // The same store is read again without the pass level. FitStat exists only below the pass, so
  // the result is 2, the value for data that is not there, and no step error is raised.
  h->pass_number = 0;  // not on the path without the pass level
  FitInfoRecord none{};
  EXPECT_EQ(store_io_fit_info(ctx, &none, kStoreModeRead), 2);
}

// Parameter names and labels: a name of length 0 reads back as missing; the
// names are written only when the procedure asks for them.
TEST_F(Sections, ParameterNamesAndLabelsRoundTrip) {
  // Four entries match the fixture's four columns. Entry 1 has no name and entries 0 to 2 have no
  // label; the ones checked must come back as null pointers and not as empty strings.
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.NAMES");
  Arena a(ctx->engine_pool);
  model->parm_names = a.make<char*>(4);
  model->parm_names[0] = a.text("Intercept");
  model->parm_names[2] = a.text("x");
  model->parm_names[3] = a.text("x*x");
  model->parm_labels = a.make<char*>(4);
  model->parm_labels[3] = a.text("x squared");
  ASSERT_EQ(store_io_parm_names(ctx, kStoreModeWrite), 0);  // not asked for: nothing
  // The same call now writes the names. The call above returned 0 too, so its result does not tell
  // whether anything was stored.
  ctx->store_parm_names = 1;
  ASSERT_EQ(store_io_parm_names(ctx, kStoreModeWrite), 0);
  store_test::reopen_for_reading(ctx, h);
  // Both arrays are dropped so that the reader has to build them again from the store.
  model->parm_names = nullptr;
  model->parm_labels = nullptr;
  ASSERT_EQ(store_io_parm_names(ctx, kStoreModeRead), 0);
  ASSERT_NE(model->parm_names, nullptr);
  EXPECT_STREQ(model->parm_names[0], "Intercept");
  EXPECT_EQ(model->parm_names[1], nullptr);
  EXPECT_STREQ(model->parm_names[3], "x*x");
  ASSERT_NE(model->parm_labels, nullptr);
  EXPECT_EQ(model->parm_labels[0], nullptr);
  EXPECT_STREQ(model->parm_labels[3], "x squared");
  EXPECT_NE(ctx->names_pool, nullptr);
}

// The derivative vectors are packed over the model's parameters: with the
// fixture's p = 4 columns each holds k = 10 elements and the work matrix is
// 4 by 4.
TEST_F(Sections, DegreesOfFreedomDataRoundTripsWithAndWithoutSecondDerivatives) {
  const int32_t p = model->column_count;
  const int32_t k = p * (p + 1) / 2;
  ASSERT_EQ(k, 10);
  // Method 4 is stored without second derivatives and method 5 with them, each in a store of its
  // own, so the reader's choice between the two layouts is covered both ways.
  for (int method : {4, 5}) {
    ctx->read_store = nullptr;
    ctx->model->in_store = nullptr;
    ItemStoreHandle* h = store_test::create_store(ctx, method == 4 ? "WORK.KR4" : "WORK.KR5");
    // Three values for two covariance parameters, as a packed triangle needs: 2 * 3 / 2 = 3.
    double wij[3] = {1, 2, 3};
    std::vector<double> d0(static_cast<size_t>(k)), d1(static_cast<size_t>(k));
    for (int32_t i = 0; i < k; ++i) {
      // The two vectors overlap but are shifted by three steps: d0 runs from 0.1 to 1.0 and d1
      // from 0.4 to 1.3. Mixing them up would give 1.0 where the last element of d1 is checked.
      d0[static_cast<size_t>(i)] = 0.1 * (i + 1);
      d1[static_cast<size_t>(i)] = 0.1 * (i + 4);
    }
    double* first[2] = {d0.data(), d1.data()};
    // One vector for each pair of the two parameters, each filled with its own number, so
    // second_der[2] can be recognised by its 3.0.
    std::vector<double> s0(static_cast<size_t>(k), 1.0), s1(s0.size(), 2.0), s2(s0.size(), 3.0);
    double* second[3] = {s0.data(), s1.data(), s2.data()};
    std::vector<double> triple(3 * static_cast<size_t>(k), 0.0);
    triple[2] = 9.0;
    KRSatInfo kr{};
    kr.method = method;
    kr.param_count = 2;
    kr.vector_length = k;
    kr.work_dim = p;
    kr.sizes_flag = 1;
    kr.wij = wij;
    kr.first_der = first;
    // For method 4 both pointers stay null from the value initialisation of kr, and the reader
    // must give second_der back as null.
    if (method == 5) {
      kr.second_der = second;
      kr.triple_vector = triple.data();
    }
    ASSERT_EQ(ctx->methods->put_item(ctx, kMemberKRSatInfo, &kr, 0), 0);
    EXPECT_EQ(kr.written, 1);
    store_test::reopen_for_reading(ctx, h);
    // Without a record in the model the load has to create one; otherwise the checks could be
    // reading the data just written.
    ctx->model->kr_sat_info = nullptr;
    ItemRequest r{};
    r.op = kItemOpLoad;
    r.code = kMemberKRSatInfo;
    ASSERT_EQ(ctx->methods->item_request(ctx, &r), 0);
    KRSatInfo* back = ctx->model->kr_sat_info;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->method, method);
    EXPECT_EQ(back->sizes_flag, 1);
    EXPECT_EQ(back->work_dim, p);
    EXPECT_EQ(back->vector_length, k);
    EXPECT_EQ(back->wij[2], 3.0);
    // The last element of the last vector is checked, index 9 of vector 1, because an error in
    // count or length would show there first.
    EXPECT_EQ(back->first_der[1][k - 1], d1.back());
    if (method == 5) {
      EXPECT_EQ(back->second_der[2][k - 1], 3.0);
      EXPECT_EQ(back->triple_vector[2], 9.0);
    } else {
      EXPECT_EQ(back->second_der, nullptr);
    }
    // DDFMethod lies in the root.
    ItemRequest q{};
    q.code = static_cast<uint32_t>(-2);
    q.name = "DDFMethod";
    q.name_length = 9;
    store_query_member(ctx, &q);
    EXPECT_EQ(q.found, 1);
    wqItemStoreClose(h->root, kStoreCloseKeep);
    h->root = nullptr;
  }
}

// Sizes the reading model's p = 4 parameters do not have, or a count of
// covariance parameters the Wij record does not hold, end the step (1020)
// with 505/15 naming the member, before anything is sized by them.
TEST_F(Sections, DegreesOfFreedomSizesAreHeldToTheModelAndTheRecords) {
  // The three sizes to store and the member that the message must name. what labels the case in a
  // failure report.
  struct Case {
    const char* what;
    int32_t work_dim, vector_length, param_count;
    const char* member;
  };
  // With p = 4 the valid sizes are 4 and 10. The 15 would fit p = 5, and 46341 squared is
  // 2147488281, just above the largest 32-bit integer, 2147483647. The 40000 passes the check of
  // Sizes but would need 40000 * 40001 / 2 = 800020000 elements, while Wij holds 3.
  const Case cases[] = {
      {"a work matrix of another model", 5, 10, 1, "KRSatInfo/Sizes"},
      {"vectors of another model", 4, 15, 1, "KRSatInfo/Sizes"},
      {"vectors of 2^31-1 elements", 4, INT32_MAX, 1, "KRSatInfo/Sizes"},
      {"a work matrix of 46341 squared", 46341, 10, 1, "KRSatInfo/Sizes"},
      {"a negative covariance parameter count", 4, 10, -1, "KRSatInfo/Sizes"},
      {"more covariance parameters than Wij holds", 4, 10, 40000, "KRSatInfo/Wij"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx->read_store = nullptr;
    ctx->model->in_store = nullptr;
    const std::string name = "WORK.KRBAD" + std::to_string(++n);
    ItemStoreHandle* h = store_test::create_store(ctx, name.c_str());
    void* dir = nullptr;
    void* item = nullptr;
    // Sizes and Wij are written directly so that they can disagree with the model and with each
    // other.
    ASSERT_EQ(wqItemStoreOpen(h->root, &dir, "KRSatInfo", 9, nullptr, kStoreKindDirectory,
                              kStoreAccessWrite, nullptr),
              0);
    ASSERT_EQ(wqItemStoreOpen(dir, &item, "Sizes", 5, nullptr, kStoreKindItem, kStoreAccessWrite,
                              nullptr),
              0);
    ASSERT_EQ(wqItemStoreWrite(item, "lllc", c.work_dim, c.vector_length, c.param_count, 0), 0);
    wqItemStoreClose(item, 0);
    const double wij[3] = {1, 2, 3};
    ASSERT_EQ(
        wqItemStoreOpen(dir, &item, "Wij", 3, nullptr, kStoreKindItem, kStoreAccessWrite, nullptr),
        0);
    // A count before the letter makes the call take the address of an array, where a format such
    // as lllc takes one argument for each letter.
    ASSERT_EQ(wqItemStoreWrite(item, "3d", wij), 0);
    wqItemStoreClose(item, 0);
    wqItemStoreClose(dir, 0);
    store_test::reopen_for_reading(ctx, h);
    ctx->model->kr_sat_info = nullptr;
    // Messages add up over the cases, so each round counts them first and then expects exactly one
    // more.
    const size_t before = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).size();
    // The read is expected to end the step and not to return, so it runs inside step_error, which
    // hands back the error code for the comparison.
    EXPECT_EQ(step_error([&] { store_io_krsat_info(ctx, kStoreModeRead); }), kHostErrorStoreOrFile);
    const auto damaged = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged);
    ASSERT_EQ(damaged.size(), before + 1);
    ASSERT_GE(damaged.back().size(), 2u);
    EXPECT_EQ(damaged.back()[0], name);
    EXPECT_EQ(damaged.back()[1], c.member);
    // Still null after the failed read: no half-filled record may be left in the model.
    EXPECT_EQ(ctx->model->kr_sat_info, nullptr);
    wqItemStoreClose(h->root, kStoreCloseKeep);
    h->root = nullptr;
  }
}

// The store is created and reopened with nothing written to it. The read must answer 2 and leave
// the model's pointer on the caller's record, neither cleared nor replaced.
TEST_F(Sections, AByGroupWithoutDegreesOfFreedomDataReadsAsTwoAndKeepsTheRecord) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.NOKR");
  store_test::reopen_for_reading(ctx, h);
  KRSatInfo mine{};
  ctx->model->kr_sat_info = &mine;
  EXPECT_EQ(store_io_krsat_info(ctx, kStoreModeRead), 2);
  EXPECT_EQ(ctx->model->kr_sat_info, &mine);
}

TEST_F(Sections, FullModelRoundTripsIntoAFreshModel) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.FULL");
  Arena a(ctx->engine_pool);
  // Builds a full model of three effects: an intercept, one with a class count and one that refers
  // to a constructed effect. Only the last has a spec, so effects with and without one are both
  // written.
  auto* full = a.make<ModelDescription>();
  full->effect_count = 3;
  full->effects = a.make<ModelEffect>(3);
  full->effects[0].name = a.text("Intercept");
  full->effects[1].name = a.text("A");
  full->effects[1].sizes_class_count = 1;
  full->effects[2].name = a.text("sp");
  full->effects[2].sizes_eft_count = 1;
  full->effects[2].spec = a.make<EffectSpec>();
  full->effects[2].spec->carried_values[0] = 5;
  full->constructed_count = 1;
  full->constructed = a.make<ConstructedEffectVar>(1);
  full->constructed[0].name = a.text("sp");
  full->constructed[0].nameLength = 2;
  full->constructed[0].isGroupHead = 1;
  full->model_flags[0] = 0x40;
  ctx->model->full_model = full;
  ASSERT_EQ(store_write_full_model(ctx), 0);
  EXPECT_EQ(ctx->full_model_saved, 1);
  store_test::reopen_for_reading(ctx, h);
  ctx->model->full_model = nullptr;
  ASSERT_EQ(store_read_full_model(ctx), 0);
  ModelDescription* f = ctx->model->full_model;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->effect_count, 3);
  EXPECT_EQ(f->model_flags[0], 0x40);
  EXPECT_EQ(f->effects[1].sizes_class_count, 1);
  EXPECT_EQ(f->effects[2].sizes_eft_count, 1);
  // The writer's effects were never given a model pointer. The reader has to set it to the new
  // description, not to the one in ctx->model.
  EXPECT_EQ(f->effects[2].model, f);
  // The spec that was read is found in the handle, under the index of its effect, and carries the
  // name of the effect although the written spec was given none.
  ASSERT_NE(h->model_specs[2], nullptr);
  EXPECT_EQ(h->model_specs[2]->carried_values[0], 5);
  EXPECT_STREQ(h->model_specs[2]->name, "sp");
  // Takes exactly two characters, the stored nameLength, and so does not depend on a terminator.
  EXPECT_EQ(std::string(f->constructed[0].name, 2), "sp");
  // For the head of a group the primary name is its own name, and the pointers themselves must be
  // equal.
  EXPECT_EQ(f->constructed[0].primaryName, f->constructed[0].name);
  // The procedure step's EFFECT texts reach the host's record (none here).
  HostTask* task = host_current_task();
  ASSERT_NE(task->effect_texts, nullptr);
  EXPECT_EQ(task->effect_texts->count, 0);
  EXPECT_EQ(task->effect_texts->from_store, 1);
}

// A model stored with its full model in one step is read back in the next.
TEST_F(Sections, TheFullModelIsReadBackInAFreshStep) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.FULLSTEP");
  Arena a(ctx->engine_pool);
  auto* full = a.make<ModelDescription>();
  full->effect_count = 2;
  full->effects = a.make<ModelEffect>(2);
  full->effects[0].name = a.text("Intercept");
  full->effects[1].name = a.text("B");
  full->effects[1].sizes_class_count = 1;
  ctx->model->full_model = full;
  ASSERT_EQ(store_write_full_model(ctx), 0);
  // The root is closed with the keep option before the step ends, since the next step opens the
  // store again by its name.
  ASSERT_EQ(wqItemStoreClose(h->root, kStoreCloseKeep), 0);
  ctx->model->out_store = nullptr;
  // From here on the test works only with next and its own pool; ctx, h and a belong to the step
  // that has ended.
  session().end_step();
  session().begin_step();

  EngineContext* next = start_engine();
  bind_model(next, 2);
  Arena b(next->engine_pool);
  // The input handle is filled by hand, because the helper that reopens a store works on a handle
  // from the same step and this one starts from nothing but the store's name.
  auto* in = b.make<ItemStoreHandle>();
  in->scratch = b.make<char>(1024);
  in->scratch_size = 1024;
  std::snprintf(in->full_name, sizeof in->full_name, "%s", "WORK.FULLSTEP");
  in->name_length = 13;
  // Selects members 1 to 27 in a bit map whose highest bit comes first in each byte. Member 1 is
  // 0x40 in byte 0, member 8 is 0x80 in byte 1 and member 27 is 0x10 in byte 3.
  for (int32_t c = 1; c <= 27; ++c) in->selected[c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
  StoreOpenInfo info{};
  void* root = nullptr;
  ASSERT_EQ(wqItemStoreOpen(nullptr, &root, in->full_name, in->name_length, nullptr, kStoreKindRoot,
                            kStoreAccessRead, &info),
            0);
  in->root = root;
  // Without BY groups the directory of the current group is the root itself.
  in->by_dir = root;
  in->open_mode = 1;
  next->model->in_store = in;
  ASSERT_EQ(store_read_full_model(next), 0);
  ASSERT_NE(next->model->full_model, nullptr);
  EXPECT_EQ(next->model->full_model->effect_count, 2);
  EXPECT_EQ(next->model->full_model->effects[1].sizes_class_count, 1);
  wqItemStoreClose(root, kStoreCloseKeep);
}

// The selection bit holds for both directions. An excluded member is no error: the write returns 0
// without saving anything and the read returns 2.
TEST_F(Sections, AFullModelExcludedFromTheSelectionIsNeitherWrittenNorRead) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.NOFULL");
  // Clears the one bit of the full model, placed by the same highest-bit-first rule used to select
  // members, and leaves the others alone.
  h->selected[kMemberFullModel / 8] &= static_cast<uint8_t>(~(0x80 >> (kMemberFullModel % 8)));
  Arena a(ctx->engine_pool);
  auto* full = a.make<ModelDescription>();
  full->effect_count = 1;
  full->effects = a.make<ModelEffect>(1);
  full->effects[0].name = a.text("Intercept");
  ctx->model->full_model = full;
  ASSERT_EQ(store_write_full_model(ctx), 0);
  EXPECT_EQ(ctx->full_model_saved, 0);
  store_test::reopen_for_reading(ctx, h);
  EXPECT_EQ(store_read_full_model(ctx), 2);
  // Selects the member again, so the second result of 2 has a different cause from the first: now
  // the reader looks and finds nothing.
  h->selected[kMemberFullModel / 8] |= static_cast<uint8_t>(0x80 >> (kMemberFullModel % 8));
  EXPECT_EQ(store_read_full_model(ctx), 2);  // no FullModel directory
}

// Stores a two-column zero-inflation model, an intercept in column 0 and the continuous variable Z
// in column 1, together with its link, estimates and covariances, and rebuilds it from the store
// alone.
TEST_F(Sections, ZeroInflationModelRoundTrips) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.ZI");
  Arena a(ctx->engine_pool);
  auto* zi = a.make<ZeroInflationModel>();
  auto* d = a.make<ModelDescription>();
  d->column_count = 2;
  d->effect_count = 2;
  d->effects = a.make<ModelEffect>(2);
  d->effects[0].name = a.text("Intercept");
  d->effects[0].column_count = 1;
  d->effects[0].spec = a.make<EffectSpec>();
  d->effects[0].spec->name = a.text("INTERCEPT");
  d->effects[0].spec->name_length = 9;
  d->effects[1].name = a.text("Z");
  d->effects[1].first_column = 1;
  d->effects[1].column_count = 1;
  d->effects[1].cont_member_count = 1;
  // An index into cont_vars, not a column number: entry 0 is Z, whose column in the design is 1.
  d->effects[1].cont_members = a.array<int32_t>({0});
  d->effects[1].spec = a.make<EffectSpec>();
  // effect_spec_count and effect_spec_list give access to the spec's own count and list, which
  // repeat here what the effect says: one member, with index 0.
  effect_spec_count(*d->effects[1].spec, 0) = 1;
  effect_spec_list(*d->effects[1].spec, 0) = a.array<int32_t>({0});
  d->cont_var_count = 1;
  d->cont_vars = a.make<ModelVariable>(1);
  auto* desc = a.make<VariableDescriptor>();
  desc->name = a.text("Z");
  desc->name_length = 1;
  desc->type = kVarNumeric;
  // A stored variable read back by its entry is given its stored format.
  desc->format_name = a.text("BEST                            ");
  // Only the first 4 characters of the blank-padded name count. The format's number is looked up
  // and not written as a constant, and the test stops if the lookup fails.
  desc->format_name_length = 4;
  desc->format_flag = 1;
  desc->format_width = 12;
  ASSERT_EQ(wqFormatLookup("BEST", 4, 70, &desc->format_number), 0);
  d->cont_vars[0].descriptor = desc;
  d->cont_vars[0].centre = 1.25;
  zi->zi_description = d;
  zi->zi_link = 7;
  zi->zi_gamma = a.array<double>({0.5, -0.25});
  // The array has 2 * 4 + 3 = 11 elements, valued 1 to 11, so a shortened or shifted copy fails
  // the comparison. The 11 in the check below must change together with this size.
  std::vector<double> cov(2 * 4 + 3);
  for (size_t i = 0; i < cov.size(); ++i) cov[i] = 1.0 + static_cast<double>(i);
  zi->zi_cov = a.array<double>(cov);
  ctx->model->zi_model = zi;
  ASSERT_EQ(store_io_zero_inflation(ctx, kStoreModeWrite), 0);
  store_test::reopen_for_reading(ctx, h);
  ctx->model->zi_model = nullptr;
  ASSERT_EQ(store_io_zero_inflation(ctx, kStoreModeRead), 0);
  ZeroInflationModel* back = ctx->model->zi_model;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->zi_link, 7);
  EXPECT_EQ(back->zi_gamma[1], -0.25);
  EXPECT_EQ(std::vector<double>(back->zi_cov, back->zi_cov + 11), cov);
  ModelDescription* bd = back->zi_description;
  ASSERT_EQ(bd->effect_count, 2);
  EXPECT_STREQ(bd->effects[0].name, "Intercept");  // "INTERCEPT" under the collating compare
  EXPECT_EQ(bd->effects[1].cont_member_count, 1);
  ASSERT_EQ(bd->cont_var_count, 1);
  EXPECT_EQ(bd->cont_vars[0].centre, 1.25);
  EXPECT_EQ(std::string(bd->cont_vars[0].descriptor->name), "Z");
  EXPECT_EQ(bd->cont_vars[0].descriptor->format_width, 12);
  EXPECT_EQ(bd->class_var_count, 0);
}

// A failed Environment write at terminate discards the output store, still
// releases everything, and then ends the step with error 1012.
TEST_F(Sections, TerminateFinishesItsSequenceWhenTheEnvironmentCannotBeWritten) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.ENVFAIL");
  // Puts the handle in the state of a store with a committed group, while the missing directory
  // set next makes the write at terminate fail.
  h->group_committed = 1;
  h->by_dir = nullptr;  // no BY-group directory: the write fails
  // terminate raises its error only after the clean-up, so the checks that follow look at what it
  // left behind.
  EXPECT_EQ(step_error([&] { ctx->methods->terminate(ctx, 0); }), kHostErrorStoreOrOption);
  EXPECT_EQ(ctx->engine_pool, nullptr);  // the sequence ran to its end
  // Either of the two messages will do: the expectation fails only if both lists are empty.
  EXPECT_FALSE(message_args(kMessageGroupEngine, kMsgStoreDiscarded).empty() &&
               message_args(kMessageGroupEngine, kMsgStoreDiscardedByProcedure).empty());
}

}  // namespace
