// POLYNOMIAL terms: enumeration in lexicographic order of variable positions,
// the power limit, the first-term tables and the term names.
#include "modelbuild/polynomial.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "design/design.h"
#include "modelbuild/definitions.h"

namespace {

using Term = std::vector<int32_t>;  // variable positions, non-decreasing

int32_t occurrences(const Term& t, int32_t j) {
  return static_cast<int32_t>(std::count(t.begin(), t.end(), j));
}

// At least one element is allocated, so a definition without variables or terms still gets a
// block.
int32_t* ints(HostPool* pool, int64_t n) {
  return static_cast<int32_t*>(design_alloc(pool, 4 * std::max<int64_t>(n, 1), true));
}

std::string variable_name(const ModelDescription* m, int32_t c) {
  const VariableDescriptor* d = m->cont_vars[c].descriptor;
  if (d == nullptr || d->name == nullptr) return {};
  return std::string(d->name, static_cast<size_t>(std::max<int16_t>(d->name_length, 0)));
}

}  // namespace

// While they are built, terms hold positions 0 to n - 1; they become continuous indices only when
// termVariables is written, so their order follows the statement. Each degree is made from the one
// below by putting x_j in front of every lower term whose first position is at least j, which
// gives each product once, in order. With n = 3, degree 2 comes out as 00, 01, 02, 11, 12, 22.
int32_t poly_terms_build(PolynomialDefinition* P, int32_t n, const int32_t* variables, int32_t d,
                         int32_t m, HostPool* pool) {
  if (d < 1) d = 1;
  int64_t total = 0;
  for (int32_t k = 1; k <= d; ++k) {
    // Before the power limit there are C(n - 1 + k, k) terms of degree k: n = 3, d = 2 gives 3 + 6
    // = 9. The cap is tested on these counts, before a term is made or P is written, so a small m
    // does not let a larger degree through.
    const int32_t count = binomial_capped(n - 1 + k, k);
    total += count;
    if (count >= kCountCap || total >= kCountCap) return 1;
  }
  // Terms by degree; table[k][j] the first degree-k term index (within all
  // terms) that x_j multiplies to make a degree k+1 term.
  std::vector<std::vector<Term>> terms(static_cast<size_t>(d) + 1);
  for (int32_t j = 0; j < n; ++j) terms[1].push_back(Term{j});
  std::vector<std::vector<int32_t>> table(static_cast<size_t>(d) + 1,
                                          std::vector<int32_t>(static_cast<size_t>(n), 0));
  // s[k] counts the terms of degree 1 to k, so degree k has the overall indices s[k - 1] to s[k] -
  // 1. It must be taken again after the lists change.
  const auto starts = [&] {
    std::vector<int32_t> s(static_cast<size_t>(d) + 1, 0);
    for (int32_t k = 1; k <= d; ++k) s[k] = s[k - 1] + static_cast<int32_t>(terms[k].size());
    return s;
  };
  for (int32_t k = 2; k <= d; ++k) {
    const std::vector<int32_t> s = starts();
    const auto& lower = terms[k - 1];
    for (int32_t j = 0; j < n; ++j) {
      int32_t first = static_cast<int32_t>(lower.size());
      for (int32_t t = 0; t < static_cast<int32_t>(lower.size()); ++t) {
        if (lower[t][0] >= j) {
          first = t;
          break;
        }
      }
      // Row k - 1 serves the products of degree k, whose lower factors start at s[k - 2]. For n =
      // 3, k = 3, j = 1 the first lower term is 11, at 3 in its list, so the entry is 3 + 3 = 6.
      table[k - 1][j] = s[k - 2] + first;
      for (int32_t t = first; t < static_cast<int32_t>(lower.size()); ++t) {
        Term term{j};
        term.insert(term.end(), lower[t].begin(), lower[t].end());
        terms[k].push_back(std::move(term));
      }
    }
  }
  // The power limit.
  if (m < d) {
    // Terms of degree m or less cannot break the limit, and degree 1 is not thinned, whatever m
    // is. Removal keeps the order of the rest.
    for (int32_t k = std::max(m + 1, 2); k <= d; ++k) {
      auto& list = terms[k];
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const Term& t) {
                                  for (int32_t j : t) {
                                    if (occurrences(t, j) > m) return true;
                                  }
                                  return false;
                                }),
                 list.end());
    }
    const std::vector<int32_t> s = starts();
    // The thinned lists need new first terms. Lower terms without room for another x_j are passed
    // over, as are those starting with the variable just settled. With n = 3, m = 1, k = 2 the
    // lower terms are 0, 1, 2: x_0 starts at 1 and x_1 at 2.
    for (int32_t k = std::max(m + 1, 2); k <= d; ++k) {
      const auto& lower = terms[k - 1];
      int32_t j = 0;
      int32_t accepted = -1;
      for (int32_t t = 0; t < static_cast<int32_t>(lower.size()) && j < n; ++t) {
        if (lower[t][0] == accepted) continue;
        if (occurrences(lower[t], j) < m) {
          table[k - 1][j] = s[k - 2] + t;
          accepted = j;
          ++j;
        }
      }
      // No lower term is left for these variables, so their entry is the end of the degree k - 1
      // terms, an empty range. In the example x_2 gets 3.
      for (; j < n; ++j) table[k - 1][j] = s[k - 1];
    }
  }
  const std::vector<int32_t> s = starts();
  P->variableCount = n;
  P->degree = d;
  P->shownCount = m;
  P->termCount = s[d];
  P->storedVector = ints(pool, d);
  P->degreeEnds = ints(pool, d + 1);
  P->startTerms = ints(pool, static_cast<int64_t>(n) * d);
  int64_t entries = 0;
  for (int32_t k = 1; k <= d; ++k) {
    P->storedVector[k - 1] = static_cast<int32_t>(terms[k].size());
    entries += static_cast<int64_t>(k) * static_cast<int64_t>(terms[k].size());
  }
  for (int32_t k = 0; k <= d; ++k) P->degreeEnds[k] = s[k];
  for (int32_t k = 2; k <= d; ++k) {
    for (int32_t j = 0; j < n; ++j) P->startTerms[(k - 2) * n + j] = table[k - 1][j];
  }
  P->termVariables = ints(pool, entries);
  int64_t e = 0;
  for (int32_t k = 1; k <= d; ++k) {
    for (const Term& t : terms[k]) {
      for (int32_t j : t) P->termVariables[e++] = variables[j];
    }
  }
  return 0;
}

// Equal entries must be adjacent to be joined into one power. With names a and b, power text "^"
// and separator "*", the entries 4, 4, 7 give "a^2*b", or "a*a*b" when products is set. No
// terminating zero is written; out needs room for the returned length.
int32_t poly_term_text(const ModelDescription* m, const PolynomialNaming* naming, int32_t k,
                       const int32_t* entries, char* out) {
  std::string text;
  const std::string prefix(naming->prefix != nullptr ? naming->prefix : "",
                           static_cast<size_t>(std::max(naming->prefix_length, 0)));
  const std::string power(naming->power != nullptr ? naming->power : "",
                          static_cast<size_t>(std::max(naming->power_length, 0)));
  const std::string separator(naming->separator != nullptr ? naming->separator : "",
                              static_cast<size_t>(std::max(naming->separator_length, 0)));
  for (int32_t i = 0; i < k;) {
    int32_t run = 1;
    while (i + run < k && entries[i + run] == entries[i]) ++run;
    if (i > 0) text += separator;
    const std::string name = prefix + variable_name(m, entries[i]);
    if (naming->products != 0) {
      for (int32_t r = 0; r < run; ++r) text += (r > 0 ? separator : std::string()) + name;
    } else {
      text += name;
      if (run > 1) text += power + std::to_string(run);
    }
    i += run;
  }
  if (out != nullptr) std::memcpy(out, text.data(), text.size());
  return static_cast<int32_t>(text.size());
}

void poly_term_names(const ModelDescription* m, ConstructedEffectVar* ce,
                     const PolynomialNaming* naming, const char* effect_name,
                     int32_t effect_name_length, HostPool* pool) {
  if (ce->kind != kConstructedPolynomial || ce->polynomial == nullptr) return;
  const auto text_block = [&](const std::string& s) {
    auto* block = static_cast<char*>(design_alloc(pool, static_cast<int64_t>(s.size()) + 1, true));
    std::memcpy(block, s.data(), s.size());
    return block;
  };
  const auto term_name = [&](int32_t k, const int32_t* entries) {
    std::string s(static_cast<size_t>(poly_term_text(m, naming, k, entries, nullptr)), ' ');
    poly_term_text(m, naming, k, entries, s.data());
    return s;
  };
  const std::string effect(effect_name, static_cast<size_t>(std::max(effect_name_length, 0)));
  // A per-term record must have numericCount and numericMembers set before this runs, since its
  // name is made from them.
  if (ce->split != 0) {
    if (ce->name != nullptr) return;
    std::string name = term_name(ce->numericCount, ce->numericMembers);
    if (naming->name_prefix != 0) name = effect + "_" + name;
    ce->name = text_block(name);
    ce->nameLength = static_cast<int32_t>(name.size());
    return;
  }
  if (ce->levelNames != nullptr) return;
  const PolynomialDefinition* P = ce->polynomial;
  ce->name = text_block(effect);
  ce->nameLength = static_cast<int32_t>(effect.size());
  ce->levelNames = static_cast<char**>(design_alloc(pool, 8 * std::max(P->termCount, 1), true));
  ce->levelNameLengths = ints(pool, P->termCount);
  ce->levelNameWidth = 0;
  int64_t e = 0;
  int32_t t = 0;
  for (int32_t k = 1; k <= P->degree; ++k) {
    for (int32_t i = 0; i < P->storedVector[k - 1]; ++i, ++t) {
      const std::string name = term_name(k, P->termVariables + e);
      ce->levelNames[t] = text_block(name);
      ce->levelNameLengths[t] = static_cast<int32_t>(name.size());
      ce->levelNameWidth = std::max(ce->levelNameWidth, ce->levelNameLengths[t]);
      e += k;
    }
  }
}

int32_t poly_make_records(ModelDescription* m, int32_t first, PolynomialDefinition* P,
                          const int32_t* members, const PolynomialNaming* naming, bool kept_whole,
                          const char* name, int32_t length, HostPool* pool) {
  const int32_t T = P->termCount;
  const int32_t n = P->variableCount;
  // One vector serves the whole statement: a record holding all terms points at its start,
  // per-term record t at values + t.
  auto* values = static_cast<double*>(design_alloc(pool, 8 * std::max(T, 1), true));
  if (kept_whole) {
    ConstructedEffectVar& e = m->constructed[first];
    e.kind = kConstructedPolynomial;
    e.polynomial = P;
    e.inputCount = n;
    e.isGroupHead = 1;
    e.levelCount = e.columnCount = e.valueCount = T;
    e.values = values;
    e.numericCount = n;
    // The members are copied here, whereas per-term records point into P->termVariables and need
    // it to outlive them.
    e.numericMembers = ints(pool, n);
    std::memcpy(e.numericMembers, members, 4 * static_cast<size_t>(n));
    poly_term_names(m, &e, naming, name, length, pool);
    return 1;
  }
  int64_t entry = 0;
  int32_t t = 0;
  for (int32_t k = 1; k <= P->degree; ++k) {
    for (int32_t i = 0; i < P->storedVector[k - 1]; ++i, ++t) {
      ConstructedEffectVar& e = m->constructed[first + t];
      e.kind = kConstructedPolynomial;
      e.polynomial = P;
      e.inputCount = n;
      e.split = 1;
      e.groupSize = T;
      e.groupHead = first;
      e.sharesHead = t > 0 ? 1 : 0;
      e.isGroupHead = t == 0 ? 1 : 0;
      e.levelCount = e.columnCount = e.valueCount = 1;
      e.values = values + t;
      e.numericCount = k;
      // With n = 2, d = 2, m = 2 the terms are 0, 1, 00, 01, 11. Record first + 3 is term 01: two
      // entries from position 1 + 1 + 2 = 4, and value slot 3.
      e.numericMembers = P->termVariables + entry;
      entry += k;
      poly_term_names(m, &e, naming, name, length, pool);
    }
  }
  return T;
}
