// The minimiser over a box: a projected Newton method. The Hessian comes
// from differences of the caller's gradients, once per run; each iteration
// takes the variables that are not held at a bound by their gradient as free,
// solves the Newton system on them and searches along the projected path
// x(t) = P(x + t d) with halving steps until the value decreases enough. When
// the Newton direction gives no decrease the projected gradient is tried.
// The run ends when a step no longer lowers the value; its last value
// callback is made at the point it returns. A quadratic function is
// minimised exactly once the free set is right, in a few iterations.
#include "qorhost/box_minimiser.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "host/minimiser_extension.h"

namespace qor {

namespace {

constexpr int32_t kMaxIterations = 200;
constexpr int32_t kMaxHalvings = 60;

// The object with its records; the records' reserved bytes are the caller's
// view only.
struct Minimiser {
  MinimiserObject object{};
  MinimiserCallbacks callbacks{};
  MinimiserSettings settings{};
  MinimiserState state{};
  MinimiserCounters counters{};
  double* gradient = nullptr;  // q doubles once initialised
  int32_t gradient_length = 0;
};

Minimiser* owner(MinimiserObject* object) { return reinterpret_cast<Minimiser*>(object); }

void reset(MinimiserObject* object) {
  Minimiser* m = owner(object);
  m->counters.objective_evaluations = 0;
  m->counters.gradient_evaluations = 0;
  m->state.value = 0.0;
  std::fill(m->gradient, m->gradient + m->gradient_length, 0.0);
}

void destroy(MinimiserObject** object) {
  if (object == nullptr || *object == nullptr) return;
  Minimiser* m = owner(*object);
  delete[] m->gradient;
  delete m;
  *object = nullptr;
  minimiser_host().live_objects.fetch_sub(1);
}

int32_t initialise(MinimiserObject* object) {
  Minimiser* m = owner(object);
  const int32_t q = m->settings.dimension;
  if (q < 1 || m->settings.point == nullptr) return 1;
  if (m->gradient_length != q) {
    delete[] m->gradient;
    m->gradient = new (std::nothrow) double[static_cast<size_t>(q)]();
    m->gradient_length = m->gradient != nullptr ? q : 0;
  }
  m->state.gradient = m->gradient;
  return m->gradient != nullptr ? 0 : 1;
}

// The problem as the run sees it: the caller's point vector is where every
// callback reads the point.
class Problem {
 public:
  explicit Problem(Minimiser* m)
      : m_(m), q_(m->settings.dimension), x_(m->settings.point), lo_(q_), up_(q_) {
    const double big = std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < q_; ++i) {
      lo_[i] = m->settings.lower != nullptr ? m->settings.lower[i] : -big;
      up_[i] = m->settings.upper != nullptr ? m->settings.upper[i] : big;
    }
  }
  int32_t q() const { return q_; }
  double clamp(int32_t i, double v) const { return std::min(std::max(v, lo_[i]), up_[i]); }
  bool at_lower(int32_t i, const std::vector<double>& x) const { return x[i] <= lo_[i]; }
  bool at_upper(int32_t i, const std::vector<double>& x) const { return x[i] >= up_[i]; }

  double value(const std::vector<double>& x) {
    std::copy(x.begin(), x.end(), x_);
    m_->callbacks.objective(&m_->object);
    return m_->state.value;
  }
  double value_gradient(const std::vector<double>& x, std::vector<double>* g) {
    std::copy(x.begin(), x.end(), x_);
    m_->callbacks.objective_gradient(&m_->object);
    g->assign(m_->state.gradient, m_->state.gradient + q_);
    return m_->state.value;
  }

 private:
  Minimiser* m_;
  int32_t q_;
  double* x_;
  std::vector<double> lo_;
  std::vector<double> up_;
};

// Solves H_FF d_F = -g_F by a Cholesky root with pivot tolerance; a pivot
// that fails leaves its component 0 (the solution on the non-degenerate
// directions). Returns false when nothing could be solved.
bool newton_direction(const std::vector<double>& H, const std::vector<double>& g,
                      const std::vector<int32_t>& free, int32_t q, std::vector<double>* d) {
  const size_t n = free.size();
  std::vector<double> L(n * n, 0.0);
  double diag_max = 0.0;
  for (size_t a = 0; a < n; ++a) diag_max = std::max(diag_max, std::fabs(H[free[a] * q + free[a]]));
  if (!(diag_max > 0.0)) return false;
  const double tol = 1e-12 * diag_max;
  std::vector<bool> ok(n, false);
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b <= a; ++b) {
      double s = H[free[a] * q + free[b]];
      for (size_t c = 0; c < b; ++c) s -= L[a * n + c] * L[b * n + c];
      if (a == b) {
        ok[a] = s > tol;
        L[a * n + a] = ok[a] ? std::sqrt(s) : 0.0;
      } else {
        L[a * n + b] = ok[b] ? s / L[b * n + b] : 0.0;
      }
    }
  }
  std::vector<double> y(n, 0.0);
  for (size_t a = 0; a < n; ++a) {
    double s = -g[free[a]];
    for (size_t c = 0; c < a; ++c) s -= L[a * n + c] * y[c];
    y[a] = ok[a] ? s / L[a * n + a] : 0.0;
  }
  for (size_t a = n; a-- > 0;) {
    double s = y[a];
    for (size_t c = a + 1; c < n; ++c) s -= L[c * n + a] * y[c];
    y[a] = ok[a] ? s / L[a * n + a] : 0.0;
  }
  d->assign(static_cast<size_t>(q), 0.0);
  bool any = false;
  for (size_t a = 0; a < n; ++a) {
    (*d)[free[a]] = y[a];
    any = any || y[a] != 0.0;
  }
  return any;
}

int32_t run(MinimiserObject* object) {
  MinimiserHost& host = minimiser_host();
  host.runs.fetch_add(1);
  Minimiser* m = owner(object);
  if (m->settings.dimension < 1 || m->settings.point == nullptr || m->state.gradient == nullptr ||
      m->callbacks.objective == nullptr || m->callbacks.objective_gradient == nullptr) {
    return 0;
  }
  if (host.fail_every_run.load()) return 0;
  if (host.fail_run_at.load() > 0 && --host.fail_run_at == 0) return 0;
  Problem p(m);
  const int32_t q = p.q();
  std::vector<double> x(m->settings.point, m->settings.point + q);
  for (int32_t i = 0; i < q; ++i) x[i] = p.clamp(i, x[i]);

  std::vector<double> g;
  double f = p.value_gradient(x, &g);
  if (!std::isfinite(f)) return -1;

  // The Hessian from differences of gradients (exact but for rounding on a
  // quadratic), made symmetric.
  std::vector<double> H(static_cast<size_t>(q) * q, 0.0);
  {
    std::vector<double> xh = x;
    std::vector<double> gh;
    for (int32_t j = 0; j < q; ++j) {
      const double h = std::max(1.0, std::fabs(x[j]));
      xh[j] = x[j] + h;
      p.value_gradient(xh, &gh);
      xh[j] = x[j];
      for (int32_t i = 0; i < q; ++i) H[i * q + j] = (gh[i] - g[i]) / h;
    }
    for (int32_t i = 0; i < q; ++i) {
      for (int32_t j = 0; j < i; ++j) {
        const double s = 0.5 * (H[i * q + j] + H[j * q + i]);
        H[i * q + j] = s;
        H[j * q + i] = s;
      }
    }
  }
  double row_max = 0.0;
  for (int32_t i = 0; i < q; ++i) {
    double s = 0.0;
    for (int32_t j = 0; j < q; ++j) s += std::fabs(H[i * q + j]);
    row_max = std::max(row_max, s);
  }

  int32_t status = -1;
  std::vector<double> d;
  std::vector<double> xt(static_cast<size_t>(q));
  std::vector<int32_t> free;
  for (int32_t it = 0; it < kMaxIterations && status < 0; ++it) {
    if (it > 0) f = p.value_gradient(x, &g);
    if (!std::isfinite(f)) return -1;
    free.clear();
    for (int32_t i = 0; i < q; ++i) {
      if ((p.at_lower(i, x) && g[i] > 0.0) || (p.at_upper(i, x) && g[i] < 0.0)) continue;
      free.push_back(i);
    }
    if (free.empty()) {
      status = 1;  // every variable held at a bound by its gradient
      break;
    }
    bool moved = false;
    for (int32_t attempt = 0; attempt < 2 && !moved; ++attempt) {
      double t = 1.0;
      if (attempt == 0) {
        if (!newton_direction(H, g, free, q, &d)) continue;
        double slope = 0.0;
        for (int32_t i : free) slope += g[i] * d[i];
        if (!(slope < 0.0)) continue;
      } else {
        d.assign(static_cast<size_t>(q), 0.0);
        for (int32_t i : free) d[i] = -g[i];
        t = row_max > 0.0 ? 1.0 / row_max : 1.0;
      }
      for (int32_t h = 0; h < kMaxHalvings; ++h, t *= 0.5) {
        double predicted = 0.0;
        for (int32_t i = 0; i < q; ++i) {
          xt[i] = p.clamp(i, x[i] + t * d[i]);
          predicted += g[i] * (xt[i] - x[i]);
        }
        if (xt == x) break;
        const double ft = p.value(xt);
        if (std::isfinite(ft) && ft < f && ft <= f + 1e-4 * predicted) {
          moved = true;
          const bool small = f - ft <= 1e-15 * std::fabs(f);
          x = xt;
          f = ft;
          if (small) status = 1;
          break;
        }
      }
    }
    if (!moved) status = 2;  // no direction lowers the value any more
  }
  if (status < 0) return -1;  // the iteration limit: no minimum found
  // The last value callback at the point returned.
  p.value(x);
  return status;
}

const MinimiserMethods kMethods = {
    {}, &reset, &destroy, nullptr, &initialise, &run,
};

MinimiserObject* create(MinimiserExtension* /*extension*/, int32_t /*reserved*/) {
  MinimiserHost& host = minimiser_host();
  if (host.fail_create_at.load() > 0 && --host.fail_create_at == 0) return nullptr;
  auto* m = new (std::nothrow) Minimiser();
  if (m == nullptr) return nullptr;
  m->object.methods = &kMethods;
  m->object.callbacks = &m->callbacks;
  m->object.settings = &m->settings;
  m->object.state = &m->state;
  m->object.counters = &m->counters;
  host.live_objects.fetch_add(1);
  return &m->object;
}

void unload(MinimiserExtension* /*extension*/) { minimiser_host().extension_unloads.fetch_add(1); }

MinimiserExtension make_extension() {
  MinimiserExtension e{};
  e.unload = &unload;
  e.create = &create;
  return e;
}
MinimiserExtension g_extension = make_extension();

}  // namespace

static_assert(std::is_standard_layout_v<Minimiser>);
static_assert(offsetof(Minimiser, object) == 0, "the object is the record's start");

MinimiserHost& minimiser_host() {
  static MinimiserHost host;
  return host;
}

void MinimiserHost::reset_switches() {
  present = true;
  fail_create_at = 0;
  fail_run_at = 0;
  fail_every_run = false;
}

void* minimiser_extension_load(const std::u16string& name) {
  MinimiserHost& h = minimiser_host();
  if (name != kMinimiserExtensionName || !h.present.load()) return nullptr;
  h.extension_loads.fetch_add(1);
  return &g_extension;
}

}  // namespace qor
