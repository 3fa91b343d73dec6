// The parsed statements of a procedure step as the host's parser builds them:
// a chain of statement nodes, each with its keyword, 40 option bit bytes and
// its option slots.
#pragma once

#include <cstdint>

// One option slot: present flag, the value as a double (for a list option the
// element count as an int32 in its first four bytes) and the list elements.
struct StatementOptionSlot {
  uint8_t present;
  double value;
  void* list;
};

// The option slots of a statement, numbered from 0.
using StatementOptions = StatementOptionSlot;

struct StatementNode {
  StatementNode* next;
  char keyword[32];
  uint8_t option_bits[40];
  StatementOptions* options;
};
