// Constructed effects built in memory the way the item-store reader or a
// fitting procedure lays them out, on top of the design fixture's model.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "design/constructed.h"
#include "host/missing.h"
#include "tests/design/design_fixture.h"

namespace design_test {

// Builds constructed-effect structures by hand, so that tests can run code on them without a
// reader or a fit. The builders start from one zeroed effect, add the definition for their kind
// and return it by value; attach then places a list of them in model_, where ce(i) reaches them.
// To get column values, set state_ through levels and inputs first, then call fill(i). Since
// same_bits compares bit patterns, it tells 0.0 from -0.0 and lets identical NaNs match.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Copying a built effect copies its pointers, not what they lead to: a change through c.spline or
// c.lag shows in the copies too, while a change to a plain field such as isGroupHead stays in one
// copy.
class ConstructedFixture : public DesignFixture {
 protected:
  ConstructedEffectVar base(int32_t kind, int32_t columns, int32_t values = -1) {
    ConstructedEffectVar c{};
    c.kind = kind;
    c.columnCount = columns;
    // A negative count means one value per column. A count of 0 stays 0, but the buffer below
    // still gets one element.
    c.valueCount = values < 0 ? columns : values;
    c.values = store(std::vector<double>(static_cast<size_t>(std::max(c.valueCount, 1))));
    c.isGroupHead = 1;
    c.groupHead = -1;
    c.name = "ce";
    c.nameLength = 2;
    c.primaryName = "ce";
    c.primaryNameLength = 2;
    return c;
  }
  void name(ConstructedEffectVar& c, const std::string& n) {
    c.name = text(n, static_cast<int32_t>(n.size()));
    c.nameLength = static_cast<int32_t>(n.size());
    c.primaryName = c.name;
    c.primaryNameLength = c.nameLength;
  }

  ConstructedEffectVar mm(std::vector<int32_t> cls, std::vector<std::vector<int32_t>> map,
                          int32_t columns, std::vector<int32_t> weights = {},
                          bool sum_to_one = false) {
    // The column count is taken as given and not checked against the map, so the caller has to
    // keep the two in agreement.
    ConstructedEffectVar c = base(kConstructedMM, columns);
    c.classCount = static_cast<int32_t>(cls.size());
    c.classMembers = store(cls);
    std::vector<int32_t*> rows;
    for (auto& r : map) rows.push_back(store(r));
    c.mmMap = store(rows);
    c.numericCount = static_cast<int32_t>(weights.size());
    c.numericMembers = store(weights);
    c.sumToOne = sum_to_one ? 1 : 0;
    return c;
  }

  ConstructedEffectVar collection(std::vector<int32_t> numeric, std::vector<int32_t> cls,
                                  int32_t columns) {
    ConstructedEffectVar c = base(kConstructedCollection, columns);
    c.numericCount = static_cast<int32_t>(numeric.size());
    c.numericMembers = store(numeric);
    c.classCount = static_cast<int32_t>(cls.size());
    c.classMembers = store(cls);
    return c;
  }

  // A spline of the given members; knots lists one array per member (or one
  // shared array).
  ConstructedEffectVar spline(std::vector<int32_t> members, std::vector<std::vector<double>> knots,
                              int32_t degree, int32_t per_member, uint8_t basis,
                              uint8_t natural = 0, uint8_t poly_terms = 0) {
    const auto n = static_cast<int32_t>(members.size());
    // per_member is not derived from the knots, so it must suit them and the degree; two members
    // with 6 columns make 12.
    ConstructedEffectVar c = base(kConstructedSpline, n * per_member);
    c.numericCount = n;
    c.inputCount = n;
    c.numericMembers = store(members);
    SplineDefinition s{};
    s.basis = basis;
    s.natural = natural;
    s.polynomialTerms = poly_terms;
    // One list for several members is marked as shared; one list for a single member is its own
    // and leaves the flag 0.
    s.sharedKnots = knots.size() == 1 && n > 1 ? 1 : 0;
    s.degree = degree;
    s.columnsPerMember = per_member;
    std::vector<double*> lists;
    std::vector<int32_t> counts;
    for (auto& k : knots) {
      lists.push_back(store(k));
      counts.push_back(static_cast<int32_t>(k.size()));
    }
    s.knots = store(lists);
    s.knotCounts = store(counts);
    // Degree 3 gets 4 basis values and 6 work values; degree 0 gets one of each.
    s.basisOut = store(std::vector<double>(static_cast<size_t>(degree + 1)));
    s.work = store(std::vector<double>(static_cast<size_t>(std::max(2 * degree, 1))));
    s.firstLevel = 0;
    s.lastLevel = 0;
    c.spline = store(std::vector<SplineDefinition>{s});
    return c;
  }

  // A polynomial of n inputs and degree D with the stored term tables:
  // monomials in graded order, each degree's terms ordered by their leading
  // (smallest) variable.
  ConstructedEffectVar polynomial(std::vector<int32_t> inputs, int32_t degree,
                                  uint8_t standardize = 0, std::vector<double> centres = {},
                                  std::vector<double> scales = {}) {
    const auto n = static_cast<int32_t>(inputs.size());
    std::vector<int32_t> lead;  // leading variable of each term
    std::vector<int32_t> ends{0};
    for (int32_t i = 0; i < n; ++i) lead.push_back(i);
    ends.push_back(n);
    std::vector<int32_t> starts;
    // Makes the terms of degree k + 1 by putting variable i before the degree k terms whose
    // leading variable is at least i, so no product appears twice. Two inputs at degree 2 take
    // lead from 0, 1 to 0, 1, 0, 0, 1 (x, z, xx, xz, zz), with ends 0, 2, 5 and starts 0, 1.
    for (int32_t k = 1; k < degree; ++k) {
      const int32_t from = ends[static_cast<size_t>(k - 1)];
      const int32_t to = ends[static_cast<size_t>(k)];
      std::vector<int32_t> next_lead;
      for (int32_t i = 0; i < n; ++i) {
        // Leading variables do not decrease within a degree, so the terms that variable i may
        // multiply run from q up to the end of that degree.
        int32_t q = from;
        while (q < to && lead[static_cast<size_t>(q)] < i) ++q;
        starts.push_back(q);
        for (int32_t r = q; r < to; ++r) next_lead.push_back(i);
      }
      lead.insert(lead.end(), next_lead.begin(), next_lead.end());
      ends.push_back(static_cast<int32_t>(lead.size()));
    }
    const auto terms = static_cast<int32_t>(lead.size());
    ConstructedEffectVar c = base(kConstructedPolynomial, terms);
    c.numericCount = n;
    c.inputCount = n;
    c.numericMembers = store(inputs);
    PolynomialDefinition p{};
    p.standardize = standardize;
    p.standardizeMethod = 3;
    p.variableCount = n;
    p.degree = degree;
    p.shownCount = degree;
    p.termCount = terms;
    p.degreeEnds = store(ends);
    p.startTerms = store(starts);
    p.termVariables = store(inputs);
    if (!centres.empty()) p.centres = store(centres);
    if (!scales.empty()) p.scales = store(scales);
    if (standardize != 0) p.standardized = store(std::vector<double>(static_cast<size_t>(n)));
    c.polynomial = store(std::vector<PolynomialDefinition>{p});
    return c;
  }

  // A LAG effect over one subject variable without a tree (the subject's
  // level is its row); rows lists each subject's lagged level + 1 per period.
  ConstructedEffectVar lag(int32_t subject, int32_t lagged, int32_t period, int32_t lag_by,
                           int32_t columns, std::vector<std::vector<int32_t>> rows) {
    ConstructedEffectVar c = base(kConstructedLag, columns);
    LagDefinition g{};
    g.lag = lag_by;
    g.keyCount = 1;
    g.keyVariables = store(std::vector<int32_t>{subject});
    g.laggedVariable = lagged;
    g.periodVariable = period;
    // The first row sets the period count, so the rows must have equal length. Without rows it is
    // 0 and the caller has to set it.
    g.periodCount = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
    g.tableSelector = -1;
    g.currentLevel = -1;
    std::vector<int32_t> flat;
    // Subject s, period p lands at s * periodCount + p, so the rows {1, 2} and {0, 1} become 1, 2,
    // 0, 1.
    for (auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    g.table.subjectCount = static_cast<int32_t>(rows.size());
    g.table.levels = store(flat);
    c.lag = store(std::vector<LagDefinition>{g});
    return c;
  }

  // Puts the constructed effects into the model.
  void attach(std::vector<ConstructedEffectVar> ces) {
    // The effects came in by value, so later edits to a test's own effect variable miss the model;
    // plain fields must then be changed through ce(i).
    model_.constructed_count = static_cast<int32_t>(ces.size());
    model_.constructed = store(ces);
  }
  ConstructedEffectVar& ce(int32_t i) { return model_.constructed[i]; }

  std::vector<double> values(int32_t i) {
    const ConstructedEffectVar& c = ce(i);
    return std::vector<double>(c.values, c.values + c.columnCount);
  }
  std::vector<double> fill(int32_t i) {
    ce_fill_columns(&state_, &ce(i));
    return values(i);
  }
  void levels(std::vector<int32_t> l) { std::copy(l.begin(), l.end(), state_.levels); }
  void inputs(std::vector<double> x) { std::copy(x.begin(), x.end(), state_.inputs); }
};

}  // namespace design_test
