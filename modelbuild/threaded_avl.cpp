#include "modelbuild/threaded_avl.h"

#include <cstring>

namespace {

using Node = ThreadedAvlNode;

constexpr uintptr_t kNoNeighbour = 1;

inline bool is_thread(uintptr_t link) { return (link & 1u) != 0; }
inline Node* child(uintptr_t link) { return reinterpret_cast<Node*>(link); }
inline uintptr_t as_child(Node* n) { return reinterpret_cast<uintptr_t>(n); }
inline uintptr_t thread_to(Node* n) { return reinterpret_cast<uintptr_t>(n) | 1u; }
inline Node* thread_target(uintptr_t link) { return reinterpret_cast<Node*>(link & ~uintptr_t{1}); }

// Side 0 is left, side 1 right.
inline uintptr_t& link(Node* n, int side) { return side == 0 ? n->left : n->right; }
inline int16_t lean(int side) { return side == 0 ? -1 : 1; }

inline int compare_key(const void* key, const Node* n, int32_t key_pos, int32_t key_len) {
  return std::memcmp(key, reinterpret_cast<const char*>(n) + key_pos, static_cast<size_t>(key_len));
}

struct PathEntry {
  Node* node;
  int side;  // the side taken below this record
};

// Points the link that holds the subtree at path[i] (its parent's link on the
// side taken, or the root) at n.
inline void set_parent_link(Node** root, const PathEntry* path, int i, Node* n) {
  if (i == 0) {
    *root = n;
  } else {
    link(path[i - 1].node, path[i - 1].side) = as_child(n);
  }
}

// Single rotation of p toward the side opposite to h, its heavy side; the
// child on side h becomes the subtree root. Balances are the caller's.
Node* rotate_single(Node* p, int h) {
  Node* c = child(link(p, h));
  const uintptr_t inner = link(c, 1 - h);
  link(p, h) = is_thread(inner) ? thread_to(c) : inner;
  link(c, 1 - h) = as_child(p);
  return c;
}

// Double rotation of p whose child c on side h leans the other way; c's inner
// child g becomes the subtree root. Sets the three balances.
Node* rotate_double(Node* p, int h) {
  Node* c = child(link(p, h));
  Node* g = child(link(c, 1 - h));
  link(c, 1 - h) = is_thread(link(g, h)) ? thread_to(g) : link(g, h);
  link(p, h) = is_thread(link(g, 1 - h)) ? thread_to(g) : link(g, 1 - h);
  link(g, h) = as_child(c);
  link(g, 1 - h) = as_child(p);
  const int16_t hv = lean(h);
  if (g->balance == hv) {
    p->balance = static_cast<int16_t>(-hv);
    c->balance = 0;
  } else if (g->balance == -hv) {
    c->balance = hv;
    p->balance = 0;
  } else {
    p->balance = 0;
    c->balance = 0;
  }
  g->balance = 0;
  return g;
}

// The record at the end of side `side` within the subtree of n, following
// children only.
Node* subtree_extreme(Node* n, int side) {
  while (!is_thread(link(n, side))) {
    n = child(link(n, side));
  }
  return n;
}

}  // namespace

ThreadedAvlNode* avlInsert(ThreadedAvlNode** root, ThreadedAvlNode* record, int32_t key_pos,
                           int32_t key_len) {
  const char* key = reinterpret_cast<const char*>(record) + key_pos;
  if (*root == nullptr) {
    record->left = kNoNeighbour;
    record->right = kNoNeighbour;
    record->balance = 0;
    *root = record;
    return record;
  }
  PathEntry path[kAvlPathDepth];
  int top = 0;
  Node* p = *root;
  for (;;) {
    const int c = compare_key(key, p, key_pos, key_len);
    if (c == 0) {
      return p;
    }
    const int side = c < 0 ? 0 : 1;
    path[top++] = PathEntry{p, side};
    if (is_thread(link(p, side))) {
      break;
    }
    p = child(link(p, side));
  }
  // Attach as p's child on the side taken; the new record inherits p's thread
  // on that side and threads back to p on the other.
  const int side = path[top - 1].side;
  link(record, side) = link(p, side);
  link(record, 1 - side) = thread_to(p);
  record->balance = 0;
  link(p, side) = as_child(record);

  for (int i = top - 1; i >= 0; --i) {
    Node* q = path[i].node;
    const int s = path[i].side;
    if (q->balance == 0) {
      q->balance = lean(s);
      continue;
    }
    if (q->balance == -lean(s)) {
      q->balance = 0;
      break;
    }
    Node* c = child(link(q, s));
    Node* top_node;
    if (c->balance == lean(s)) {
      top_node = rotate_single(q, s);
      q->balance = 0;
      c->balance = 0;
    } else {
      top_node = rotate_double(q, s);
    }
    set_parent_link(root, path, i, top_node);
    break;
  }
  return record;
}

ThreadedAvlNode* avlFind(ThreadedAvlNode* root, const void* key, int32_t key_pos, int32_t key_len) {
  Node* p = root;
  while (p != nullptr) {
    const int c = compare_key(key, p, key_pos, key_len);
    if (c == 0) {
      return p;
    }
    const uintptr_t next = link(p, c < 0 ? 0 : 1);
    p = is_thread(next) ? nullptr : child(next);
  }
  return nullptr;
}

ThreadedAvlNode* avlRemove(ThreadedAvlNode** root, const void* key, int32_t key_pos,
                           int32_t key_len) {
  PathEntry path[kAvlPathDepth + 1];
  int top = 0;
  Node* p = *root;
  if (p == nullptr) {
    return nullptr;
  }
  for (;;) {
    const int c = compare_key(key, p, key_pos, key_len);
    if (c == 0) {
      break;
    }
    const int side = c < 0 ? 0 : 1;
    if (is_thread(link(p, side))) {
      return nullptr;
    }
    path[top++] = PathEntry{p, side};
    p = child(link(p, side));
  }
  // p sits at path position `top` (its parent is path[top - 1]).
  const int at = top;
  const bool has_left = !is_thread(p->left);
  const bool has_right = !is_thread(p->right);
  if (!has_left && !has_right) {
    // A leaf: the parent's link becomes p's own thread on that side.
    if (at == 0) {
      *root = nullptr;
    } else {
      const int side = path[at - 1].side;
      link(path[at - 1].node, side) = link(p, side);
    }
  } else if (!has_left || !has_right) {
    // One child, a leaf: it takes p's place and p's thread on its other side.
    const int s = has_left ? 0 : 1;
    Node* c = child(link(p, s));
    link(c, 1 - s) = link(p, 1 - s);
    set_parent_link(root, path, at, c);
  } else {
    // Two children: the in-order predecessor replaces p when p is balanced or
    // leans left, else the successor.
    const int s = p->balance <= 0 ? 0 : 1;
    path[top++] = PathEntry{p, s};  // p's slot; becomes r's below
    Node* r = child(link(p, s));
    Node* rp = nullptr;
    while (!is_thread(link(r, 1 - s))) {
      path[top++] = PathEntry{r, 1 - s};
      rp = r;
      r = child(link(r, 1 - s));
    }
    // The neighbour on p's other side threads to p; it now threads to r.
    Node* neighbour = subtree_extreme(child(link(p, 1 - s)), s);
    if (rp == nullptr) {
      // r is p's child on side s: it keeps its own side-s link.
      link(r, 1 - s) = link(p, 1 - s);
    } else {
      const uintptr_t rs = link(r, s);
      link(rp, 1 - s) = is_thread(rs) ? thread_to(r) : rs;
      link(r, s) = link(p, s);
      link(r, 1 - s) = link(p, 1 - s);
    }
    link(neighbour, s) = thread_to(r);
    r->balance = p->balance;
    path[at].node = r;
    set_parent_link(root, path, at, r);
  }

  // Walk back up: the side recorded at each path entry lost one level.
  for (int i = top - 1; i >= 0; --i) {
    Node* q = path[i].node;
    const int d = path[i].side;
    if (q->balance == 0) {
      q->balance = static_cast<int16_t>(-lean(d));
      break;
    }
    if (q->balance == lean(d)) {
      q->balance = 0;
      continue;
    }
    const int h = 1 - d;
    Node* c = child(link(q, h));
    if (c->balance == 0) {
      Node* t = rotate_single(q, h);
      c->balance = static_cast<int16_t>(-lean(h));
      q->balance = lean(h);
      set_parent_link(root, path, i, t);
      break;
    }
    Node* t;
    if (c->balance == lean(h)) {
      t = rotate_single(q, h);
      q->balance = 0;
      c->balance = 0;
    } else {
      t = rotate_double(q, h);
    }
    set_parent_link(root, path, i, t);
  }
  p->left = 0;
  p->right = 0;
  return p;
}

ThreadedAvlNode* avlLeftmost(ThreadedAvlNode* record) {
  if (record == nullptr) {
    return nullptr;
  }
  while (record->left > kNoNeighbour) {
    record = thread_target(record->left);
  }
  return record;
}

ThreadedAvlNode* avlRightmost(ThreadedAvlNode* record) {
  if (record == nullptr) {
    return nullptr;
  }
  while (record->right > kNoNeighbour) {
    record = thread_target(record->right);
  }
  return record;
}

ThreadedAvlNode* avlNext(ThreadedAvlNode* record) {
  if (is_thread(record->right)) {
    return thread_target(record->right);
  }
  return subtree_extreme(child(record->right), 0);
}

ThreadedAvlNode* avlPrev(ThreadedAvlNode* record) {
  if (is_thread(record->left)) {
    return thread_target(record->left);
  }
  return subtree_extreme(child(record->left), 1);
}

ThreadedAvlNode* avlFlatten(ThreadedAvlNode* root) {
  if (root == nullptr) {
    return nullptr;
  }
  Node* first = subtree_extreme(root, 0);
  Node* previous = nullptr;
  for (Node* r = first; r != nullptr;) {
    Node* next = avlNext(r);
    r->left = previous != nullptr ? thread_to(previous) : kNoNeighbour;
    r->right = next != nullptr ? thread_to(next) : kNoNeighbour;
    previous = r;
    r = next;
  }
  return first;
}
