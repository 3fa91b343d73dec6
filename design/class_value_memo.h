// The levels of the classification values the observation fetch has met.
// A classification value's formatted text, and so its level, depend only on
// its raw value: per variable the memo keeps, for each distinct raw value,
// the formatted text the reader gave, the text after the level lookup and
// the level (-1 for a value that matches no level). A value met again is
// then neither formatted nor looked up.
//
// The model builder gives its design states a memo. Its tables have a fixed
// number of slots, from the variables' level counts: the memo never grows
// while observations are read. Once a new value meets a table that is half
// full, that value and the later observations are read as without a memo
// (values so many are mostly new). The entries hold while the design
// state reads the same data set through the same plain reader and the
// variable keeps the same level table; else they are dropped.
#pragma once

#include <cstdint>

#include "design/design_records.h"

struct ClassValueMemo;

// A memo for the classification variables of the state's model, from pool;
// null when the model has none.
ClassValueMemo* class_value_memo_create(const DesignState* state, HostPool* pool);
void class_value_memo_free(HostPool* pool, ClassValueMemo* memo);
// Drops every entry (the levels or the data changed).
void class_value_memo_clear(ClassValueMemo* memo);

// Reads the current observation as design_fetch_observation's fetch does,
// when the state has a memo and reads through the model builder's own fetch:
// the continuous values into inputs, the roles into the destinations, the
// formatted values into class_texts and, for each classification variable
// in use (per mask), its level into levels; the reader formats only values
// the memo does not hold. False when the state cannot read this way (the
// observation is then to be read as without a memo).
bool class_value_memo_fetch(DesignState* state, const ModelUsageMask* mask, double* responses,
                            double* weight, double* frequency);

// A hash of the bytes of a raw value, and whether two have the same bytes
// (compared a word at a time).
uint64_t raw_value_hash(const char* raw, int32_t length);
bool raw_value_equal(const char* a, const char* b, int32_t length);
