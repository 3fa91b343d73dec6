// POLYNOMIAL constructed effects: the terms of degree 1 to d in n continuous
// variables, limited in the power of any one variable, with the tables that
// let the design rows form every term of degree k as a variable times a term
// of degree k - 1, and the names of the terms.
#pragma once

#include <cstdint>

#include "design/design_records.h"

// The texts of term names: the prefix of standardized variables, the power
// text, the product separator (each with its length, 0 for none) and whether
// powers are written as repeated products.
struct PolynomialNaming {
  const char* prefix;
  int32_t prefix_length;
  const char* power;
  int32_t power_length;
  const char* separator;
  int32_t separator_length;
  uint8_t products;
  uint8_t name_prefix;  // record names begin with the effect name and "_"
  uint8_t reserved[6];
};

// Fills the definition's term tables for the n variables (continuous indices
// in statement order), the degree and the power limit: variable count,
// degree, power limit, term count, terms per degree (d), term starts (d + 1),
// term variables (each term as its k continuous indices) and the first-term
// table (n x d; row k - 2 for degree k). Blocks come from the pool. Returns 0,
// or 1 when the term count would exceed the cap.
int32_t poly_terms_build(PolynomialDefinition* definition, int32_t n, const int32_t* variables,
                         int32_t degree, int32_t power_limit, HostPool* pool);
// Writes the name of one term (k continuous indices, runs of equal entries a
// power) into out, which may be null; returns its length.
int32_t poly_term_text(const ModelDescription* model, const PolynomialNaming* naming, int32_t k,
                       const int32_t* entries, char* out);
// The name of a per-term record (the term's name, after the effect name and
// "_" when naming->name_prefix is set), or of a record holding all terms (the
// effect name, with the term names as its level names). Nothing for another
// kind or when the names exist.
void poly_term_names(const ModelDescription* model, ConstructedEffectVar* effect,
                     const PolynomialNaming* naming, const char* effect_name,
                     int32_t effect_name_length, HostPool* pool);

// Writes the records of a POLYNOMIAL statement into the model's constructed
// effects from index first on: one record per term (kept_whole clear), sharing
// the definition, each with its slot of the statement's term-value vector, its
// term's variables and its name; or one record holding all terms with the
// term names as its level names. members are the n variables' continuous
// indices. Returns the number of records written.
int32_t poly_make_records(ModelDescription* model, int32_t first, PolynomialDefinition* definition,
                          const int32_t* members, const PolynomialNaming* naming, bool kept_whole,
                          const char* name, int32_t name_length, HostPool* pool);
