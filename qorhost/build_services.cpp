// The host services of the model-building routines: the level index (group
// 10), utility-file rewind (group 48 slot 8), name and option services, the
// memory figure, format instances of data-set variables, and the extensions
// "wqeavl" (ordered trees of caller-owned nodes), "wqeaa" (text-to-index
// maps) and "wqefmt" (formats).
#include "qorhost/build_services.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/build_extensions.h"
#include "host/engine_records.h"
#include "host/services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/formats.h"
#include "qorhost/session.h"
#include "qorhost/sort_services.h"

namespace qor {
namespace {

// Supplies the service functions and loadable extension objects that engine routines call through
// numbered slot tables, backed by the current session, its data host and process-wide registries.
// install_build_services stores the functions in their group and slot, while build_extension_load
// hands out static extension objects whose create calls make trees and maps. Trees link
// caller-owned nodes and never free them; format instances and text maps own their storage. Trees
// and maps made inside a step are also noted in a shared set, which build_objects_end_step empties
// at the step's end. The counters and failure switches in build_host are shared by all sessions of
// the process.
Session& S() { return Session::current(); }

// --- the level index -----------------------------------------------------------------
// A height-balanced tree of ZtreeNode headers (left, right, balance) keyed by
// the bytes at the key offset; plain child links, so an in-order walk of the
// engine's tree routines visits it.
struct IndexNode {
  // link[0] leads to smaller keys and link[1] to larger ones. balance is -1, 0 or 1, naming the
  // deeper side. The caller's key must lie beyond these fields, because an insert clears them
  // before it compares keys.
  IndexNode* link[2];
  int16_t balance;
};

// memcmp orders the bytes as unsigned values, so a key stored as a little-endian integer or a
// native double gets a consistent order but not a numeric one.
int index_compare(const void* a, const void* b, int32_t width, int32_t offset) {
  return std::memcmp(static_cast<const char*>(a) + offset, static_cast<const char*>(b) + offset,
                     static_cast<size_t>(width));
}

// Restores balance at p, whose side h has become two levels deeper, and returns the new top of the
// subtree, which the caller must link in place of p. The child c is never balanced here, since the
// insert has just deepened it.
IndexNode* index_rotate(IndexNode* p, int h) {
  IndexNode* c = p->link[h];
  const int16_t hv = h == 0 ? -1 : 1;
  // The child leans the same way as p, so one rotation is enough: c rises, p takes over c's inner
  // subtree, and both end up level.
  if (c->balance == hv) {
    p->link[h] = c->link[1 - h];
    c->link[1 - h] = p;
    p->balance = 0;
    c->balance = 0;
    return c;
  }
  // The child leans inwards, so its inner child g rises above both. Inserting 3, 1, 2 arrives here
  // with p = 3, c = 1 and g = 2, and leaves 2 on top of 1 and 3.
  IndexNode* g = c->link[1 - h];
  c->link[1 - h] = g->link[h];
  p->link[h] = g->link[1 - h];
  g->link[h] = c;
  g->link[1 - h] = p;
  // g's two subtrees are split between p and c. Whichever of them receives the shallower one now
  // leans away from g; when g is the new node itself, both are level.
  p->balance = g->balance == hv ? static_cast<int16_t>(-hv) : 0;
  c->balance = g->balance == -hv ? hv : 0;
  g->balance = 0;
  return g;
}

// Inserts the caller's node without copying it. If the key is already present the tree is
// unchanged and the existing node is returned, so a result that differs from node signals a
// duplicate.
void* svc_index_insert(void** root, void* node, int32_t width, int32_t key_offset) {
  auto* n = static_cast<IndexNode*>(node);
  n->link[0] = nullptr;
  n->link[1] = nullptr;
  n->balance = 0;
  auto** top = reinterpret_cast<IndexNode**>(root);
  if (*top == nullptr) {
    *top = n;
    return n;
  }
  // The nodes carry no parent link, so the path from the root is recorded with the side taken at
  // each node; the rebalancing below climbs back along it.
  std::vector<std::pair<IndexNode*, int>> path;
  for (IndexNode* p = *top;;) {
    const int c = index_compare(node, p, width, key_offset);
    if (c == 0) {
      return p;
    }
    const int side = c < 0 ? 0 : 1;
    path.emplace_back(p, side);
    if (p->link[side] == nullptr) {
      p->link[side] = n;
      break;
    }
    p = p->link[side];
  }
  // Climbs from the new node's parent. A level node starts to lean and its height grows, so the
  // climb goes on; a node that leaned the other way becomes level and its height is unchanged, so
  // the climb stops.
  for (size_t i = path.size(); i-- > 0;) {
    IndexNode* q = path[i].first;
    const int s = path[i].second;
    const int16_t sv = s == 0 ? -1 : 1;
    if (q->balance == 0) {
      q->balance = sv;
      continue;
    }
    if (q->balance == -sv) {
      q->balance = 0;
      break;
    }
    // q already leaned to this side. The rotation brings the subtree back to its height before the
    // insert, so no node further up needs a change beyond the new child link.
    IndexNode* t = index_rotate(q, s);
    if (i == 0) {
      *top = t;
    } else {
      path[i - 1].first->link[path[i - 1].second] = t;
    }
    break;
  }
  return n;
}

// Turns the tree into an ascending list chained through link[0], with *root at the smallest node.
// Keys 1 and 3 under 2 become 1, 2, 3, null. link[1] and balance keep their old contents, so the
// result must no longer be used as a tree. An empty tree stays null.
int32_t svc_group10_slot3(void** root) {
  auto* top = static_cast<IndexNode*>(*root);
  std::vector<IndexNode*> stack;
  IndexNode* first = nullptr;
  IndexNode* previous = nullptr;
  IndexNode* p = top;
  while (p != nullptr || !stack.empty()) {
    while (p != nullptr) {
      stack.push_back(p);
      p = p->link[0];
    }
    p = stack.back();
    stack.pop_back();
    IndexNode* right = p->link[1];
    if (previous == nullptr) {
      first = p;
    } else {
      // Overwriting link[0] is harmless to the walk: the previous node's left subtree has been
      // visited in full by now.
      previous->link[0] = p;
    }
    previous = p;
    p = right;
  }
  if (previous != nullptr) {
    previous->link[0] = nullptr;
  }
  *root = first;
  return 0;
}

// --- utility files, names, options, memory ----------------------------------------------

int32_t svc_group48_slot8(void* file, int32_t /*zero*/) {
  DataHost::UtilFile* f = data_host(S()).util(file);
  if (f == nullptr) {
    return -1;
  }
  f->position = 0;
  return 0;
}

constexpr int32_t kNameLengthMax = 32;

int32_t svc_name_length_max() { return kNameLengthMax; }

// The unsigned parameter matters, since isalnum is undefined for negative char values.
bool name_char(unsigned char c) { return std::isalnum(c) != 0 || c == '_'; }

// The option's text upper-cased, or empty when it is not set.
std::string option_upper(const char* name) {
  const auto v = S().option_value(name);
  if (!v) {
    return std::string();
  }
  std::string t = option_text(*v);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// Under VALIDVARNAME=ANY any text is a name. Otherwise every character that
// cannot be part of a name becomes '_'; a name that starts with a digit gets
// a leading '_' when the field has room, else its first character becomes
// '_'. An all-blank name becomes "_".
int32_t svc_name_make_valid(void* /*context*/, char* name, int32_t length) {
  if (name == nullptr || length < 1) {
    return -1;
  }
  if (option_upper("VALIDVARNAME").rfind("ANY", 0) == 0) {
    return 0;
  }
  // The name is a blank-padded field without a terminator. Only trailing blanks are padding; a
  // blank inside the name is replaced like any other invalid character.
  int32_t n = length;
  while (n > 0 && name[n - 1] == ' ') --n;
  if (n == 0) {
    name[0] = '_';
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (!name_char(static_cast<unsigned char>(name[i]))) name[i] = '_';
  }
  // Tested after the replacement. "2 x" in a field of 4 becomes "_2_x", while in a field of 3
  // there is no room to shift and it becomes "__x".
  if (std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
    if (n < length) {
      std::memmove(name + 1, name, static_cast<size_t>(n));
      name[0] = '_';
    } else {
      name[0] = '_';
    }
  }
  return 0;
}

// The option by name; by number only 4420, the default library (the USER
// option, blank when not set). MISSING not set is ".".
int32_t svc_option_value_text(const char* name, int32_t number, int32_t /*a*/, int32_t /*b*/,
                              int32_t size, char* buffer) {
  constexpr int32_t kDefaultLibraryOption = 4420;
  if ((name == nullptr && number != kDefaultLibraryOption) || buffer == nullptr || size < 0) {
    return -1;
  }
  // A name takes precedence over the number. With no name the number is known to be 4420, which
  // reads USER.
  auto v = S().option_value(name != nullptr ? name : "USER");
  if (!v && name == nullptr) v = Session::OptionValue{};
  // name cannot be null at this point, because the line above has given v a value in that case.
  if (!v && std::strcmp(name, "MISSING") == 0) {
    v = Session::OptionValue{};
    v->text = ".";
  }
  if (!v) {
    return -1;
  }
  const std::string t = option_text(*v);
  // Text longer than the buffer is cut, and the result is the length copied, not the full length.
  // "WORK" with size 8 is padded with four blanks and returns 4; with size 2 it gives "WO" and
  // returns 2. No terminator is written.
  const auto n = std::min<size_t>(t.size(), static_cast<size_t>(size));
  std::memset(buffer, ' ', static_cast<size_t>(size));
  std::memcpy(buffer, t.data(), n);
  return static_cast<int32_t>(n);
}

// The memory figure in kilobytes: the MEMSIZE option when set, else 2 GB.
int64_t svc_memory_size_get() {
  const auto v = S().option_value("MEMSIZE");
  // A MEMSIZE held as text, or one that is zero or negative, is passed over in favour of the
  // default.
  if (v && v->type == kOptionTypeInteger && v->integer > 0) {
    return v->integer;
  }
  return int64_t{2} * 1024 * 1024;
}

// --- format instances ----------------------------------------------------------------

struct FormatRegistry {
  // Owns each format instance handed out, keyed by the address of the format inside it. The lock
  // guards the map alone, not the use of an instance.
  std::mutex lock;
  std::map<HostFormat*, std::unique_ptr<FormatObject>> live;
};
FormatRegistry& formats() {
  static FormatRegistry r;
  return r;
}

HostFormat* svc_format_instance_create(HostTaskPool* /*pool*/, void* /*nls*/, HostDataSet* handle,
                                       int32_t /*code*/, int32_t number, int32_t /*one*/,
                                       int32_t /*zero*/, void* extension) {
  BuildHost& h = build_host();
  // Counts down to one failure: set to 2, the first call lowers it to 1 and proceeds, the second
  // reaches 0 and fails. At 0 the first test stops the countdown, so the switch stays off. Calls
  // with bad arguments count too, as this comes before their checks.
  if (h.fail_format_instance_at.load() > 0 && --h.fail_format_instance_at == 0) {
    return nullptr;
  }
  if (extension == nullptr) {
    return nullptr;
  }
  DataSetObject* ds = data_host(S()).live(handle);
  // Variable numbers start at 1, so the column index is number - 1.
  if (ds == nullptr || number < 1 || number > static_cast<int32_t>(ds->columns.size())) {
    return nullptr;
  }
  const DataColumn& c = ds->columns[static_cast<size_t>(number - 1)];
  std::unique_ptr<FormatObject> obj = format_object_create(c.format, false, false, 0);
  if (obj == nullptr) {
    return nullptr;
  }
  // Taken before obj is moved into the map. Moving the unique_ptr leaves the object where it is,
  // so the address stays valid until the instance is freed.
  HostFormat* f = &obj->format;
  std::lock_guard<std::mutex> hold(formats().lock);
  formats().live.emplace(f, std::move(obj));
  return f;
}

// Erasing the entry destroys the instance. An unknown or already freed pointer is only compared,
// never followed, and gives -1.
int32_t svc_format_instance_free(HostFormat* instance) {
  std::lock_guard<std::mutex> hold(formats().lock);
  return formats().live.erase(instance) == 1 ? 0 : -1;
}

// Only detaches the descriptor from its format; the registry is not touched, and an instance
// created above is destroyed by svc_format_instance_free.
int32_t svc_format_instance_release(HostTaskPool* /*pool*/, int32_t /*format_number*/,
                                    void* /*task*/, VariableDescriptor* descriptor) {
  if (descriptor != nullptr) {
    descriptor->format_number = 0;
    descriptor->format_instance = 0;
  }
  return 0;
}

// Only the address is used, as a non-null handle that formats_create accepts.
int g_nls_object;
void* svc_nls_object_get() { return &g_nls_object; }

// --- "wqeavl": ordered trees of caller-owned nodes ----------------------------------------

struct TreeImpl;
// Reads the key layout from the owning tree at each comparison, so the attributes must be in place
// before the first insert and stay fixed afterwards.
struct KeyLess {
  const TreeImpl* tree;
  bool operator()(const void* a, const void* b) const;
};
// header must stay first, because tree_of casts the engine's handle back to this type. The
// comparator holds this object's own address, so a TreeImpl must not be copied or moved.
struct TreeImpl {
  AvlTree header;
  AvlTreeAttributes attributes;
  std::set<const void*, KeyLess> nodes{KeyLess{this}};
  // Taken only through tree_lock and tree_unlock. Insert, find and the walk do not take it, so
  // threads sharing a tree must bracket their calls; even a walk changes the tree's state.
  std::mutex lock;
  // Where the last walk step ended, so that the next step from that node
  // moves on without a search.
  std::set<const void*, KeyLess>::iterator walk = nodes.end();
};

// The trees and text maps a step made and has not destroyed: a step that
// ends early (an error before the engine's terminate) leaves them, and the
// step's end destroys them as it does the step's pools. Objects made outside
// a step are the caller's own.
struct StepObjects {
  std::mutex lock;
  std::set<AvlTree*> trees;
  std::set<TextMap*> maps;
};
StepObjects& step_objects() {
  static StepObjects objects;
  return objects;
}
// active is tested first, so current is asked for only when a session exists.
bool in_a_step() { return Session::active() && Session::current().in_step(); }

// Gives NaNs a place, since the plain < would make them equivalent to every number and break the
// set's ordering. They sort before all numbers and among themselves by bit pattern, so NaNs with
// different bits are separate keys. 0.0 and -0.0 are the same key.
int compare_double_keys(double a, double b) {
  const bool na = std::isnan(a);
  const bool nb = std::isnan(b);
  if (na || nb) {
    if (na && nb) {
      uint64_t x = 0;
      uint64_t y = 0;
      std::memcpy(&x, &a, 8);
      std::memcpy(&y, &b, 8);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    return na ? -1 : 1;
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The shorter text counts as padded with blanks, so "ab" equals "ab  ". Bytes compare as unsigned,
// which puts those above 127 after the ASCII characters.
int compare_text_keys(const char* a, int32_t la, const char* b, int32_t lb) {
  const int32_t n = std::max(la, lb);
  for (int32_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < la ? a[i] : ' ');
    const auto y = static_cast<unsigned char>(i < lb ? b[i] : ' ');
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool KeyLess::operator()(const void* a, const void* b) const {
  const AvlTreeAttributes& at = tree->attributes;
  // Both arguments are whole nodes, so a search needs a key node with its key at the same offset.
  // The values are copied out with memcpy because the offset need not be aligned for their type.
  const char* ka = static_cast<const char*>(a) + at.key_offset;
  const char* kb = static_cast<const char*>(b) + at.key_offset;
  switch (at.element_type) {
    case kAvlElementDouble: {
      double x = 0;
      double y = 0;
      std::memcpy(&x, ka, 8);
      std::memcpy(&y, kb, 8);
      return compare_double_keys(x, y) < 0;
    }
    case kAvlElementInt32:
      // count is the number of integers here, compared from the first on: (1, 9) comes before (2,
      // 0).
      for (int32_t i = 0; i < at.count; ++i) {
        int32_t x = 0;
        int32_t y = 0;
        std::memcpy(&x, ka + 4 * i, 4);
        std::memcpy(&y, kb + 4 * i, 4);
        if (x != y) return x < y;
      }
      return false;
    case kAvlElementText: {
      const char* ta = nullptr;
      const char* tb = nullptr;
      int32_t la = 0;
      int32_t lb = 0;
      // The node holds a pointer to the text, with the length 8 bytes after it. The text itself
      // must stay alive and unchanged while the node is in the tree.
      std::memcpy(&ta, ka, sizeof ta);
      std::memcpy(&tb, kb, sizeof tb);
      std::memcpy(&la, ka + 8, 4);
      std::memcpy(&lb, kb + 8, 4);
      return compare_text_keys(ta, la, tb, lb) < 0;
    }
    default:
      // For any other element type count is a number of bytes.
      return std::memcmp(ka, kb, static_cast<size_t>(at.count)) < 0;
  }
}

TreeImpl* tree_of(AvlTree* t) { return reinterpret_cast<TreeImpl*>(t); }

// Stores the pointer only, so the node must outlive its place in the tree and its key must not
// change. A duplicate key returns the node already there.
void* tree_insert(AvlTree* t, void* node) {
  TreeImpl* tree = tree_of(t);
  if (build_host().fail_tree_insert_at.load() > 0 && --build_host().fail_tree_insert_at == 0) {
    return nullptr;
  }
  const auto [at, made] = tree->nodes.insert(node);
  // The end iterator stands for no remembered position, so the next tree_next searches by key.
  if (made) tree->walk = tree->nodes.end();
  return const_cast<void*>(*at);
}
void* tree_find(AvlTree* t, const void* key_node) {
  TreeImpl* tree = tree_of(t);
  auto it = tree->nodes.find(key_node);
  return it == tree->nodes.end() ? nullptr : const_cast<void*>(*it);
}
void* tree_first(AvlTree* t) {
  TreeImpl* tree = tree_of(t);
  tree->walk = tree->nodes.begin();
  return tree->nodes.empty() ? nullptr : const_cast<void*>(*tree->walk);
}
void* tree_next(AvlTree* t, const void* node) {
  TreeImpl* tree = tree_of(t);
  // With keys 10, 20 and 30, a step from the node just returned moves the iterator on. Any other
  // node is looked up by key and need not be in the tree: one with key 25 yields 30.
  auto it = tree->walk != tree->nodes.end() && *tree->walk == node ? std::next(tree->walk)
                                                                   : tree->nodes.upper_bound(node);
  tree->walk = it;
  return it == tree->nodes.end() ? nullptr : const_cast<void*>(*it);
}
void tree_lock(AvlTree* t) { tree_of(t)->lock.lock(); }
void tree_unlock(AvlTree* t) { tree_of(t)->lock.unlock(); }
void tree_destroy(AvlTree* t) {
  {
    // Removed from the step's set first, so that the step's end cannot destroy the tree a second
    // time. For a tree made outside a step the erase does nothing.
    std::lock_guard<std::mutex> hold(step_objects().lock);
    step_objects().trees.erase(t);
  }
  build_host().live_trees.fetch_sub(1);
  delete tree_of(t);
}

const AvlTreeOps kTreeOps = {&tree_destroy, &tree_insert, &tree_find,  &tree_first,
                             &tree_next,    &tree_lock,   &tree_unlock};

AvlTree* tree_create(AvlTreeExtension* /*extension*/, const AvlTreeAttributes* attributes,
                     const char* /*name*/) {
  // The offset limit keeps keys out of a node's first 16 bytes. This check precedes the failure
  // switch, so a rejected call does not use up its count.
  if (attributes == nullptr || attributes->count < 1 || attributes->key_offset < 16) {
    return nullptr;
  }
  if (build_host().fail_tree_create_at.load() > 0 && --build_host().fail_tree_create_at == 0) {
    return nullptr;
  }
  auto* tree = new TreeImpl;
  tree->header.ops = &kTreeOps;
  tree->attributes = *attributes;
  build_host().live_trees.fetch_add(1);
  if (in_a_step()) {
    std::lock_guard<std::mutex> hold(step_objects().lock);
    step_objects().trees.insert(&tree->header);
  }
  return &tree->header;
}

void avl_unload(AvlTreeExtension* /*extension*/) { build_host().extension_unloads.fetch_add(1); }

const AvlTreeExtensionOps kAvlExtensionOps = {&avl_unload, &tree_create};
AvlTreeExtension g_avl_extension{&kAvlExtensionOps};

// --- "wqeaa": text-to-index maps ----------------------------------------------------------

struct MapImpl {
  TextMap header;
  std::unordered_map<std::string, int32_t> entries;
};

// The first index stored for a text stays: emplace ignores a repeat, and the result is 0 either
// way. The text is copied, so the caller may reuse its buffer.
int32_t map_insert(TextMap* m, int32_t index, const char* text, int32_t width) {
  reinterpret_cast<MapImpl*>(m)->entries.emplace(std::string(text, static_cast<size_t>(width)),
                                                 index);
  return 0;
}
// Exactly width bytes are matched, trailing blanks included, so a text stored with width 3 is not
// found with width 2. -1 means absent.
int32_t map_lookup(TextMap* m, const char* text, int32_t width) {
  auto* map = reinterpret_cast<MapImpl*>(m);
  auto it = map->entries.find(std::string(text, static_cast<size_t>(width)));
  return it == map->entries.end() ? -1 : it->second;
}
void map_destroy(TextMap* m) {
  {
    std::lock_guard<std::mutex> hold(step_objects().lock);
    step_objects().maps.erase(m);
  }
  delete reinterpret_cast<MapImpl*>(m);
}
const TextMapOps kMapOps = {&map_insert, &map_lookup, &map_destroy};

TextMap* map_create(TextMapExtension* /*extension*/, const TextMapAttributes* attributes) {
  if (attributes == nullptr || attributes->width < 1) {
    return nullptr;
  }
  auto* map = new MapImpl;
  map->header.ops = &kMapOps;
  if (in_a_step()) {
    std::lock_guard<std::mutex> hold(step_objects().lock);
    step_objects().maps.insert(&map->header);
  }
  return &map->header;
}
void map_unload(TextMapExtension* /*extension*/) { build_host().extension_unloads.fetch_add(1); }
const TextMapExtensionOps kMapExtensionOps = {&map_create, &map_unload};
TextMapExtension g_map_extension{&kMapExtensionOps};

// --- "wqefmt": formats -----------------------------------------------------------------

int g_formats_object;
// Every caller shares one static object, which is why formats_destroy has nothing to release.
void* formats_create(FormatExtension* /*extension*/, void* nls_object) {
  return nls_object != nullptr ? &g_formats_object : nullptr;
}
void formats_destroy(FormatExtension* /*extension*/, void* /*formats*/) {}
void formats_unload(FormatExtension* /*extension*/) { build_host().extension_unloads.fetch_add(1); }
const FormatExtensionOps kFormatExtensionOps = {&formats_create, &formats_destroy, &formats_unload};
FormatExtension g_format_extension{&kFormatExtensionOps};

template <class Sig>
void put(std::map<int, std::vector<void*>>& storage, svc::Service<Sig> s, Sig* fn) {
  // Slots skipped while growing stay null, and a later put to the same slot replaces the earlier
  // one. Growing can move the vector, so a pointer to its elements taken before may dangle.
  auto& slots = storage[s.group];
  if (slots.size() <= static_cast<size_t>(s.slot)) {
    slots.resize(static_cast<size_t>(s.slot) + 1, nullptr);
  }
  slots[static_cast<size_t>(s.slot)] = reinterpret_cast<void*>(fn);
}

}  // namespace

BuildHost& build_host() {
  static BuildHost host;
  return host;
}

// Clears only the switches; the load, unload and live-tree counts carry on.
void BuildHost::reset_switches() {
  avl_extension_present = true;
  map_extension_present = true;
  format_extension_present = true;
  fail_tree_create_at = 0;
  fail_tree_insert_at = 0;
  fail_format_instance_at = 0;
}

// An extension switched off looks the same as an unknown name: null, with no load counted. The
// objects are static, so unloading one only counts the call.
void* build_extension_load(const std::u16string& name) {
  BuildHost& h = build_host();
  if (name == kAvlExtensionName && h.avl_extension_present.load()) {
    h.extension_loads.fetch_add(1);
    return &g_avl_extension;
  }
  if (name == kTextMapExtensionName && h.map_extension_present.load()) {
    h.extension_loads.fetch_add(1);
    return &g_map_extension;
  }
  if (name == kFormatExtensionName && h.format_extension_present.load()) {
    h.extension_loads.fetch_add(1);
    return &g_format_extension;
  }
  return nullptr;
}

// Destroys what the ended step left behind and returns how many objects that was.
int64_t build_objects_end_step() {
  std::set<AvlTree*> trees;
  std::set<TextMap*> maps;
  {
    std::lock_guard<std::mutex> hold(step_objects().lock);
    // The sets are swapped out and the lock released before anything is destroyed. Each destroy
    // takes the same lock and erases from the shared set, so destroying under the lock would
    // deadlock, and looping over the shared set would invalidate its iterator.
    trees.swap(step_objects().trees);
    maps.swap(step_objects().maps);
  }
  for (AvlTree* t : trees) t->ops->destroy(t);
  for (TextMap* m : maps) m->ops->destroy(m);
  return static_cast<int64_t>(trees.size() + maps.size());
}

void install_build_services(Session& session, std::map<int, std::vector<void*>>& storage) {
  put(storage, svc::IndexInsert, &svc_index_insert);
  put(storage, svc::Group10Slot3, &svc_group10_slot3);
  put(storage, svc::Group48Slot8, &svc_group48_slot8);
  install_sort_services(storage);
  put(storage, svc::NameLengthMax, &svc_name_length_max);
  put(storage, svc::NameMakeValid, &svc_name_make_valid);
  put(storage, svc::OptionValueText, &svc_option_value_text);
  put(storage, svc::MemorySizeGet, &svc_memory_size_get);
  put(storage, svc::FormatInstanceCreate, &svc_format_instance_create);
  put(storage, svc::FormatInstanceFree, &svc_format_instance_free);
  put(storage, svc::FormatInstanceRelease, &svc_format_instance_release);
  put(storage, svc::NlsObjectGet, &svc_nls_object_get);
  // The host character encoding the formatting contexts record.
  if (!session.option_value("WQNLS.KPE_SESSION_CEI")) {
    Session::OptionValue encoding;
    encoding.type = kOptionTypeInteger;
    encoding.integer = 20;
    session.set_option_value("WQNLS.KPE_SESSION_CEI", encoding);
  }
  // Defaults are set only where the session has no value, so earlier settings survive. "V7" does
  // not start with ANY, so svc_name_make_valid replaces invalid characters.
  if (!session.option_value("VALIDVARNAME")) {
    Session::OptionValue v;
    v.type = kOptionTypeText;
    v.text = "V7";
    session.set_option_value("VALIDVARNAME", v);
  }
  // Failure switches set before this call are lost, for every session, since the host record is
  // shared; set them after installing.
  build_host().reset_switches();
}

}  // namespace qor
