// The models whose stores the damage tests take apart: a small data set with
// two BY groups, written by the test, and the KORVEL steps that store a model
// with a spline, a polynomial, classification variables of the orthogonal
// polynomial and reference codings, a numeric classification variable and a
// multimember effect, with BY groups and without.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace damage_models {

// Writes <dir>/parts.csv: 60 rows, BY variable g (A, B) sorted; continuous
// x, z, w (a weight); classification a, b (levels p q r), c (four levels),
// d (three), n (numeric: 1 2 3); response y.
inline void write_parts_data(const std::string& dir) {
  std::ofstream out(dir + "/parts.csv");
  out << "g,x,z,w,a,b,c,d,n,y\n";
  for (int i = 0; i < 60; ++i) {
    const char* g = i < 30 ? "A" : "B";
    const double x = 1.0 + (i * 7 % 30) / 3.0;
    const double z = (i * 11 % 30) / 5.0;
    const double w = 1.0 + (i % 5) / 4.0;
    const char a = "pqr"[i % 3];
    const char b = "pqr"[(i / 3) % 3];
    const int c = i % 4 + 1;
    const int d = (i / 2) % 3 + 1;
    const int n = (i / 5) % 3 + 1;
    const double y = 2.0 + 0.5 * x - 0.3 * z + 0.2 * z * z + 0.7 * c - 0.4 * d + 0.3 * n +
                     (a == 'p' ? 0.5 : 0.0) + (b == 'q' ? -0.4 : 0.2) + (i < 30 ? 0.0 : 1.5) +
                     std::sin(1.7 * i);
    char line[160];
    std::snprintf(line, sizeof line, "%s,%.4f,%.4f,%.2f,%c,%c,l%d,k%d,%d,%.6f\n", g, x, z, w, a, b,
                  c, d, n, y);
    out << line;
  }
}

// The model's statements after the procedure statement.
inline constexpr const char* kPartsModel =
    " class c(param=orthpoly) d n a b / param=ref;"
    " effect s = spline(x / knotmethod=equal(3));"
    " effect p = poly(z / degree=2);"
    " effect m = mm(a b);"
    " model y = s p c d n m; weight w; run;";

// KORVEL steps storing the model in M.<store>, the data in M.PARTS: with BY g
// and without.
inline std::string parts_fit_by(const std::string& store) {
  return "proc korvel data=m.parts store=m." + store + " noprint; by g;" + kPartsModel;
}
inline std::string parts_fit(const std::string& store) {
  return "proc korvel data=m.parts store=m." + store + " noprint;" + kPartsModel;
}

}  // namespace damage_models
