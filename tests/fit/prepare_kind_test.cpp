// Per-kind preparation of statements: what each kind needs, the warnings and
// the missing-quantity status, and the per-effect denominator degrees of
// freedom by DDF method.
#include <cstring>

#include "engine/statements/effect_association.h"
#include "engine/statements/prepare_kind.h"
#include "host/item_records.h"
#include "host/message_numbers.h"
#include "store/item_store_handle.h"
#include "tests/fit/fit_fixture.h"

namespace fit_test {
namespace {

using design_test::E;

constexpr int32_t kTest = 1, kLsmeans = 2, kScore = 5, kEstimate = 6, kCode = 8, kShow = 9;

class Prepare : public FitFixture {
 protected:
  void SetUp() override {
    FitFixture::SetUp();
    data(read_text("classified.csv"));
    model({{"a", {"k", "m", "t"}}, {"b", {"hi", "lo"}}}, {{"x"}},
          {E(), E({0}), E({1}), E({}, {}, {0})}, kCodingFullRank | kCodingNoStandardize);
    bind();
    fitted_.tolerances[kTolSingular] = 1.110223024625157e-12;
    ctx_->linear_model = 1;
    info_.values[1] = 0.2;   // scale
    info_.values[4] = 35.0;  // error df
    den_df_.assign(4, -1.0);
    df_.den_df = den_df_.data();
    marks_.assign(5, '0');
    df_.parm_marks = marks_.data();
    // The fitting procedure hands over its estimates (member 3).
    parameters_.assign(5, 0.5);
    held_ = ItemRecord{};
    held_.data = parameters_.data();
    held_.count = 5;
    fitted_.items[2] = &held_;
  }
  // A model read from a store named WORK.M, not bound to its data, holding
  // the parameter estimates but no covariance.
  void from_store(int32_t by_vars) {
    source_.data_set = nullptr;
    store_ = ItemStoreHandle{};
    std::strcpy(store_.full_name, "WORK.M");
    store_.name_length = 6;
    store_.by_var_count = by_vars;
    fitted_.in_store = &store_;
    ctx_->linear_model = 0;
  }
  std::vector<double> den_df_, parameters_;
  std::vector<char> marks_;
  ItemStoreHandle store_{};
  ItemRecord held_{};
};

// The preparation has one build for every processor: the cases run under
// both processor-feature words.
TEST_F(Prepare, PerEffectDfByMethod) {
  struct Case {
    int32_t method;
    int32_t kind;
    double want;  // NaN: the missing value of letter I
  } cases[] = {
      {0, kTest, 35.0}, {2, kEstimate, 35.0}, {1, kLsmeans, NAN},
      {1, kScore, NAN}, {1, kShow, NAN},      {3, kTest, 35.0},  // no DenDF member: default
  };
  const uint32_t features = session().host()->system->processor_features;
  for (const uint32_t word : {features, features ^ kProcessorAvx})
    for (const auto& c : cases) {
      session().host()->system->processor_features = word;
      ctx_->ddf_method = c.method;
      std::fill(den_df_.begin(), den_df_.end(), -1.0);
      ASSERT_EQ(stmt_prepare_kind(ctx_, c.kind), 0) << c.method << " " << c.kind;
      for (double v : den_df_) {
        if (std::isnan(c.want)) {
          EXPECT_EQ(missing::bits_of(v), missing::bits_of(missing::letter('I')));
        } else {
          EXPECT_EQ(v, c.want);
        }
      }
    }
  session().host()->system->processor_features = features;
  EXPECT_EQ(df_.default_df, 35.0);
  EXPECT_EQ(flags_[kFitCovariance], 1) << "TEST made the covariance available";
}

TEST_F(Prepare, DenDFMemberValuesAreCopied) {
  std::vector<double> stored = {1, 2, 3, 4};
  ItemRecord r{};
  r.data = stored.data();
  r.count = 4;
  fitted_.items[12] = &r;
  ctx_->ddf_method = kDdfFromDenDF;
  ASSERT_EQ(stmt_prepare_kind(ctx_, kScore), 0);
  EXPECT_EQ(df_.den_df, den_df_.data()) << "the per-effect array keeps its place";
  EXPECT_EQ(den_df_, stored);
}

TEST_F(Prepare, DfDataOfAnotherMethod) {
  KRSatInfo k{};
  k.method = 4;
  fitted_.kr_sat_info = &k;
  struct Case {
    int32_t method;
    int32_t want;
    int32_t msg385;
  } cases[] = {{4, 0, 0}, {5, 5, 1}};
  for (const auto& c : cases) {
    flags_[kFitKRSatInfo] = 0;
    ctx_->ddf_method = c.method;
    EXPECT_EQ(stmt_prepare_kind(ctx_, kShow), c.want) << c.method;
    EXPECT_EQ(static_cast<int32_t>(message_args(kMessageGroupEngine, kMsgDfDataOtherMethod).size()),
              c.msg385);
  }
  EXPECT_EQ(as_.ddf_method, 4);
  EXPECT_EQ(ctx_->worst_status, 4);
}

TEST_F(Prepare, MissingCovarianceOfAStoredModel) {
  struct Case {
    int32_t by_vars;
    uint8_t quiet;
    int32_t want_status;
    size_t want_notes;
  } cases[] = {{0, 0, 5, 1}, {2, 0, 11, 2}, {0, 1, 5, 2}};
  for (const auto& c : cases) {
    from_store(c.by_vars);
    std::fill(std::begin(flags_), std::end(flags_), 0);
    ctx_->no_missing_quantities = c.quiet;
    EXPECT_EQ(stmt_prepare_kind(ctx_, kTest), c.want_status);
    const auto notes = message_args(kMessageGroupEngine, kMsgCovarianceMissing);
    ASSERT_EQ(notes.size(), c.want_notes);
    EXPECT_EQ(notes.back(), (std::vector<std::string>{"WORK.M"}));
    EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgParametersMissing).empty())
        << "the parameters were held";
  }
  // CODE needs only the parameters.
  EXPECT_EQ(stmt_prepare_kind(ctx_, kCode), 0);
}

int32_t one_sample(void*, int64_t index, double* buffer) {
  if (index > 0) return 0;
  for (int i = 0; i < 5; ++i) buffer[i] = i;
  return 1;
}

TEST_F(Prepare, TestDoesNotRunOnSamples) {
  fitted_.sample_fetch = &one_sample;
  EXPECT_EQ(stmt_prepare_kind(ctx_, kTest), 5);
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgNotOnSamples),
            (std::vector<std::vector<std::string>>{{"TEST"}}));
  // Other kinds need neither parameters nor covariance on samples.
  EXPECT_EQ(stmt_prepare_kind(ctx_, kEstimate), 0);
  EXPECT_EQ(flags_[kFitCovariance], 0);
}

TEST_F(Prepare, AssociationsNeedCrossproductsOrTheHessian) {
  as_.has_ce_members = 0;
  EXPECT_EQ(effect_association_prepare(ctx_), 0);
  as_.has_ce_members = 1;
  source_.data_set = nullptr;  // no data: no X'X
  EXPECT_EQ(effect_association_prepare(ctx_), 5);
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgAssociationMissing).size(), 1u);
  EXPECT_EQ(ctx_->worst_status, 4);
}

// Without data there is no X'X; a Hessian the fitting procedure handed over
// (member 22) serves in its place, copied into the association.
TEST_F(Prepare, AssociationsFallBackOnTheHessianWithoutCrossproducts) {
  std::vector<double> hessian(15);
  for (size_t i = 0; i < hessian.size(); ++i) hessian[i] = 1.0 + 0.5 * static_cast<double>(i);
  ItemRecord held{};
  held.data = hessian.data();
  held.count = 15;
  fitted_.items[6] = &held;
  source_.data_set = nullptr;
  model_.effects[1].constructed_count = 1;
  as_.has_ce_members = 1;
  as_.pool = &session().task_pool()->header;
  ASSERT_EQ(effect_association_prepare(ctx_), 0);
  EXPECT_EQ(flags_[kFitXpX], 0);
  EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgAssociationMissing).empty());
  const EffectAssociation* a = model_.effects[1].association;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::vector<double>(a->data, a->data + 15), hessian);
}

// Effects 1 and 3 have constructed members and no association yet; effect
// 2 has its own already. X'X comes from the data pass; the two share one
// record made from the statement pool, which statement processing frees.
TEST_F(Prepare, AssociationsAreSharedByTheEffectsWithConstructedMembers) {
  // X'X first: the data pass reads the effects as they are; their
  // constructed members are only marked for the attachment.
  ASSERT_EQ(fit_quantity_ensure(ctx_, kCodeXpX, true), 0);
  EffectAssociation own{};
  model_.effects[1].constructed_count = 1;
  model_.effects[2].constructed_count = 1;
  model_.effects[2].association = &own;
  model_.effects[3].constructed_count = 1;
  as_.has_ce_members = 1;
  as_.pool = &session().task_pool()->header;
  ASSERT_EQ(effect_association_prepare(ctx_), 0);
  const EffectAssociation* a = model_.effects[1].association;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(model_.effects[3].association, a);
  EXPECT_EQ(model_.effects[2].association, &own);
  EXPECT_EQ(model_.effects[0].association, nullptr);
  EXPECT_EQ(as_.ce_buffers_owned, 1);
  ASSERT_NE(as_.xpx, nullptr);
  EXPECT_NE(a->data, as_.xpx) << "a copy";
  EXPECT_EQ(std::vector<double>(a->data, a->data + 15), std::vector<double>(as_.xpx, as_.xpx + 15));
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(std::vector<int32_t>(a->rows[j], a->rows[j] + 4), std::vector<int32_t>(4, -99));
  }
  // Order 0 gives no record and fails; no constructed member, nothing to do.
  ModelEffect effects[2]{};
  effects[1].constructed_count = 1;
  ModelDescription m{};
  m.effect_count = 2;
  m.effects = effects;
  EXPECT_EQ(effect_attach_crossproducts(&m, as_.xpx, 0, 0, as_.pool), 1);
  EXPECT_EQ(effects[1].association, nullptr);
  effects[1].constructed_count = 0;
  EXPECT_EQ(effect_attach_crossproducts(&m, as_.xpx, 5, 0, as_.pool), 0);
  EXPECT_EQ(effects[1].association, nullptr);
}

}  // namespace
}  // namespace fit_test
