// Height-balanced (AVL) search trees of caller-owned nodes. The routines link
// nodes, find them by key and visit them in key order; they allocate nothing
// but the state of an in-order walk. A node is linked once and never
// unlinked.
//
// The key is a field inside each node, described at every call by its byte
// offset from the start of the node and its length, or compared by a routine
// the caller gives. Without a routine, a positive key length compares that
// many bytes as unsigned characters; a negative one compares one double in the
// order of double_order (missing values by code before every number), so a NaN
// key has one place in the tree like any other.
#pragma once

#include <cstdint>

// The header that begins every tree node; the caller's payload follows.
struct ZtreeNode {
  ZtreeNode* left;   // subtree of smaller keys
  ZtreeNode* right;  // subtree of larger keys
  // Height of the right subtree minus that of the left: -1, 0 or 1. The value
  // kZtreeWalking on the root marks a walk in progress.
  int16_t balance;
};
static_assert(sizeof(ZtreeNode) == 24);

inline constexpr int16_t kZtreeWalking = 17;

// Compares the key of a record (a node to insert, or a record holding a key
// sought) with a tree node: negative when the record orders first, 0 when
// equal, positive after.
using ZtreeCompare = int32_t (*)(const void* record, const void* node, int32_t key_length,
                                 int32_t key_offset);

// Inserts node into the tree at *root. Returns node when it was linked, the
// tree's node with an equal key when there is one (node is then not linked
// and not touched), or NULL after an inconsistent comparison (reported as an
// internal error; the tree is then inconsistent). node must not be NULL.
ZtreeNode* ztrebld(ZtreeNode** root, ZtreeNode* node, int32_t key_length, int32_t key_offset,
                   ZtreeCompare compare);

// The node whose key equals the key in key_record (at the same offset), or
// NULL.
ZtreeNode* ztree_find(ZtreeNode** root, const void* key_record, int32_t key_length,
                      int32_t key_offset, ZtreeCompare compare);

// One step of an in-order walk: the first call returns the node with the
// smallest key, each further call the next; after the last node NULL, which
// ends the walk. NULL for an empty tree. When the walk state cannot be
// allocated the out-of-memory error is raised (the tree stays idle): a NULL
// would pass for the end of the walk. While a walk is in progress the tree
// must not be searched or changed.
ZtreeNode* ZTREORD(ZtreeNode* root);

// Ends a walk before its end, restoring the root and freeing the walk state;
// nothing when no walk is in progress.
void ztree_walk_end(ZtreeNode* root);

// The walk state: a copy of the root's links and balance that stands in for
// the root during the walk, a stack of at most 960 node pointers above a
// bottom sentinel, and the stack top. Taken from the host's default pool.
inline constexpr int kZtreeWalkDepth = 960;
struct ZtreeWalkState {
  ZtreeNode root_copy;
  ZtreeNode* stack[kZtreeWalkDepth + 1];  // stack[0] is the sentinel
  ZtreeNode** top;
};
static_assert(sizeof(ZtreeWalkState) == 7720);
