// The threaded byte-keyed tree: random insert/remove sequences against
// std::map, the AVL invariants and the threads after every change, and the
// list the tree flattens into.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "modelbuild/threaded_avl.h"

namespace {

// A record as the level union keeps them: header, an int of the caller's at
// 24, the key from 28.
struct Rec {
  // The header must stay the first member, because the tests cast between a node pointer and its
  // record in both directions.
  ThreadedAvlNode header;
  int32_t payload;
  unsigned char key[4];
};
// Offset of the key counted from the start of the node, which is also the start of the record. The
// tree gets it on each call and has no other knowledge of Rec.
constexpr int32_t kKeyPos = 28;
constexpr int32_t kKeyLen = 4;
static_assert(offsetof(Rec, key) == kKeyPos);

// Big-endian bytes, so byte order is numeric order.
std::array<unsigned char, 4> key_of(uint32_t v) {
  // 300 becomes 00 00 01 2C. With the low byte first, 256 (00 01 00 00) would sort before 1 (01 00
  // 00 00), and the byte-ordered tree would disagree with the numeric map.
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
uint32_t value_of(const ThreadedAvlNode* n) {
  const auto* r = reinterpret_cast<const Rec*>(n);
  return (uint32_t{r->key[0]} << 24) | (uint32_t{r->key[1]} << 16) | (uint32_t{r->key[2]} << 8) |
         r->key[3];
}

// Nodes are aligned, so the low bit of a real address is 0 and can mark a link as a thread to a
// neighbour in key order instead of a child.
bool is_thread(uintptr_t l) { return (l & 1u) != 0; }
// Clears the mark to recover the address. A link of exactly 1 is a thread with no neighbour and
// gives nullptr.
ThreadedAvlNode* target(uintptr_t l) {
  return reinterpret_cast<ThreadedAvlNode*>(l & ~uintptr_t{1});
}

// Height of the subtree; checks balance factors and the key order on the way.
int check_subtree(const ThreadedAvlNode* n, std::vector<const ThreadedAvlNode*>* inorder) {
  // A side that ends in a thread has height 0, so a leaf returns 1. Threads must not be followed
  // here: they lead back up the tree and the recursion would not end.
  int lh = 0;
  int rh = 0;
  if (!is_thread(n->left)) lh = check_subtree(reinterpret_cast<ThreadedAvlNode*>(n->left), inorder);
  // Pushed between the two recursions, which makes the list in-order. The key order itself is
  // settled when check_tree compares this list with the map.
  inorder->push_back(n);
  if (!is_thread(n->right)) {
    rh = check_subtree(reinterpret_cast<ThreadedAvlNode*>(n->right), inorder);
  }
  // Balance is right height minus left height: a node with a single right leaf has 1, one with a
  // single left leaf has -1.
  EXPECT_EQ(n->balance, rh - lh) << "key " << value_of(n);
  EXPECT_LE(std::abs(rh - lh), 1);
  return 1 + std::max(lh, rh);
}

// Every invariant of the tree, and that it holds exactly the keys of the map.
void check_tree(ThreadedAvlNode* root, const std::map<uint32_t, Rec*>& expected) {
  std::vector<const ThreadedAvlNode*> inorder;
  if (root != nullptr) check_subtree(root, &inorder);
  // Fatal on a mismatch, since the loop below indexes inorder by the map's positions.
  ASSERT_EQ(inorder.size(), expected.size());
  size_t i = 0;
  for (const auto& [k, rec] : expected) {
    // Compares addresses, not keys, so a different record with an equal key would also fail.
    ASSERT_EQ(inorder[i], &rec->header) << "position " << i;
    ++i;
  }
  for (size_t j = 0; j < inorder.size(); ++j) {
    const ThreadedAvlNode* n = inorder[j];
    const ThreadedAvlNode* pred = j > 0 ? inorder[j - 1] : nullptr;
    const ThreadedAvlNode* succ = j + 1 < inorder.size() ? inorder[j + 1] : nullptr;
    // A link without the mark is a child, already covered by check_subtree. At the smallest key
    // pred is nullptr, so the thread must be the bare mark; the largest key mirrors this on the
    // right.
    if (is_thread(n->left)) {
      EXPECT_EQ(target(n->left), pred) << "left thread of " << value_of(n);
    }
    if (is_thread(n->right)) {
      EXPECT_EQ(target(n->right), succ) << "right thread of " << value_of(n);
    }
  }
  // The threaded walks in both directions.
  std::vector<const ThreadedAvlNode*> forward;
  for (ThreadedAvlNode* n = avlLeftmost(root); n != nullptr; n = avlNext(n)) forward.push_back(n);
  EXPECT_EQ(forward, inorder);
  std::vector<const ThreadedAvlNode*> backward;
  for (ThreadedAvlNode* n = avlRightmost(root); n != nullptr; n = avlPrev(n)) backward.push_back(n);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, inorder);
}

TEST(ThreadedAvl, RandomInsertRemoveSequencesMatchAnOrderedMap) {
  for (uint32_t seed : {1u, 2u, 3u, 17u}) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<uint32_t> pick(0, 300);
    // A deque keeps its elements in place as it grows. The tree and the map hold pointers into it,
    // which a growing vector would leave dangling.
    std::deque<Rec> storage;
    std::map<uint32_t, Rec*> expected;
    ThreadedAvlNode* root = nullptr;
    for (int step = 0; step < 3000; ++step) {
      const uint32_t v = pick(gen);
      const auto k = key_of(v);
      // Two steps in three insert. With 301 possible keys the tree settles near 200 records, so
      // duplicate inserts and removals of absent keys both occur often.
      if (gen() % 3 != 0) {
        Rec& r = storage.emplace_back();
        std::memcpy(r.key, k.data(), 4);
        r.payload = step;
        ThreadedAvlNode* got = avlInsert(&root, &r.header, kKeyPos, kKeyLen);
        auto it = expected.find(v);
        if (it == expected.end()) {
          EXPECT_EQ(got, &r.header);
          expected[v] = &r;
        } else {
          // For a key already present the insert returns the record in the tree. The new one stays
          // unlinked in storage.
          EXPECT_EQ(got, &it->second->header);
        }
      } else {
        ThreadedAvlNode* got = avlRemove(&root, k.data(), kKeyPos, kKeyLen);
        auto it = expected.find(v);
        if (it == expected.end()) {
          EXPECT_EQ(got, nullptr);
        } else {
          ASSERT_EQ(got, &it->second->header);
          // A removed record has both links at 0, which is neither a child nor a thread; an end
          // thread would be 1.
          EXPECT_EQ(got->left, 0u);
          EXPECT_EQ(got->right, 0u);
          expected.erase(it);
        }
      }
      // The full check visits every node, so it runs on each 97th step and on each of the last 99.
      if (step % 97 == 0 || step > 2900) {
        // A fatal assertion inside check_tree returns only from that function; this wrapper makes
        // it end the test as well.
        ASSERT_NO_FATAL_FAILURE(check_tree(root, expected)) << "seed " << seed << " step " << step;
      }
      // A fresh draw, independent of the key just changed, so lookups both hit and miss.
      const uint32_t pv = pick(gen);
      const auto probe = key_of(pv);
      ThreadedAvlNode* found = avlFind(root, probe.data(), kKeyPos, kKeyLen);
      auto it = expected.find(pv);
      EXPECT_EQ(found, it == expected.end() ? nullptr : &it->second->header);
    }
    // Remove everything: the tree ends empty.
    while (!expected.empty()) {
      // Taking the smallest key each time drains the tree from its left edge, which forces
      // rebalancing towards that side.
      const auto k = key_of(expected.begin()->first);
      ASSERT_NE(avlRemove(&root, k.data(), kKeyPos, kKeyLen), nullptr);
      expected.erase(expected.begin());
    }
    EXPECT_EQ(root, nullptr);
  }
}

TEST(ThreadedAvl, AscendingKeysRotateAndTheWalkIsInOrder) {
  std::deque<Rec> storage;
  ThreadedAvlNode* root = nullptr;
  for (uint32_t v : {1u, 2u, 3u}) {
    Rec& r = storage.emplace_back();
    const auto k = key_of(v);
    std::memcpy(r.key, k.data(), 4);
    ASSERT_EQ(avlInsert(&root, &r.header, kKeyPos, kKeyLen), &r.header);
  }
  // Inserting 3 below 2 below 1 would give the root a balance of 2. A left rotation lifts 2 to the
  // root with one child on each side.
  EXPECT_EQ(value_of(root), 2u);
  EXPECT_EQ(root->balance, 0);
  std::vector<uint32_t> walk;
  for (ThreadedAvlNode* n = avlLeftmost(root); n != nullptr; n = avlNext(n)) {
    walk.push_back(value_of(n));
  }
  EXPECT_EQ(walk, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(ThreadedAvl, EqualKeyLeavesTreeAndNewRecordUntouched) {
  std::deque<Rec> storage;
  ThreadedAvlNode* root = nullptr;
  Rec& a = storage.emplace_back();
  std::memcpy(a.key, key_of(5).data(), 4);
  avlInsert(&root, &a.header, kKeyPos, kKeyLen);
  Rec& b = storage.emplace_back();
  // A recognisable fill, so that any write to the header of the rejected record shows up in the
  // byte comparison below.
  std::memset(&b.header, 0xAB, sizeof b.header);
  std::memcpy(b.key, key_of(5).data(), 4);
  const Rec before = b;
  EXPECT_EQ(avlInsert(&root, &b.header, kKeyPos, kKeyLen), &a.header);
  EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
  EXPECT_EQ(root, &a.header);
  // Removing the only record empties the tree; an absent key changes nothing.
  EXPECT_EQ(avlRemove(&root, key_of(6).data(), kKeyPos, kKeyLen), nullptr);
  EXPECT_EQ(root, &a.header);
  EXPECT_EQ(avlRemove(&root, key_of(5).data(), kKeyPos, kKeyLen), &a.header);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(avlFlatten(nullptr), nullptr);
  EXPECT_EQ(avlLeftmost(nullptr), nullptr);
}

TEST(ThreadedAvl, KeysCompareAsUnsignedBytes) {
  std::deque<Rec> storage;
  ThreadedAvlNode* root = nullptr;
  // As signed bytes these would sort 0x80, 0xFF, 0x00, 0x7F, so the expected order holds only for
  // an unsigned comparison.
  for (unsigned char first : {0x80, 0x7F, 0x00, 0xFF}) {
    Rec& r = storage.emplace_back();
    std::memset(r.key, 0, 4);
    r.key[0] = first;
    avlInsert(&root, &r.header, kKeyPos, kKeyLen);
  }
  std::vector<int> order;
  for (ThreadedAvlNode* n = avlLeftmost(root); n != nullptr; n = avlNext(n)) {
    order.push_back(reinterpret_cast<Rec*>(n)->key[0]);
  }
  EXPECT_EQ(order, (std::vector<int>{0x00, 0x7F, 0x80, 0xFF}));
}

TEST(ThreadedAvl, FlattenedListWalksBothWaysFromAnyRecord) {
  std::deque<Rec> storage;
  ThreadedAvlNode* root = nullptr;
  std::mt19937 gen(7);
  std::map<uint32_t, Rec*> expected;
  for (int i = 0; i < 200; ++i) {
    const uint32_t v = gen() % 1000;
    Rec& r = storage.emplace_back();
    std::memcpy(r.key, key_of(v).data(), 4);
    // Draws can repeat. Only a record that was really linked enters the map, so a later duplicate
    // does not replace the pointer of the first.
    if (avlInsert(&root, &r.header, kKeyPos, kKeyLen) == &r.header) expected[v] = &r;
  }
  ThreadedAvlNode* first = avlFlatten(root);
  ASSERT_EQ(first, &expected.begin()->second->header);
  std::vector<uint32_t> forward;
  ThreadedAvlNode* last = nullptr;
  for (ThreadedAvlNode* n = first; n != nullptr; n = avlNext(n)) {
    // After flattening no node has a child: both links are threads, and avlNext and avlPrev work
    // on the list as they did on the tree.
    EXPECT_TRUE(is_thread(n->left) && is_thread(n->right));
    forward.push_back(value_of(n));
    last = n;
  }
  std::vector<uint32_t> keys;
  for (const auto& kv : expected) keys.push_back(kv.first);
  EXPECT_EQ(forward, keys);
  // The ends of the list carry the thread mark with a null target, which is what stops the walks.
  EXPECT_EQ(first->left, 1u);
  EXPECT_EQ(last->right, 1u);
  // Starting from the opposite end shows that both functions follow threads across the whole list,
  // not just child links below the given node.
  EXPECT_EQ(avlLeftmost(last), first);
  EXPECT_EQ(avlRightmost(first), last);
  std::vector<uint32_t> backward;
  for (ThreadedAvlNode* n = last; n != nullptr; n = avlPrev(n)) backward.push_back(value_of(n));
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, keys);
}

}  // namespace
