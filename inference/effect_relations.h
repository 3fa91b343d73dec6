// Containment of model effects and relations between fixed-width name lists.
//
// Relation codes, used throughout: 0 equal, 1 the first contains the second,
// -1 the second contains the first, 999 unrelated. Name lists are arrays of
// records of width bytes compared byte for byte (the engine uses width 4 for
// lists of variable or effect numbers). The lookups name_list_find and
// name_list_match_pairs are the kernel's (engine/kernel/name_list.h,
// engine/kernel/name_lists.h).
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "host/statements.h"

inline constexpr int32_t kRelationEqual = 0;
inline constexpr int32_t kRelationContains = 1;
inline constexpr int32_t kRelationContained = -1;
inline constexpr int32_t kRelationUnrelated = 999;

// n = the records of a that occur in b (each counted once): when n >= na,
// -1 if n < nb else 0; when n < na, 999 if n < nb else 1.
int32_t name_set_relation(const void* a, int32_t na, const void* b, int32_t nb, int32_t width);
// m = the positions of a whose record occurs as often in a as in b; the
// result follows from m as name_set_relation's from n.
int32_t name_multiset_relation(const void* a, int32_t na, const void* b, int32_t nb, int32_t width);
// The number of records equal to key.
int32_t name_list_count(const void* records, int32_t count, const void* key, int32_t width);
// The index of the first text of a parsed text list whose length is
// key_length and whose bytes equal key; count when none does.
int32_t name_text_find(const void* list, int32_t count, const char* key, int32_t key_length);

// Whether a contains b: structurally from the member lists, numerically
// (effect_span_contains) for effects with constructed members where the
// members do not decide it.
int32_t effect_compare_containment(const ModelEffect* a, const ModelEffect* b);
// Whether every column of b lies in the span of a's columns, from the
// crossproducts of the association: 1 (and a has more columns), 0 (same
// number of columns), 999 (not contained, or no association).
int32_t effect_span_contains(const ModelEffect* a, const ModelEffect* b,
                             const EffectAssociation* association);
// 1 when LS-means cannot be computed for effect e of the model: no such
// effect, continuous members, several constructed members, or one that is
// neither a LAG nor an MM or COLLECTION without continuous member variables.
int32_t effect_lsmeans_unsupported(const ModelDescription* model, int32_t e);

// The positions in names (count texts, lengths given) of the variables that
// are classification variables of the model (matched by name, case-blind)
// but occur in no effect, neither directly nor as a classification member
// of a constructed effect; written to out (count entries at most). Returns
// their number.
int32_t model_unused_class_vars(const ModelDescription* model, const char* const* names,
                                const int32_t* lengths, int32_t count, int32_t* out);

// Relation of two effects from their expanded members (a polynomial member
// stands for its variables among the continuous members): continuous
// members as multisets, classification members as sets, the other
// constructed members as multisets. 999 when a part is 999 or two parts
// point in opposite directions; otherwise the first nonzero part, or 0.
int32_t effect_member_relation(const ModelEffect* a, const ModelEffect* b);
// The same, except that two different effects without classification
// members are unrelated.
int32_t effect_member_relation_class(const ModelEffect* a, const ModelEffect* b);

// Per effect, the effects that contain it and the effects it contains.
struct EffectHierarchy {
  int32_t effect_count;
  int32_t* container_counts;
  int32_t** containers;
  int32_t* contained_counts;
  int32_t** contained;
};
// Fills the hierarchy of the model's effects from the pool with
// effect_member_relation (class_mode 0) or effect_member_relation_class
// (class_mode 1). Returns 0, or -2 when memory runs out.
int32_t effect_hierarchy_lists(const ModelDescription* model, int32_t class_mode, HostPool* pool,
                               EffectHierarchy* out);
