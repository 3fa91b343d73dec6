// Height-balanced trees: insertion shapes, search, in-order walks, the walk
// state's life, key kinds and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "engine/kernel/float_order.h"
#include "engine/kernel/ztree.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "tests/support/host_fixture.h"

namespace {

// A node as the callers make them: the header, a payload word, then the key.
struct IntNode {
  ZtreeNode header;
  int32_t payload;
  int32_t pad;
  int32_t key[2];  // compared as bytes (big-endian digits) or as integers
};
constexpr int32_t kKeyOffset = offsetof(IntNode, key);
static_assert(kKeyOffset == 32);

struct DoubleNode {
  ZtreeNode header;
  double key;
};

// Bytewise keys: the integer as four big-endian bytes, so that byte order is
// numeric order for non-negative values.
void set_byte_key(IntNode& n, uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  std::memcpy(n.key, b, 4);
}
uint32_t byte_key(const ZtreeNode* n) {
  unsigned char b[4];
  std::memcpy(b, reinterpret_cast<const IntNode*>(n)->key, 4);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Compares two int32 tuples of key_length / 4 entries, as the model design
// compares level tuples.
int32_t compare_int_tuples(const void* a, const void* b, int32_t key_length, int32_t key_offset) {
  const auto* ka = reinterpret_cast<const int32_t*>(static_cast<const char*>(a) + key_offset);
  const auto* kb = reinterpret_cast<const int32_t*>(static_cast<const char*>(b) + key_offset);
  for (int32_t i = 0; i < key_length / 4; ++i) {
    if (ka[i] != kb[i]) {
      return ka[i] < kb[i] ? -1 : 1;
    }
  }
  return 0;
}

// Height of a subtree, checking on the way that every stored balance equals
// the difference of the recomputed heights.
int height_checked(const ZtreeNode* n, bool* consistent) {
  if (n == nullptr) {
    return 0;
  }
  const int l = height_checked(n->left, consistent);
  const int r = height_checked(n->right, consistent);
  if (n->balance != r - l || std::abs(r - l) > 1) {
    *consistent = false;
  }
  return 1 + std::max(l, r);
}

class Ztree : public kelvorin_test::HostFixture {
 protected:
  // Walks the whole tree and returns the nodes in walk order.
  std::vector<ZtreeNode*> walk(ZtreeNode* root) {
    std::vector<ZtreeNode*> out;
    while (ZtreeNode* n = ZTREORD(root)) {
      out.push_back(n);
      if (out.size() > 100000) break;
    }
    return out;
  }
  size_t internal_errors() const { return log().count(qor::kGroupHost, qor::kMsgInternalError); }
};

TEST_F(Ztree, SmallShapesRotate) {
  for (const auto& order : {std::vector<uint32_t>{1, 2, 3}, std::vector<uint32_t>{3, 1, 2},
                            std::vector<uint32_t>{3, 2, 1}, std::vector<uint32_t>{1, 3, 2}}) {
    IntNode nodes[3] = {};
    ZtreeNode* root = nullptr;
    for (int i = 0; i < 3; ++i) {
      set_byte_key(nodes[i], order[static_cast<size_t>(i)]);
      ASSERT_EQ(ztrebld(&root, &nodes[i].header, 4, kKeyOffset, nullptr), &nodes[i].header);
    }
    EXPECT_EQ(byte_key(root), 2u) << order[0] << order[1] << order[2];
    EXPECT_EQ(byte_key(root->left), 1u);
    EXPECT_EQ(byte_key(root->right), 3u);
    for (const auto& n : nodes) EXPECT_EQ(n.header.balance, 0);
  }
}

TEST_F(Ztree, AnEqualKeyReturnsTheNodeAlreadyThere) {
  IntNode a = {};
  IntNode b = {};
  set_byte_key(a, 5);
  set_byte_key(b, 5);
  std::memset(&b.header, 0xAB, sizeof b.header);
  const ZtreeNode before = b.header;
  ZtreeNode* root = nullptr;
  ASSERT_EQ(ztrebld(&root, &a.header, 4, kKeyOffset, nullptr), &a.header);
  EXPECT_EQ(ztrebld(&root, &b.header, 4, kKeyOffset, nullptr), &a.header);
  EXPECT_EQ(std::memcmp(&b.header, &before, sizeof before), 0);
  EXPECT_EQ(ztree_find(&root, &b, 4, kKeyOffset, nullptr), &a.header);
}

TEST_F(Ztree, RandomInsertionsStayBalancedAndWalkInOrder) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 40; ++trial) {
    const size_t n = 1 + rng() % 2000;
    std::deque<IntNode> nodes(n);
    std::set<uint32_t> keys;
    ZtreeNode* root = nullptr;
    for (auto& node : nodes) {
      const uint32_t k = rng() % (trial % 2 == 0 ? 500000u : 300u);  // some with repeats
      set_byte_key(node, k);
      ZtreeNode* got = ztrebld(&root, &node.header, 4, kKeyOffset, nullptr);
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(got == &node.header, keys.insert(k).second);
      ASSERT_EQ(byte_key(got), k);
    }
    bool consistent = true;
    const int h = height_checked(root, &consistent);
    EXPECT_TRUE(consistent) << "a stored balance differs from the recomputed heights";
    const double m = static_cast<double>(keys.size());
    EXPECT_LE(h, 1.4405 * std::log2(m + 2) - 0.3277) << keys.size() << " keys";

    std::vector<uint32_t> walked;
    for (ZtreeNode* p : walk(root)) walked.push_back(byte_key(p));
    EXPECT_EQ(walked, std::vector<uint32_t>(keys.begin(), keys.end()));
    EXPECT_NE(root->balance, kZtreeWalking);

    for (int probe = 0; probe < 50; ++probe) {
      IntNode sought = {};
      const uint32_t k = rng() % 500000u;
      set_byte_key(sought, k);
      ZtreeNode* found = ztree_find(&root, &sought, 4, kKeyOffset, nullptr);
      EXPECT_EQ(found != nullptr, keys.count(k) == 1);
      if (found != nullptr) {
        EXPECT_EQ(byte_key(found), k);
      }
    }
  }
}

TEST_F(Ztree, CompareRoutineOnIntegerTuples) {
  std::vector<IntNode> nodes(30);
  ZtreeNode* root = nullptr;
  int i = 0;
  for (auto& n : nodes) {
    n.key[0] = (i * 7) % 5 - 2;
    n.key[1] = -(i * 13 % 6);
    n.payload = i++;
    ztrebld(&root, &n.header, 8, kKeyOffset, &compare_int_tuples);
  }
  const auto order = walk(root);
  for (size_t j = 1; j < order.size(); ++j) {
    EXPECT_LT(compare_int_tuples(order[j - 1], order[j], 8, kKeyOffset), 0);
  }
  IntNode sought = {};
  sought.key[0] = nodes[11].key[0];
  sought.key[1] = nodes[11].key[1];
  auto* found =
      reinterpret_cast<IntNode*>(ztree_find(&root, &sought, 8, kKeyOffset, &compare_int_tuples));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->key[0], sought.key[0]);
  EXPECT_EQ(found->key[1], sought.key[1]);
  sought.key[0] = 99;
  EXPECT_EQ(ztree_find(&root, &sought, 8, kKeyOffset, &compare_int_tuples), nullptr);
}

TEST_F(Ztree, DoubleKeysOrderMissingValuesFirst) {
  const double values[] = {2.5,
                           0.0,
                           -0.5,
                           missing::letter('B'),
                           missing::ordinary(),
                           std::numeric_limits<double>::quiet_NaN(),
                           missing::underscore(),
                           -std::numeric_limits<double>::infinity(),
                           missing::letter('A'),
                           1e300};
  std::vector<DoubleNode> nodes(std::size(values));
  ZtreeNode* root = nullptr;
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].key = values[i];
    ASSERT_EQ(ztrebld(&root, &nodes[i].header, -8, offsetof(DoubleNode, key), nullptr),
              &nodes[i].header)
        << i;
  }
  std::vector<double> walked;
  for (ZtreeNode* p : walk(root)) walked.push_back(reinterpret_cast<DoubleNode*>(p)->key);
  std::vector<double> expected(std::begin(values), std::end(values));
  std::sort(expected.begin(), expected.end(),
            [](double a, double b) { return double_order(a, b) < 0; });
  ASSERT_EQ(walked.size(), expected.size());
  for (size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(std::memcmp(&walked[i], &expected[i], 8), 0) << i;
  }
  // -0.5 before 0 before 2.5, and each missing value finds its own node.
  EXPECT_EQ(walked[walked.size() - 4], -0.5);
  for (size_t i = 0; i < nodes.size(); ++i) {
    DoubleNode sought{};
    sought.key = values[i];
    EXPECT_EQ(ztree_find(&root, &sought, -8, offsetof(DoubleNode, key), nullptr), &nodes[i].header)
        << i;
  }
  DoubleNode other{};
  other.key = missing::letter('C');
  EXPECT_EQ(ztree_find(&root, &other, -8, offsetof(DoubleNode, key), nullptr), nullptr);
}

TEST_F(Ztree, WalksOfEmptyAndOneNodeTrees) {
  EXPECT_EQ(ZTREORD(nullptr), nullptr);
  IntNode only = {};
  set_byte_key(only, 1);
  ZtreeNode* root = nullptr;
  ztrebld(&root, &only.header, 4, kKeyOffset, nullptr);
  const auto blocks = session().resources().blocks;
  EXPECT_EQ(ZTREORD(root), root);
  EXPECT_EQ(root->balance, kZtreeWalking);
  EXPECT_EQ(session().resources().blocks, blocks + 1);  // the walk state
  EXPECT_EQ(ZTREORD(root), nullptr);
  EXPECT_EQ(root->balance, 0);
  EXPECT_EQ(root->left, nullptr);
  EXPECT_EQ(session().resources().blocks, blocks);
}

TEST_F(Ztree, EndingAWalkEarlyRestoresTheRoot) {
  std::vector<IntNode> nodes(10);
  ZtreeNode* root = nullptr;
  for (uint32_t i = 0; i < 10; ++i) {
    set_byte_key(nodes[i], 10 - i);
    ztrebld(&root, &nodes[i].header, 4, kKeyOffset, nullptr);
  }
  const ZtreeNode saved = *root;
  const auto blocks = session().resources().blocks;
  EXPECT_EQ(byte_key(ZTREORD(root)), 1u);
  EXPECT_EQ(byte_key(ZTREORD(root)), 2u);
  ztree_walk_end(root);
  EXPECT_EQ(root->left, saved.left);
  EXPECT_EQ(root->right, saved.right);
  EXPECT_EQ(root->balance, saved.balance);
  EXPECT_EQ(session().resources().blocks, blocks);
  ztree_walk_end(root);  // no walk: nothing happens
  EXPECT_EQ(root->left, saved.left);
  EXPECT_EQ(byte_key(ZTREORD(root)), 1u);  // a new walk starts from the smallest key
  ztree_walk_end(root);
}

// A walk whose state cannot be allocated raises the out-of-memory error: a
// null would read as the end of the walk, and the caller would go on with a
// part of the tree. The tree stays idle.
TEST_F(Ztree, WalkStateNotObtainableLeavesTheTreeIdle) {
  IntNode only = {};
  ZtreeNode* root = nullptr;
  ztrebld(&root, &only.header, 4, kKeyOffset, nullptr);
  session().pools().fail_allocation_at(1);
  EXPECT_EQ(step_error([&] { ZTREORD(root); }), kHostErrorOutOfMemory);
  session().pools().fail_allocation_at(0);
  EXPECT_EQ(root->balance, 0);
  EXPECT_EQ(root->left, nullptr);
  EXPECT_EQ(ZTREORD(root), root);  // the next walk gets its state
  ztree_walk_end(root);
}

TEST_F(Ztree, AnInconsistentCompareIsReported) {
  // A routine that sends the new node left twice on the way down, then finds
  // it equal to the node it was just linked under when the balances of the
  // path are set.
  static int calls;
  calls = 0;
  auto flaky = [](const void*, const void*, int32_t, int32_t) -> int32_t {
    return ++calls >= 4 ? 0 : -1;
  };
  IntNode nodes[3] = {};
  set_byte_key(nodes[0], 3);
  set_byte_key(nodes[1], 2);
  ZtreeNode* root = nullptr;
  ztrebld(&root, &nodes[0].header, 4, kKeyOffset, nullptr);
  ztrebld(&root, &nodes[1].header, 4, kKeyOffset, nullptr);
  EXPECT_EQ(ztrebld(&root, &nodes[2].header, 0, kKeyOffset, flaky), nullptr);
  ASSERT_EQ(internal_errors(), 1u);
  EXPECT_EQ(log().find(qor::kGroupHost, qor::kMsgInternalError)[0].args[0].text,
            "ztrebld: invalid compare");
}

TEST_F(Ztree, APathDeeperThanTheStackEndsTheWalk) {
  // No balanced tree is this deep; a chain of left links built by hand is.
  std::vector<ZtreeNode> chain(1000);
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i] = ZtreeNode{&chain[i + 1], nullptr, -1};
  }
  chain.back() = ZtreeNode{nullptr, nullptr, 0};
  ZtreeNode* root = &chain[0];
  EXPECT_EQ(ZTREORD(root), nullptr);
  ASSERT_EQ(internal_errors(), 1u);
  EXPECT_EQ(log().find(qor::kGroupHost, qor::kMsgInternalError)[0].args[0].text,
            "ZTREORD: overflow stack");
  EXPECT_EQ(root->left, &chain[1]);
  EXPECT_EQ(root->balance, -1);
}

}  // namespace
