// AVL insertion with rebalancing at the deepest unbalanced ancestor, after
// D. E. Knuth, The Art of Computer Programming, vol. 3, section 6.2.3,
// Algorithm A; the in-order walk keeps an explicit stack.
#include "engine/kernel/ztree.h"

#include <cstring>

#include "engine/kernel/float_order.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/services.h"

namespace {

int32_t compare_keys(const void* record, const void* node, int32_t key_length, int32_t key_offset,
                     ZtreeCompare compare) {
  if (compare != nullptr) {
    return compare(record, node, key_length, key_offset);
  }
  const auto* a = static_cast<const unsigned char*>(record) + key_offset;
  const auto* b = static_cast<const unsigned char*>(node) + key_offset;
  if (key_length >= 0) {
    return std::memcmp(a, b, static_cast<size_t>(key_length));
  }
  double da = 0;
  double db = 0;
  std::memcpy(&da, a, sizeof da);
  std::memcpy(&db, b, sizeof db);
  return double_order(da, db);
}

ZtreeNode*& child(ZtreeNode* n, int dir) { return dir < 0 ? n->left : n->right; }

}  // namespace

ZtreeNode* ztrebld(ZtreeNode** root, ZtreeNode* node, int32_t key_length, int32_t key_offset,
                   ZtreeCompare compare) {
  auto cmp = [&](const ZtreeNode* p) {
    return compare_keys(node, p, key_length, key_offset, compare);
  };
  if (*root == nullptr) {
    node->left = nullptr;
    node->right = nullptr;
    node->balance = 0;
    *root = node;
    return node;
  }
  // Search, remembering the deepest node with a nonzero balance (s) and its
  // parent (t): only the path below s changes height.
  ZtreeNode* s = *root;
  ZtreeNode* t = nullptr;
  for (ZtreeNode* p = *root;;) {
    const int32_t c = cmp(p);
    if (c == 0) {
      return p;
    }
    ZtreeNode*& q = child(p, c < 0 ? -1 : 1);
    if (q == nullptr) {
      q = node;
      break;
    }
    if (q->balance != 0) {
      t = p;
      s = q;
    }
    p = q;
  }
  node->left = nullptr;
  node->right = nullptr;
  node->balance = 0;

  // Balances of the path below s, which all were 0.
  const int dir = cmp(s) < 0 ? -1 : 1;
  ZtreeNode* r = child(s, dir);
  for (ZtreeNode* p = r; p != node;) {
    const int32_t c = cmp(p);
    if (c == 0) {
      wqInternalError("ztrebld: invalid compare");
      return nullptr;
    }
    p->balance = static_cast<int16_t>(c < 0 ? -1 : 1);
    p = child(p, c < 0 ? -1 : 1);
  }

  // Rebalance at s.
  if (s->balance == 0) {
    s->balance = static_cast<int16_t>(dir);
    return node;
  }
  if (s->balance == -dir) {
    s->balance = 0;
    return node;
  }
  ZtreeNode* top;
  if (r->balance == dir) {
    // Single rotation.
    child(s, dir) = child(r, -dir);
    child(r, -dir) = s;
    s->balance = 0;
    r->balance = 0;
    top = r;
  } else {
    // Double rotation.
    ZtreeNode* x = child(r, -dir);
    child(r, -dir) = child(x, dir);
    child(x, dir) = r;
    child(s, dir) = child(x, -dir);
    child(x, -dir) = s;
    if (x->balance == dir) {
      s->balance = static_cast<int16_t>(-dir);
      r->balance = 0;
    } else if (x->balance == 0) {
      s->balance = 0;
      r->balance = 0;
    } else {
      s->balance = 0;
      r->balance = static_cast<int16_t>(dir);
    }
    x->balance = 0;
    top = x;
  }
  if (t == nullptr) {
    *root = top;
  } else if (s == t->right) {
    t->right = top;
  } else {
    t->left = top;
  }
  return node;
}

ZtreeNode* ztree_find(ZtreeNode** root, const void* key_record, int32_t key_length,
                      int32_t key_offset, ZtreeCompare compare) {
  ZtreeNode* p = *root;
  while (p != nullptr) {
    const int32_t c = compare_keys(key_record, p, key_length, key_offset, compare);
    if (c == 0) {
      return p;
    }
    p = c < 0 ? p->left : p->right;
  }
  return nullptr;
}

namespace {

ZtreeWalkState* walk_state(ZtreeNode* root) {
  return reinterpret_cast<ZtreeWalkState*>(root->left);
}

void walk_finish(ZtreeNode* root) {
  ZtreeWalkState* ws = walk_state(root);
  root->balance = ws->root_copy.balance;
  root->left = ws->root_copy.left;
  pool_free(host_interface()->default_pool, ws);
}

}  // namespace

ZtreeNode* ZTREORD(ZtreeNode* root) {
  if (root == nullptr) {
    return nullptr;
  }
  ZtreeWalkState* ws;
  ZtreeNode* start;
  if (root->balance != kZtreeWalking) {
    ws = static_cast<ZtreeWalkState*>(
        pool_alloc(host_interface()->default_pool, sizeof(ZtreeWalkState), kAllocUninit));
    if (ws == nullptr) {
      // Null would read as the end of the walk, and the caller would go on
      // with part of the tree: no memory ends the work instead.
      engine_out_of_memory_without_context();
    }
    ws->root_copy.left = root->left;
    ws->root_copy.right = root->right;
    ws->root_copy.balance = root->balance;
    root->balance = kZtreeWalking;
    root->left = reinterpret_cast<ZtreeNode*>(ws);
    ws->stack[0] = nullptr;
    ws->top = &ws->stack[0];
    // The copy takes the root's place, so that no node of the tree is changed.
    start = &ws->root_copy;
  } else {
    ws = walk_state(root);
    start = (*ws->top)->right;
    --ws->top;
  }
  for (ZtreeNode* p = start; p != nullptr; p = p->left) {
    if (ws->top == &ws->stack[kZtreeWalkDepth]) {
      wqInternalError("ZTREORD: overflow stack");
      ws->top = &ws->stack[0];
      break;
    }
    *++ws->top = p;
  }
  if (ws->top != &ws->stack[0]) {
    ZtreeNode* next = *ws->top;
    return next == &ws->root_copy ? root : next;
  }
  walk_finish(root);
  return nullptr;
}

void ztree_walk_end(ZtreeNode* root) {
  if (root != nullptr && root->balance == kZtreeWalking) {
    walk_finish(root);
  }
}
