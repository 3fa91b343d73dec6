// A small intrusive height-balanced tree of caller-owned records with a
// byte key at a fixed position. Empty child links are threads to the in-order
// predecessor (left) or successor (right), tagged by the low bit, so the tree
// is walked in key order without a stack and can be turned into a sorted
// doubly linked list in place. The tree never allocates or frees a record.
#pragma once

#include <cstdint>

// The header at the start of every record: two links and the balance. A link
// is a child pointer, or a thread: the neighbour's address with the low bit
// set, 1 alone when there is no neighbour on that side. The rest of the 24
// bytes belongs to the caller.
struct ThreadedAvlNode {
  uintptr_t left;
  uintptr_t right;
  int16_t balance;  // height of the right subtree minus that of the left: -1, 0, +1
  int16_t reserved16;
  int32_t reserved32;
};
static_assert(sizeof(ThreadedAvlNode) == 24);

// The path stack of insert and remove holds this many records.
inline constexpr int kAvlPathDepth = 90;

// Inserts record unless a record with an equal key is present; returns that
// record (the new one is then untouched), else record itself.
ThreadedAvlNode* avlInsert(ThreadedAvlNode** root, ThreadedAvlNode* record, int32_t key_pos,
                           int32_t key_len);
// The record whose key bytes equal key (a bare byte string of key_len), or NULL.
ThreadedAvlNode* avlFind(ThreadedAvlNode* root, const void* key, int32_t key_pos, int32_t key_len);
// Unlinks the record whose key equals key and returns it with both links
// cleared; NULL (tree unchanged) when there is none.
ThreadedAvlNode* avlRemove(ThreadedAvlNode** root, const void* key, int32_t key_pos,
                           int32_t key_len);
// Follows left (right) links, children or threads, while they are more than
// 1: from the root the first (last) record, from any record of a flattened
// tree the first (last) record too. NULL for NULL.
ThreadedAvlNode* avlLeftmost(ThreadedAvlNode* record);
ThreadedAvlNode* avlRightmost(ThreadedAvlNode* record);
// The in-order successor (predecessor), or NULL at the end.
ThreadedAvlNode* avlNext(ThreadedAvlNode* record);
ThreadedAvlNode* avlPrev(ThreadedAvlNode* record);
// Turns the tree into a list in key order whose left links are threads to the
// predecessor and right links threads to the successor (1 at both ends);
// returns the first record, NULL for an empty tree. Only the walks work on
// the list afterwards.
ThreadedAvlNode* avlFlatten(ThreadedAvlNode* root);
