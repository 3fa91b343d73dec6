// Polynomial evaluation shared by the rational approximations of the
// numerical library.
#pragma once

#include <cstddef>

// c[0] + c[1] x + ... + c[N-1] x^(N-1), by Horner's rule.
template <std::size_t N>
double horner(const double (&c)[N], double x) {
  double r = c[N - 1];
  for (std::size_t i = N - 1; i-- > 0;) {
    r = r * x + c[i];
  }
  return r;
}
