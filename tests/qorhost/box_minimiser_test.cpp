// The host's minimiser over a box ("wqznlo"): minima of quadratics
// (y - x)'A(y - x) against an exact box QP (quadprog, fixture
// tests/reference/simulate/minimiser_cases.csv, script make_chibarsq.R),
// from starts inside and outside the box; the last value callback at the
// point returned; reset, counters and destroy; objects running at the same
// time on several threads; runs that cannot succeed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "host/minimiser_extension.h"
#include "qorhost/box_minimiser.h"
#include "tests/support/reference_csv.h"

namespace {

// A quadratic problem and what the callbacks saw.
struct Quadratic {
  int32_t q = 0;
  std::vector<double> A;  // packed by rows
  std::vector<double> y, lo, up, start, x_ref;
  double min_ref = 0;
  std::vector<double> last_x;  // the point of the last value callback
  double last_value = 0;
  double value_sink = 0;
};

double a_at(const Quadratic& p, int32_t i, int32_t j) {
  return i >= j ? p.A[i * (i + 1) / 2 + j] : p.A[j * (j + 1) / 2 + i];
}

Quadratic* problem_of(MinimiserObject* o) { return static_cast<Quadratic*>(o->settings->datum); }

int32_t objective(MinimiserObject* o) {
  Quadratic* p = problem_of(o);
  const double* x = o->settings->point;
  double f = 0;
  for (int32_t i = 0; i < p->q; ++i) {
    for (int32_t j = 0; j < p->q; ++j) f += (p->y[i] - x[i]) * a_at(*p, i, j) * (p->y[j] - x[j]);
  }
  o->state->value = f;
  if (o->counters->value_out != nullptr) *o->counters->value_out = f;
  ++o->counters->objective_evaluations;
  p->last_x.assign(x, x + p->q);
  p->last_value = f;
  return 0;
}

int32_t objective_gradient(MinimiserObject* o) {
  objective(o);
  Quadratic* p = problem_of(o);
  const double* x = o->settings->point;
  for (int32_t i = 0; i < p->q; ++i) {
    double s = 0;
    for (int32_t j = 0; j < p->q; ++j) s += a_at(*p, i, j) * (p->y[j] - x[j]);
    o->state->gradient[i] = -2 * s;
  }
  ++o->counters->gradient_evaluations;
  return 0;
}

std::vector<Quadratic> cases() {
  const auto t = kelvorin_test::read_reference_csv("simulate/minimiser_cases.csv");
  std::vector<Quadratic> out;
  for (const auto& row : t.rows) {
    auto at = [&](const std::string& n) { return row[static_cast<size_t>(t.column(n))]; };
    Quadratic p;
    p.q = static_cast<int32_t>(at("q"));
    for (int i = 1; i <= p.q; ++i) {
      const std::string k = std::to_string(i);
      p.y.push_back(at("y" + k));
      p.lo.push_back(at("lo" + k));
      p.up.push_back(at("up" + k));
      p.start.push_back(at("s" + k));
      p.x_ref.push_back(at("x" + k));
      for (int j = 1; j <= i; ++j) p.A.push_back(at("a" + k + std::to_string(j)));
    }
    p.min_ref = at("min");
    out.push_back(p);
  }
  return out;
}

// A new object of the extension set up for p, its point vector x (the start).
MinimiserObject* set_up_object(MinimiserExtension* ext, Quadratic& p, std::vector<double>& x) {
  MinimiserObject* o = ext->create(ext, 0);
  if (o == nullptr) return nullptr;
  o->self = o;
  o->callbacks->objective = &objective;
  o->callbacks->objective_gradient = &objective_gradient;
  o->settings->dimension = p.q;
  x = p.start;
  o->settings->point = x.data();
  o->settings->lower = p.lo.data();
  o->settings->upper = p.up.data();
  o->settings->datum = &p;
  o->counters->value_out = &p.value_sink;
  return o;
}

class BoxMinimiser : public ::testing::Test {
 protected:
  void SetUp() override {
    ext_ = static_cast<MinimiserExtension*>(qor::minimiser_extension_load(u"wqznlo"));
    ASSERT_NE(ext_, nullptr);
  }
  void TearDown() override {
    ext_->unload(ext_);
    qor::minimiser_host().reset_switches();
  }
  // A new object set up for p, its point vector x.
  MinimiserObject* object_for(Quadratic& p, std::vector<double>& x) {
    MinimiserObject* o = set_up_object(ext_, p, x);
    EXPECT_NE(o, nullptr);
    EXPECT_EQ(o->methods->initialise(o), 0);
    return o;
  }
  MinimiserExtension* ext_ = nullptr;
};

TEST_F(BoxMinimiser, MinimaAgreeWithAnExactBoxQP) {
  std::vector<Quadratic> all = cases();
  ASSERT_EQ(all.size(), 4u);
  const int64_t live = qor::minimiser_host().live_objects.load();
  for (size_t c = 0; c < all.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c + 1));
    Quadratic& p = all[c];
    std::vector<double> x;
    MinimiserObject* o = object_for(p, x);
    const int32_t status = o->methods->run(o);
    EXPECT_GE(status, 1);
    EXPECT_LE(status, 10);
    // The minimum within 1e-9 of its scale (y'Ay), the point within the box.
    double scale = 0;
    for (int32_t i = 0; i < p.q; ++i) {
      for (int32_t j = 0; j < p.q; ++j) scale += std::fabs(p.y[i] * a_at(p, i, j) * p.y[j]);
    }
    EXPECT_NEAR(p.last_value, p.min_ref, 1e-9 * std::max(1.0, scale));
    for (int32_t i = 0; i < p.q; ++i) {
      EXPECT_GE(x[i], p.lo[i]);
      EXPECT_LE(x[i], p.up[i]);
      EXPECT_NEAR(x[i], p.x_ref[i], 1e-6 * std::max(1.0, std::fabs(p.x_ref[i])));
    }
    // The last value callback was made at the point returned.
    EXPECT_EQ(p.last_x, x);
    EXPECT_EQ(p.value_sink, p.last_value);
    EXPECT_EQ(o->state->value, p.last_value);
    EXPECT_GT(o->counters->objective_evaluations, 0);
    EXPECT_GT(o->counters->gradient_evaluations, 0);
    o->methods->reset(o);
    EXPECT_EQ(o->counters->objective_evaluations, 0);
    EXPECT_EQ(o->counters->gradient_evaluations, 0);
    o->methods->destroy(&o);
    EXPECT_EQ(o, nullptr);
  }
  EXPECT_EQ(qor::minimiser_host().live_objects.load(), live);
}

TEST_F(BoxMinimiser, ObjectsRunAtTheSameTimeWithoutSharedState) {
  const std::vector<Quadratic> base = cases();
  // Sequential results first.
  std::vector<std::vector<double>> expected;
  for (Quadratic p : base) {
    std::vector<double> x;
    MinimiserObject* o = object_for(p, x);
    o->methods->run(o);
    expected.push_back(x);
    o->methods->destroy(&o);
  }
  // Four threads, one object each, every problem 50 times.
  std::vector<std::vector<std::vector<double>>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < 50; ++r) {
        Quadratic p = base[static_cast<size_t>((t + r) % 4)];
        std::vector<double> x;
        MinimiserObject* o = set_up_object(ext_, p, x);
        o->methods->initialise(o);
        o->methods->run(o);
        got[static_cast<size_t>(t)].push_back(x);
        o->methods->destroy(&o);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    for (int r = 0; r < 50; ++r) {
      EXPECT_EQ(got[static_cast<size_t>(t)][static_cast<size_t>(r)],
                expected[static_cast<size_t>((t + r) % 4)]);
    }
  }
}

TEST_F(BoxMinimiser, RunsThatCannotSucceed) {
  Quadratic p = cases()[0];
  std::vector<double> x;
  MinimiserObject* o = object_for(p, x);
  // No objective callback: no minimum.
  o->callbacks->objective = nullptr;
  EXPECT_EQ(o->methods->run(o), 0);
  o->callbacks->objective = &objective;
  // A value that is not finite.
  p.y[0] = std::nan("");
  const int32_t status = o->methods->run(o);
  EXPECT_TRUE(status < 1 || status > 10) << status;
  o->methods->destroy(&o);
  // No dimension: initialise refuses.
  MinimiserObject* bad = ext_->create(ext_, 0);
  EXPECT_NE(bad->methods->initialise(bad), 0);
  bad->methods->destroy(&bad);
  // The extension is looked up by its name only.
  EXPECT_EQ(qor::minimiser_extension_load(u"wqznl"), nullptr);
}

}  // namespace
