// Connecting-letter groups of a family of estimates.
//
// The estimates are ranked from largest to smallest (a gap-halving Shell sort
// that leaves a non-increasing list as it is); reach[k] is the last ranked
// position that shares a letter with position k; a line starts at k when k
// is 0 or the reach grows, and takes the first free display column of a
// fixed preference list, so that short lines sit near the middle of the
// display.
#include "lsmeans/lines_letters.h"

#include <cstring>
#include <utility>

#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/vector.h"
#include "host/statement_options.h"

namespace {

// The i-th line made (from 1) takes the character at i mod 62.
constexpr char kLetters[] = "ZABCDEFGHIJKLMNOPQRSTUVWXY0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int32_t kLetterCount = static_cast<int32_t>(sizeof(kLetters) - 1);

// Display columns (from 1) in the order in which new lines take them.
constexpr int32_t kColumnPreference[kLinesMaxColumns] = {
    16, 8,  20, 12, 4,  22, 18, 14, 10, 6,  2,  23, 21, 19, 17, 15, 13, 11, 9,  7,
    5,  3,  1,  24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60};

// The number of p-values the request's family carries.
int64_t family_pvalue_count(const MultCompRequest* request) {
  const int64_t n = request->estimate_count;
  switch (request->family) {
    case lsmeans_opt::kDiffAll:
      return n * (n - 1) / 2;
    case lsmeans_opt::kDiffControl:
    case lsmeans_opt::kDiffControlU:
    case lsmeans_opt::kDiffControlL:
      return n > 0 ? n - 1 : 0;
    case lsmeans_opt::kDiffAnom:
      return n;
    default:
      return 0;
  }
}

// 1 when the estimates of input indexes a and b are not significantly
// different (their p-value is strictly above alpha).
inline bool not_different(const MultCompRequest* request, int32_t a, int32_t b) {
  const int32_t index = multcomp_pair_index(request, a, b);
  return index >= 0 && request->adjusted_p[index] > request->alpha;
}

template <class Build>
[[gnu::always_inline]] inline int32_t letters_body(const MultCompRequest* request,
                                                   LinesDisplay* d) {
  d->order = nullptr;
  d->column_used = nullptr;
  d->reach = nullptr;
  d->rows = nullptr;
  const int32_t n = request->estimate_count;
  if (request->estimates == nullptr || vec_any_nan(request->estimates, n) != 0) return 2;
  // The request may count more comparisons than its family has p-values for
  // (all pairs counted for an ANOM family); only the family's are read.
  int64_t p_count = family_pvalue_count(request);
  if (request->comparison_count < p_count) p_count = request->comparison_count;
  if (request->adjusted_p == nullptr || vec_any_nan(request->adjusted_p, p_count) != 0) return 3;

  auto alloc = [d](int64_t bytes) {
    void* block = pool_alloc(d->pool, bytes, kAllocUninit);
    if (block == nullptr) engine_out_of_memory_without_context();
    return block;
  };
  d->order = static_cast<int32_t*>(alloc(sizeof(int32_t) * n));
  auto* copy = static_cast<double*>(alloc(sizeof(double) * n));
  d->reach = static_cast<int32_t*>(alloc(sizeof(int32_t) * n));
  for (int32_t k = 0; k < n; ++k) {
    d->order[k] = k;
    copy[k] = request->estimates[k];
  }

  // Rank, only when some estimate exceeds its predecessor.
  bool sorted = true;
  for (int32_t k = 1; k < n && sorted; ++k) sorted = !(copy[k] > copy[k - 1]);
  if (!sorted) {
    int32_t g = 2;
    while (g < n) g *= 2;
    do {
      g /= 2;
      for (int32_t i = 0; i < n - g; ++i) {
        for (int32_t e = i; e >= 0 && copy[e + g] > copy[e]; e -= g) {
          std::swap(copy[e], copy[e + g]);
          std::swap(d->order[e], d->order[e + g]);
        }
      }
    } while (g > 1);
  }
  pool_free(d->pool, copy);

  // Reach: only the pairs that begin at k are looked at.
  int32_t reached = 0;
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t j = n - 1; j >= (k > reached ? k : reached); --j) {
      if (j == k) {
        reached = k;
        break;
      }
      if (not_different(request, d->order[k], d->order[j])) {
        reached = j;
        break;
      }
    }
    d->reach[k] = reached;
  }

  d->segments = static_cast<LineSegment*>(alloc(sizeof(LineSegment) * n));
  d->segment_count = 0;
  const int64_t row_count = 2 * static_cast<int64_t>(n) - 1;
  d->rows = static_cast<char*>(alloc(row_count * kLinesMaxColumns));
  char working[kLinesMaxColumns];
  std::memset(working, ' ', sizeof(working));
  int16_t column_reach[kLinesMaxColumns];
  for (int16_t& r : column_reach) r = -1;
  int32_t letter = 0;
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t c = 0; c < kLinesMaxColumns; ++c) {
      if (column_reach[c] < k) working[c] = ' ';
    }
    const bool starts = k == 0 || d->reach[k] > d->reach[k - 1];
    if (k > 0) std::memcpy(d->rows + (2 * k - 1) * kLinesMaxColumns, working, kLinesMaxColumns);
    if (starts) {
      letter = (letter + 1) % kLetterCount;
      int32_t column = 0;
      for (int32_t c : kColumnPreference) {
        if (working[c - 1] == ' ') {
          column = c;
          break;
        }
      }
      if (column == 0 || d->segment_count >= kLinesMaxColumns) return 1;
      d->segments[d->segment_count++] = {column, k, d->reach[k], kLetters[letter]};
      column_reach[column - 1] = static_cast<int16_t>(d->reach[k]);
      working[column - 1] = kLetters[letter];
    }
    std::memcpy(d->rows + 2 * k * kLinesMaxColumns, working, kLinesMaxColumns);
  }

  // Segments by (column, first, last); column and first together are unique.
  auto greater = [](const LineSegment& a, const LineSegment& b) {
    if (a.column != b.column) return a.column > b.column;
    if (a.first != b.first) return a.first > b.first;
    return a.last > b.last;
  };
  LineSegment* s = d->segments;
  for (int32_t g = d->segment_count / 2; g >= 1; g /= 2) {
    for (int32_t i = g; i < d->segment_count; ++i) {
      for (int32_t e = i - g; e >= 0 && greater(s[e], s[e + g]); e -= g) std::swap(s[e], s[e + g]);
    }
  }
  // Column numbers become ranks among the columns in use.
  int32_t rank = 0;
  int32_t previous = -1;
  for (int32_t i = 0; i < d->segment_count; ++i) {
    if (i == 0 || s[i].column != previous) ++rank;
    previous = s[i].column;
    s[i].column = rank;
  }

  d->column_used = static_cast<int32_t*>(alloc(sizeof(int32_t) * kLinesMaxColumns));
  d->column_count = 0;
  for (int32_t c = 0; c < kLinesMaxColumns; ++c) {
    int32_t used = 0;
    for (int64_t r = 0; r < row_count && used == 0; ++r) {
      used = d->rows[r * kLinesMaxColumns + c] != ' ' ? 1 : 0;
    }
    d->column_used[c] = used;
    d->column_count += used;
  }
  return 0;
}

struct GenericBuild {};
struct AvxBuild {};

int32_t letters_generic(const MultCompRequest* request, LinesDisplay* display) {
  return letters_body<GenericBuild>(request, display);
}
__attribute__((target("avx"))) int32_t letters_avx(const MultCompRequest* request,
                                                   LinesDisplay* display) {
  return letters_body<AvxBuild>(request, display);
}

}  // namespace

int32_t multcomp_pair_index(const MultCompRequest* request, int32_t a, int32_t b) {
  const int32_t k = request->estimate_count;
  switch (request->family) {
    case lsmeans_opt::kDiffAnom:
      return b;
    case lsmeans_opt::kDiffAll: {
      if (a == b) return -1;
      if (a > b) std::swap(a, b);
      return a * k - a * (a + 1) / 2 + (b - a - 1);
    }
    case lsmeans_opt::kDiffControl:
    case lsmeans_opt::kDiffControlU:
    case lsmeans_opt::kDiffControlL: {
      const int32_t c = request->comparison_option;
      int32_t other;
      if (a == c && b != c) {
        other = b;
      } else if (b == c && a != c) {
        other = a;
      } else {
        return -1;
      }
      return other < c ? other : other - 1;
    }
    default:
      return -1;
  }
}

int32_t lsmeans_lines_letters_build(const MultCompRequest* request, LinesDisplay* display,
                                    int32_t avx) {
  return avx != 0 ? letters_avx(request, display) : letters_generic(request, display);
}

int32_t lsmeans_lines_letters(const MultCompRequest* request, LinesDisplay* display) {
  return lsmeans_lines_letters_build(request, display, cpu_use_avx() ? 1 : 0);
}
