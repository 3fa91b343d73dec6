// Selection of several order statistics by three-way partitioning, and the
// quicksort with a companion array.
//
// Selection without weights: the minimum and maximum requests (ranks -1 and
// n - 1) are answered by one linear pass; the other ranks by a partition
// phase over pending ranges. A range is split around a pivot (median of three
// up to 40 places, Tukey's ninther above) into the values below, equal to and
// above it: for values alone by two branch-free passes, with records by
// Bentley and McIlroy's split-end scheme, which parks the equal values at both
// ends. Equal values leave the range for good. A rank whose next order
// statistic lies in another block is answered where the split is made, so the
// upper value of every rank of a pending range lies inside it. Ranges of at most 10 places are
// finished by insertion. Pending ranges live on a fixed stack of 32 (66 in the wide form); a range
// that finds the stack full is sorted in place by heap sort and answered directly, so the stack
// never overflows.
//
// With weights the array is sorted in place by heap sort and the ranks are
// answered by one walk over the cumulative scaled weights: O(n log n), no
// memory, and for whole-number weights exactly the order statistics of the
// values repeated by their weights, the smallest and largest included (a
// pass that moves the extremes out by count would answer them without their
// weights). A target within a relative 2^-42 of a cumulative weight, on
// either side, lies on the end of that value's run: the sums of scaled
// weights round both ways.
#include "posterior/order_statistics.h"
#include "engine/kernel/numeric_constants.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kWeightTolerance = 2.2737367544323206e-13;  // 2^-42

template <class Index>
struct Arrays {
  double* values;
  double* weights;
  unsigned char* records;
  int32_t record_size;
  unsigned char* scratch;
  // No weights and no records: an exchange moves the values alone.
  bool plain;

  void swap(Index i, Index j) const {
    const double t = values[i];
    values[i] = values[j];
    values[j] = t;
    if (plain) {
      return;
    }
    if (weights != nullptr) {
      const double w = weights[i];
      weights[i] = weights[j];
      weights[j] = w;
    }
    if (records != nullptr && record_size > 0) {
      const size_t rs = static_cast<size_t>(record_size);
      std::memcpy(scratch, records + static_cast<size_t>(i) * rs, rs);
      std::memcpy(records + static_cast<size_t>(i) * rs, records + static_cast<size_t>(j) * rs, rs);
      std::memcpy(records + static_cast<size_t>(j) * rs, scratch, rs);
    }
  }

  // Straight insertion over [lo, hi] by exchanging neighbours.
  void insertion(Index lo, Index hi) const {
    for (Index i = lo + 1; i <= hi; ++i) {
      for (Index j = i; j > lo && values[j - 1] > values[j]; --j) {
        swap(j - 1, j);
      }
    }
  }

  void sift_down(Index lo, Index root, Index count) const {
    for (;;) {
      Index child = 2 * root + 1;
      if (child >= count) {
        return;
      }
      if (child + 1 < count && values[lo + child] < values[lo + child + 1]) {
        ++child;
      }
      if (!(values[lo + root] < values[lo + child])) {
        return;
      }
      swap(lo + root, lo + child);
      root = child;
    }
  }

  // Heap sort of [lo, hi]: in place, no recursion, O(s log s).
  void heap_sort(Index lo, Index hi) const {
    const Index count = hi - lo + 1;
    if (count < 2) {
      return;
    }
    for (Index start = count / 2; start-- > 0;) {
      sift_down(lo, start, count);
    }
    for (Index end = count - 1; end > 0; --end) {
      swap(lo, lo + end);
      sift_down(lo, 0, end);
    }
  }
};

double median3(double a, double b, double c) {
  if (a < b) {
    return b < c ? b : (a < c ? c : a);
  }
  return a < c ? a : (b < c ? c : b);
}

template <class Index>
struct Pending {
  int32_t rlo;
  int32_t rhi;
  Index lo;
  Index hi;
  Index below;
};

// Answers the ranks rlo..rhi of the sorted range [lo, hi] whose first place
// holds order statistic number `below`. Every rank's next order statistic
// lies inside the range.
template <class Index>
void answer_sorted_range(const double* values, const double* ranks, int32_t rlo, int32_t rhi,
                         Index lo, Index below, double* lower, double* upper) {
  for (int32_t k = rlo; k <= rhi; ++k) {
    const Index p = lo + (static_cast<Index>(ranks[k]) - below);
    lower[k] = values[p];
    if (upper != nullptr) {
      upper[k] = values[p + 1];
    }
  }
}

template <class Index, int kStack>
void partition_phase(const Arrays<Index>& a, const double* ranks, int32_t rlo, int32_t rhi,
                     Index lo, Index hi, double* lower, double* upper) {
  double* v = a.values;
  Pending<Index> stack[kStack];
  int top = 0;
  stack[top++] = {rlo, rhi, lo, hi, 0};
  while (top > 0) {
    const Pending<Index> r = stack[--top];
    const Index s = r.hi - r.lo + 1;
    if (s == 1) {
      for (int32_t k = r.rlo; k <= r.rhi; ++k) {
        lower[k] = v[r.lo];
        if (upper != nullptr) {
          upper[k] = v[r.lo];
        }
      }
      continue;
    }
    if (s <= 10) {
      a.insertion(r.lo, r.hi);
      answer_sorted_range(v, ranks, r.rlo, r.rhi, r.lo, r.below, lower, upper);
      continue;
    }
    // Pivot: median of three, or the ninther above 40 places.
    const Index mid = r.lo + s / 2;
    double p;
    if (s <= 40) {
      p = median3(v[r.lo], v[mid], v[r.hi]);
    } else {
      const Index e = s / 8;
      const Index q = s / 4;
      p = median3(median3(v[r.lo], v[r.lo + e], v[r.lo + q]),
                  median3(v[mid - e], v[mid], v[mid + e]),
                  median3(v[r.hi - q], v[r.hi - e], v[r.hi]));
    }
    Index less_lo, less_hi, greater_lo, greater_hi, nl, ne;
    if (a.plain) {
      // Values alone: two branch-free passes, first the values below the
      // pivot to the front, then the values equal to it behind them.
      Index store = r.lo;
      for (Index i = r.lo; i <= r.hi; ++i) {
        const double x = v[i];
        const bool below = x < p;
        v[i] = v[store];
        v[store] = x;
        store += below;
      }
      Index equal_end = store;
      for (Index i = store; i <= r.hi; ++i) {
        const double x = v[i];
        const bool equal = x == p;
        v[i] = v[equal_end];
        v[equal_end] = x;
        equal_end += equal;
      }
      less_lo = r.lo;
      less_hi = store - 1;
      greater_lo = equal_end;
      greater_hi = r.hi;
      nl = store - r.lo;
      ne = equal_end - store;
    } else {
      // Split-end three-way partition: values equal to the pivot are parked
      // at both ends and leave the range.
      Index ia = r.lo, ib = r.lo, ic = r.hi, id = r.hi;
      for (;;) {
        while (ib <= ic && v[ib] <= p) {
          if (v[ib] == p) {
            a.swap(ia, ib);
            ++ia;
          }
          ++ib;
        }
        while (ib <= ic && v[ic] >= p) {
          if (v[ic] == p) {
            a.swap(ic, id);
            --id;
          }
          --ic;
        }
        if (ib > ic) {
          break;
        }
        a.swap(ib, ic);
        ++ib;
        --ic;
      }
      // Less values at [ia, ib-1], greater at [ib, id].
      less_lo = ia;
      less_hi = ib - 1;
      greater_lo = ib;
      greater_hi = id;
      nl = ib - ia;
      ne = (ia - r.lo) + (r.hi - id);
    }
    const Index cl = r.below + nl;
    const Index ce = cl + ne;
    int32_t k = r.rlo;
    // Less block: ranks with target <= CL; those with target CL sit on its
    // last place and are answered here.
    int32_t k_less_end = k;
    while (k_less_end <= r.rhi && static_cast<Index>(ranks[k_less_end]) + 1 <= cl) {
      ++k_less_end;
    }
    int32_t k_inner_end = k_less_end;
    while (k_inner_end > k && static_cast<Index>(ranks[k_inner_end - 1]) + 1 == cl) {
      --k_inner_end;
    }
    if (k_inner_end < k_less_end) {
      double mx = v[less_lo];
      for (Index i = less_lo + 1; i <= less_hi; ++i) {
        mx = v[i] > mx ? v[i] : mx;
      }
      for (int32_t j = k_inner_end; j < k_less_end; ++j) {
        lower[j] = mx;
        if (upper != nullptr) {
          upper[j] = p;
        }
      }
    }
    bool less_pending = false;
    Pending<Index> less_range{};
    if (k < k_inner_end) {
      if (nl == 1) {
        for (int32_t j = k; j < k_inner_end; ++j) {
          lower[j] = v[less_lo];
          if (upper != nullptr) {
            upper[j] = v[less_lo];
          }
        }
      } else {
        less_range = {k, k_inner_end - 1, less_lo, less_hi, r.below};
        less_pending = true;
      }
    }
    k = k_less_end;
    // Equal block.
    while (k <= r.rhi && static_cast<Index>(ranks[k]) + 1 < ce) {
      lower[k] = p;
      if (upper != nullptr) {
        upper[k] = p;
      }
      ++k;
    }
    if (k <= r.rhi && static_cast<Index>(ranks[k]) + 1 == ce) {
      double mn = kLargestDouble;
      for (Index i = greater_lo; i <= greater_hi; ++i) {
        mn = v[i] < mn ? v[i] : mn;
      }
      while (k <= r.rhi && static_cast<Index>(ranks[k]) + 1 == ce) {
        lower[k] = p;
        if (upper != nullptr) {
          upper[k] = mn;
        }
        ++k;
      }
    }
    // Pushes the less block, then the greater block (taken next). A range
    // that finds the stack full is sorted and answered at once.
    auto push = [&](const Pending<Index>& pr) {
      if (top < kStack) {
        stack[top++] = pr;
      } else {
        a.heap_sort(pr.lo, pr.hi);
        answer_sorted_range(v, ranks, pr.rlo, pr.rhi, pr.lo, pr.below, lower, upper);
      }
    };
    if (less_pending) {
      push(less_range);
    }
    if (k <= r.rhi) {
      push({k, r.rhi, greater_lo, greater_hi, ce});
    }
  }
}

template <class Index, int kStack>
int32_t select_impl(Index n, double* values, double* weights, int32_t m, const double* ranks,
                    double* lower, double* upper, void* records, int32_t record_size,
                    void* scratch) {
  if (n < 1 || m < 1 || values == nullptr || ranks == nullptr || lower == nullptr ||
      !(ranks[0] >= -1.0)) {
    return -1;
  }
  for (int32_t i = 1; i < m; ++i) {
    if (!(ranks[i - 1] <= ranks[i])) {
      return -1;
    }
  }
  if (weights == nullptr) {
    if (ranks[m - 1] > static_cast<double>(n - 1)) {
      return -1;
    }
    for (int32_t i = 0; i < m; ++i) {
      if (ranks[i] != std::floor(ranks[i])) {
        return -1;
      }
    }
  }
  if (records != nullptr && record_size > 0 && scratch == nullptr) {
    return -1;
  }
  for (int32_t i = 0; i < m; ++i) {
    lower[i] = ranks[i] + 1.0;
  }
  const bool plain = weights == nullptr && (records == nullptr || record_size <= 0);
  const Arrays<Index> a{values,
                        weights,
                        static_cast<unsigned char*>(records),
                        record_size,
                        static_cast<unsigned char*>(scratch),
                        plain};
  if (weights != nullptr) {
    double total = 0.0;
    for (Index i = 0; i < n; ++i) {
      total += weights[i];
    }
    if (!(total > 1e-12)) {
      return -2;
    }
    const double scale = static_cast<double>(n) / total;
    a.heap_sort(0, n - 1);
    Index i = 0;
    double cum = scale * weights[0];
    for (int32_t k = 0; k < m; ++k) {
      const double t = ranks[k] + 1.0;
      while (i < n - 1 && t > cum * (1.0 + kWeightTolerance)) {
        ++i;
        cum += scale * weights[i];
      }
      const double lo_value = values[i];
      double up_value = lo_value;
      if (i < n - 1 && t >= cum * (1.0 - kWeightTolerance)) {
        up_value = values[i + 1];
      }
      lower[k] = lo_value;
      if (upper != nullptr) {
        upper[k] = up_value;
      }
    }
    return 0;
  }
  // Ranks -1 and n - 1: the minimum and maximum from one pass.
  int32_t rlo = 0;
  int32_t rhi = m - 1;
  if (ranks[0] < 0.0 || ranks[m - 1] >= static_cast<double>(n - 1)) {
    double mn = values[0];
    double mx = values[0];
    for (Index i = 1; i < n; ++i) {
      mn = values[i] < mn ? values[i] : mn;
      mx = values[i] > mx ? values[i] : mx;
    }
    while (rlo <= rhi && ranks[rlo] < 0.0) {
      lower[rlo] = mn;
      if (upper != nullptr) {
        upper[rlo] = mn;
      }
      ++rlo;
    }
    while (rhi >= rlo && ranks[rhi] >= static_cast<double>(n - 1)) {
      lower[rhi] = mx;
      if (upper != nullptr) {
        upper[rhi] = mx;
      }
      --rhi;
    }
  }
  if (rlo <= rhi) {
    partition_phase<Index, kStack>(a, ranks, rlo, rhi, 0, n - 1, lower, upper);
  }
  return 0;
}

}  // namespace

int32_t selectOrderStats(int32_t n, double* values, double* weights, int32_t m, const double* ranks,
                         double* lower, double* upper, void* records, int32_t record_size,
                         void* scratch) {
  return select_impl<int32_t, 32>(n, values, weights, m, ranks, lower, upper, records, record_size,
                                  scratch);
}

int32_t selectOrderStatsWide(int64_t n, double* values, double* weights, int32_t m,
                             const double* ranks, double* lower, double* upper, void* records,
                             int32_t record_size, void* scratch) {
  return select_impl<int64_t, 66>(n, values, weights, m, ranks, lower, upper, records, record_size,
                                  scratch);
}

// --- sort with companion ------------------------------------------------------

void insertIntoSortedRun(double* values, uint64_t* companion, int32_t l, int32_t j, double v,
                         uint64_t c) {
  int32_t i = j - 1;
  while (i >= l && values[i] > v) {
    values[i + 1] = values[i];
    if (companion != nullptr) {
      companion[i + 1] = companion[i];
    }
    --i;
  }
  values[i + 1] = v;
  if (companion != nullptr) {
    companion[i + 1] = c;
  }
}

void insertionSortWithCompanion(double* values, uint64_t* companion, int32_t l, int32_t r) {
  for (int32_t j = l + 1; j <= r; ++j) {
    insertIntoSortedRun(values, companion, l, j, values[j],
                        companion != nullptr ? companion[j] : 0);
  }
}

namespace {

inline void exchange(double* values, uint64_t* companion, int32_t i, int32_t j) {
  const double t = values[i];
  values[i] = values[j];
  values[j] = t;
  if (companion != nullptr) {
    const uint64_t c = companion[i];
    companion[i] = companion[j];
    companion[j] = c;
  }
}

}  // namespace

int32_t sortWithCompanion(double* values, uint64_t* companion, int32_t l, int32_t r) {
  if (r < l) {
    return 0;
  }
  constexpr int kPairs = 31;
  int32_t stack[2 * kPairs];
  int pending = 0;
  for (;;) {
    if (r - l <= 7) {
      insertionSortWithCompanion(values, companion, l, r);
      if (pending == 0) {
        return 0;
      }
      --pending;
      l = stack[2 * pending];
      r = stack[2 * pending + 1];
      continue;
    }
    const int32_t k = static_cast<int32_t>((static_cast<int64_t>(l) + r) / 2);
    exchange(values, companion, k, l + 1);
    if (values[l + 1] > values[r]) {
      exchange(values, companion, l + 1, r);
    }
    if (values[l] > values[r]) {
      exchange(values, companion, l, r);
    }
    if (values[l + 1] > values[l]) {
      exchange(values, companion, l + 1, l);
    }
    const double pivot = values[l];
    const uint64_t pivot_c = companion != nullptr ? companion[l] : 0;
    int32_t i = l + 1;
    int32_t j = r;
    for (;;) {
      do {
        ++i;
      } while (values[i] < pivot);
      do {
        --j;
      } while (values[j] > pivot);
      if (j < i) {
        break;
      }
      exchange(values, companion, i, j);
    }
    values[l] = values[j];
    values[j] = pivot;
    if (companion != nullptr) {
      companion[l] = companion[j];
      companion[j] = pivot_c;
    }
    if (pending == kPairs) {
      return 1;
    }
    if (r - i + 1 >= j - l) {
      stack[2 * pending] = i;
      stack[2 * pending + 1] = r;
      r = j - 1;
    } else {
      stack[2 * pending] = l;
      stack[2 * pending + 1] = j - 1;
      l = i;
    }
    ++pending;
  }
}
