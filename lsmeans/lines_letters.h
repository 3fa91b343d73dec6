// Connecting-letter groups: the estimates of a family ranked from largest to
// smallest, and every maximal run of ranked estimates that are not
// significantly different from the first of the run given one letter. The
// routine only lays the letters out; the lines table and plot show them.
#pragma once

#include <cstdint>

#include "host/interface.h"
#include "inference/estimate_pending.h"

// At most this many lines (letters) and display columns.
inline constexpr int32_t kLinesMaxColumns = 60;

// One line of the display.
struct LineSegment {
  int32_t column;  // rank of the line's display column among the columns in use, from 1
  int32_t first;   // first sorted position covered
  int32_t last;    // last sorted position covered (inclusive)
  char letter;
};

// The connecting-letter display of one family. Made zeroed by its owner with
// `pool` set; every array comes from that pool.
struct LinesDisplay {
  int32_t column_count;  // display columns in use (1 to 60)
  int32_t* order;        // n: input index of the estimate at sorted position k (0 = largest)
  int32_t* column_used;  // 60: 1 when the display column holds a letter in some row
  int32_t* reach;        // n: last sorted position sharing a letter with position k
  char* rows;            // (2n - 1) x 60: row 2k is position k, row 2k - 1 the gap before it
  HostPool* pool;
  LineSegment* segments;  // room for n lines
  int32_t segment_count;
};

// The position of the comparison of means a and b among the family's
// p-values, or -1 when the family does not compare them: all pairs (-1) in
// row order (0,1), (0,2), ..., (k-2,k-1); with a control c (-2, -3, -4) the
// number of the non-control mean among the others; analysis of means (-5)
// b itself.
int32_t multcomp_pair_index(const MultCompRequest* request, int32_t a, int32_t b);

// Lays out the letters of the request's estimates and p-values (adjusted_p,
// comparison_count values): 0 done; 1 more than 60 lines would be needed;
// 2 estimates absent or one missing; 3 p-values absent or one missing. A
// p-value equal to alpha counts as significant. Two builds (AVX and generic)
// picked from the processor-feature word; the _build form forces one.
int32_t lsmeans_lines_letters(const MultCompRequest* request, LinesDisplay* display);
int32_t lsmeans_lines_letters_build(const MultCompRequest* request, LinesDisplay* display,
                                    int32_t avx);
