// The upper tail of the studentized range, computed as a tail: P(Q >= q) for
// Q = R / s, R the range of k independent standard normals and df s^2 an
// independent chi-square(df). Tukey's adjusted p-values are this tail, and
// they keep their relative digits far below 1e-12, where 1 - P(Q < q) has
// none left.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qor::mclsm {

// ln P(R >= w) for the range R of k >= 2 independent standard normals, by
// direct integration (w <= 0 gives 0).
double log_range_upper_tail(double w, int32_t k);

// ln P(Q >= q) for one q and df, by direct integration over the scale;
// log_range gives ln P(R >= w) (a table of it, or log_range_upper_tail).
// Returns -infinity for a tail below e^-745.
double log_studentized_range_upper_tail(double q, double df,
                                        const std::function<double(double)>& log_range);

// A function of x >= 0 kept as Chebyshev series (24 terms) on pieces of
// equal width, each made from 24 values when first needed.
class ChebyshevPieces {
 public:
  ChebyshevPieces(double width, double end, std::function<double(double)> f);
  // f(x) by the series of x's piece; x at or past the end: -infinity.
  double operator()(double x) const;

 private:
  double width_;
  double end_;
  std::function<double(double)> f_;
  mutable std::vector<std::vector<double>> pieces_;
};

// The upper tail for one k, for many q: ln P(R >= w) is tabulated once (w
// from 0 to 64, past which it is below -1000), and once a df has been asked
// for more than 32 times, ln P(Q >= q) for that df is tabulated in
// z = ln(1 + q), so that a family's p-values cost a table's pieces and then a
// series each. Not for concurrent use (the tables grow on demand).
class StudentizedRange {
 public:
  explicit StudentizedRange(int32_t k);
  StudentizedRange(const StudentizedRange&) = delete;
  StudentizedRange& operator=(const StudentizedRange&) = delete;
  // P(Q >= q); df not finite, not positive or above 1e25 is infinite (the
  // range itself, which the studentized range equals to double precision
  // there). q <= 0 gives 1; a NaN gives NaN; a tail below the double
  // range gives the smallest normal double, so a finite statistic never has
  // p = 0.
  double upper(double q, double df) const;
  // ln P(R >= w) from the table.
  double log_range_tail(double w) const { return range_(w); }

 private:
  struct ForDf {
    int32_t calls = 0;
    std::unique_ptr<ChebyshevPieces> tail;  // in z, once made
  };
  int32_t k_;
  ChebyshevPieces range_;
  mutable std::map<double, ForDf> by_df_;
};

// P(Q >= q) for one q (by direct integration, no tables).
double studentized_range_upper(double q, int32_t k, double df);

}  // namespace qor::mclsm
