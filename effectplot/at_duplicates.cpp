// Whether texts that must tell AT values or levels apart stay distinct at a
// given width: every text goes into a search tree of the host's tree
// extension, and a text already there is a repeat. Each check makes its own
// pool and tree and throws both away before it returns.
#include <cstddef>
#include <cstring>

#include "effectplot/effectplot_state.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/build_extensions.h"
#include "host/services.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kNodeBytes = 32;
constexpr int32_t kKeyOffset = 16;
constexpr char kTreeName[] = "WQEAVL At Name Tree";

// A tree node: the extension's 16 bytes, the key text and its length.
struct TextNode {
  unsigned char extension[16];
  const char* key;
  int32_t key_length;
  int32_t unused;
};
static_assert(sizeof(TextNode) == kNodeBytes);
static_assert(offsetof(TextNode, key) == kKeyOffset);

// A check's pool and tree; the tear-down runs in its fixed order on every
// way out.
class TextTree {
 public:
  explicit TextTree(AnalysisState* as) {
    if (as->slice_avl == nullptr) {
      KernelInterface* k = module_kernel();
      as->slice_avl =
          k != nullptr ? static_cast<AvlTreeExtension*>(k->extension_load(k, kAvlExtensionName, 6))
                       : nullptr;
    }
    if (as->slice_avl == nullptr) return;
    HostTask* task = host_main_task();
    if (wqPoolCreate(&pool_, nullptr, 1024, kPoolInfo,
                     task != nullptr ? task->task_pool : nullptr) != 0 ||
        pool_ == nullptr) {
      pool_ = nullptr;
      return;
    }
    const AvlTreeAttributes attributes{1, kKeyOffset, kAvlElementText, 1};
    tree_ = as->slice_avl->ops->create(as->slice_avl, &attributes, kTreeName);
  }
  ~TextTree() {
    if (tree_ != nullptr) {
      AvlTree* tree = tree_;
      if (tree->ops->lock_acquire != nullptr) tree->ops->lock_acquire(tree);
      tree_ = nullptr;
      if (tree->ops->lock_release != nullptr) tree->ops->lock_release(tree);
      tree->ops->destroy(tree);
    }
    if (pool_ != nullptr) wqPoolDestroy(pool_);
  }
  TextTree(const TextTree&) = delete;
  TextTree& operator=(const TextTree&) = delete;

  bool ready() const { return tree_ != nullptr; }
  void* take(int64_t bytes) {
    return bytes > 0 ? pool_alloc(pool_, bytes, kAllocZeroedShort) : nullptr;
  }
  // True when an equal key was in the tree already.
  bool repeats(TextNode* node) { return tree_->ops->insert(tree_, node) != node; }

 private:
  HostPool* pool_ = nullptr;
  AvlTree* tree_ = nullptr;
};

}  // namespace

int32_t effectplot_dup_at_values(AnalysisState* as, const EffectPlotState* state, int32_t var,
                                 int32_t width, int32_t columns) {
  const AtValues& at = state->spec->at_values[var];
  const int32_t rows = at.count;
  TextTree tree(as);
  if (!tree.ready()) return -1;
  const int64_t row_bytes = int64_t{columns} * (width + 1);
  auto* nodes = static_cast<TextNode*>(tree.take(int64_t{rows} * kNodeBytes));
  auto* text = static_cast<char*>(tree.take(int64_t{rows} * row_bytes));
  if (nodes == nullptr || text == nullptr) return -1;
  for (int32_t r = 0; r < rows; ++r) {
    char* row = text + r * row_bytes;
    for (int32_t c = 0; c < columns; ++c) {
      wqTextFormat(row + c * (width + 1), width, "%*g", -width,
                   at.values[int64_t{r} * columns + c]);
    }
    nodes[r].key = row;
    nodes[r].key_length = static_cast<int32_t>(row_bytes);
    if (tree.repeats(&nodes[r])) return 1;
  }
  return 0;
}

int32_t effectplot_dup_level_texts(AnalysisState* as, const ModelVariable* var, int32_t length) {
  TextTree tree(as);
  if (!tree.ready()) return -1;
  auto* nodes = static_cast<TextNode*>(tree.take(int64_t{var->level_count} * kNodeBytes));
  if (nodes == nullptr) return var->level_count > 0 ? -1 : 0;
  for (int32_t i = 0; i < var->level_count; ++i) {
    nodes[i].key = var->level_texts[i];
    nodes[i].key_length = length;
    if (tree.repeats(&nodes[i])) return 1;
  }
  return 0;
}
