#pragma once
// Internal to platform/db, not part of the library interface.
//
// OrderTree: a sequence of 32-bit record ids with insertion, removal and
// access by position in O(log n), and a partition search over a monotone
// predicate in O(log n) predicate calls. It is a B+ tree whose inner nodes
// keep, per child, its element count and its first element.
//
// A keyed tree also keeps, beside every element, a 64-bit key that it takes
// from a table indexed by the element (keys[element]) whenever the element
// is stored: leaves hold their elements' keys and inner nodes their
// children's first keys. A search then reads keys from the nodes it passes
// through instead of from the table, whose entries lie wherever the
// elements' numbers put them. The owner changes keys[element] only while
// the element is out of the tree, or rebuilds the tree (Assign) after.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace nvk::db::detail {

class OrderTree {
 public:
  OrderTree();
  // A keyed tree over the table; it must outlive the tree.
  explicit OrderTree(const std::vector<uint64_t>* keys);
  ~OrderTree();
  OrderTree(const OrderTree&) = delete;
  OrderTree& operator=(const OrderTree&) = delete;

  struct Entry {
    uint32_t value;
    uint64_t key;  // 0 in a tree without keys
  };

  size_t Count() const noexcept { return size_; }
  bool Empty() const noexcept { return size_ == 0; }
  bool Keyed() const noexcept { return keys_ != nullptr; }
  // REQUIRES: pos < Count(). Sequential access is O(1) amortized.
  uint32_t At(size_t pos) const {
    if (cache_leaf_ != nullptr && pos - cache_start_ < cache_leaf_->n)
      return cache_leaf_->v[pos - cache_start_];
    size_t start;
    return Find(pos, start)->v[pos - start];
  }
  // The element at pos when it is in the leaf that the last access reached,
  // else UINT32_MAX; the cache stays where it is.
  uint32_t Near(size_t pos) const noexcept {
    return cache_leaf_ != nullptr && pos - cache_start_ < cache_leaf_->n
               ? cache_leaf_->v[pos - cache_start_]
               : UINT32_MAX;
  }
  // The element at pos with its key. REQUIRES: pos < Count().
  Entry EntryAt(size_t pos) const {
    size_t start = cache_start_;
    const Leaf* leaf = cache_leaf_;
    if (leaf == nullptr || pos - start >= leaf->n) leaf = Find(pos, start);
    const size_t i = pos - start;
    return {leaf->v[i], keys_ ? Keys(leaf)[i] : 0};
  }
  // REQUIRES: !Empty(). O(depth), without a search; the sequential access
  // cache stays where it is.
  uint32_t Back() const noexcept { return BackEntry().value; }
  Entry BackEntry() const noexcept;
  // REQUIRES: pos <= Count(). Inserting at the end goes straight down the
  // right edge of the tree and keeps the sequential access cache.
  void Insert(size_t pos, uint32_t value);
  void PushBack(uint32_t value);
  // REQUIRES: pos < Count().
  void Erase(size_t pos);
  void Set(size_t pos, uint32_t value);
  void Clear();
  // Replaces the contents with values, packed; when memory runs out the
  // contents stay as they were.
  void Assign(const std::vector<uint32_t>& values);
  std::vector<uint32_t> ToVector() const;

  // The first position whose element fails pred, given that pred holds for
  // a prefix of the sequence and fails for the rest. pred takes the element,
  // or the element and its key (0 in a tree without keys). The leaf reached
  // becomes the sequential access cache.
  template <typename Pred>
  size_t PartitionPoint(Pred pred) const;

 private:
  static constexpr int kLeafCap = 127;
  static constexpr int kInnerCap = 64;
  struct Node {
    bool leaf;
    uint16_t n = 0;
  };
  // A keyed tree's nodes are followed in the same allocation by their keys
  // (one per slot): see Keys.
  struct Leaf : Node {
    Leaf() : Node{true} {}
    uint32_t v[kLeafCap];
  };
  struct Inner : Node {
    Inner() : Node{false} {}
    Node* child[kInnerCap];
    uint32_t count[kInnerCap];
    uint32_t first[kInnerCap];
  };
  static_assert(sizeof(Leaf) % alignof(uint64_t) == 0 && sizeof(Inner) % alignof(uint64_t) == 0);
  // An inner node's room holds a leaf (see Erase).
  static_assert(sizeof(Leaf) <= sizeof(Inner) && sizeof(Leaf) + sizeof(uint64_t) * kLeafCap <=
                                                     sizeof(Inner) + sizeof(uint64_t) * kInnerCap);

  // The keys of a keyed tree's node (a leaf's elements', an inner node's
  // children's first ones); null in a tree without keys.
  uint64_t* Keys(Node* node) const noexcept {
    if (keys_ == nullptr) return nullptr;
    return reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(node) +
                                       (node->leaf ? sizeof(Leaf) : sizeof(Inner)));
  }
  const uint64_t* Keys(const Node* node) const noexcept { return Keys(const_cast<Node*>(node)); }
  uint64_t KeyOf(uint32_t value) const noexcept { return keys_ ? (*keys_)[value] : 0; }
  uint64_t FirstKeyOf(const Node* node) const noexcept { return keys_ ? Keys(node)[0] : 0; }
  Leaf* NewLeaf() const;
  Inner* NewInner() const;
  // Makes the nodes a leaf's split takes (the leaf and `inners` inner
  // nodes: one for each full node it rises through, one for a new root)
  // before the insertion changes anything, so that running out of memory
  // leaves the tree as it was. InsertRec and GrowRoot take them (TakeLeaf,
  // TakeInner); FreeReserved frees what is left.
  void Reserve(size_t inners);
  Leaf* TakeLeaf();
  Inner* TakeInner();
  void FreeReserved() noexcept;
  // The leaf holding pos and the position of its first element, which
  // becomes the sequential access cache.
  const Leaf* Find(size_t pos, size_t& start) const;
  const Leaf* Descend(size_t pos, size_t& start) const noexcept;

  static uint32_t FirstOf(const Node* node) noexcept;
  static size_t SizeOf(const Node* node) noexcept;
  static void FreeNode(Node* node) noexcept;
  static void Collect(const Node* node, std::vector<uint32_t>& out);
  // Inserts below node, which stands `depth` levels down under
  // `full_above` full inner nodes in a row; returns the node split off.
  Node* InsertRec(Node* node, size_t pos, uint32_t value, size_t depth, size_t full_above);
  // Puts a new root over the old one and split, its new right sibling.
  void GrowRoot(Node* split);
  bool EraseRec(Node* node, size_t pos);
  void SetRec(Node* node, size_t pos, uint32_t value);
  // Sets the count, first element and first key of in's child i.
  void Refresh(Inner* in, int i) const noexcept;
  void Invalidate() const noexcept { cache_leaf_ = nullptr; }
  // Asks for every cache line a binary search over a node's n slots may
  // read (its keys, or its elements in a tree without keys) at once: the
  // search's reads depend on one another, and a node out of the cache would
  // otherwise cost one memory latency per probe instead of about one in all.
  static void PrefetchSearched(const uint32_t* values, const uint64_t* keys, int n) noexcept {
    const char* p = keys != nullptr ? reinterpret_cast<const char*>(keys)
                                    : reinterpret_cast<const char*>(values);
    const char* end = keys != nullptr ? reinterpret_cast<const char*>(keys + n)
                                      : reinterpret_cast<const char*>(values + n);
    for (; p < end; p += 64) __builtin_prefetch(p);
  }

  const std::vector<uint64_t>* keys_ = nullptr;
  Node* root_;
  size_t size_ = 0;
  Leaf* reserved_leaf_ = nullptr;        // Reserve
  std::vector<Inner*> reserved_inners_;  // likewise
  mutable const Leaf* cache_leaf_ = nullptr;
  mutable size_t cache_start_ = 0;
};

template <typename Pred>
size_t OrderTree::PartitionPoint(Pred pred) const {
  auto holds = [&](uint32_t value, const uint64_t* keys, int i) {
    if constexpr (std::is_invocable_v<Pred&, uint32_t, uint64_t>)
      return static_cast<bool>(pred(value, keys != nullptr ? keys[i] : 0));
    else
      return static_cast<bool>(pred(value));
  };
  const Node* node = root_;
  size_t base = 0;
  while (!node->leaf) {
    const Inner* in = static_cast<const Inner*>(node);
    const uint64_t* keys = Keys(in);
    PrefetchSearched(in->first, keys, in->n);
    // The last child whose first element still satisfies pred holds the
    // partition point (or it lies at the start of the next child).
    int lo = 1, hi = in->n;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (holds(in->first[mid], keys, mid))
        lo = mid + 1;
      else
        hi = mid;
    }
    int i = lo - 1;
    for (int j = 0; j < i; ++j) base += in->count[j];
    node = in->child[i];
  }
  const Leaf* leaf = static_cast<const Leaf*>(node);
  const uint64_t* keys = Keys(leaf);
  PrefetchSearched(leaf->v, keys, leaf->n);
  int lo = 0, hi = leaf->n;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (holds(leaf->v[mid], keys, mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (leaf->n > 0) {
    cache_leaf_ = leaf;
    cache_start_ = base;
  }
  return base + static_cast<size_t>(lo);
}

}  // namespace nvk::db::detail
