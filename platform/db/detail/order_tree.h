#pragma once
// Internal to platform/db, not part of the library interface.
//
// OrderTree: a sequence of 32-bit record ids with insertion, removal and
// access by position in O(log n), and a partition search over a monotone
// predicate in O(log n) predicate calls. It is a B+ tree whose inner nodes
// keep, per child, its element count and its first element.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nvk::db::detail {

class OrderTree {
 public:
  OrderTree();
  ~OrderTree();
  OrderTree(const OrderTree&) = delete;
  OrderTree& operator=(const OrderTree&) = delete;

  size_t Count() const noexcept { return size_; }
  bool Empty() const noexcept { return size_ == 0; }
  // REQUIRES: pos < Count(). Sequential access is O(1) amortized.
  uint32_t At(size_t pos) const;
  // REQUIRES: !Empty(). O(depth), without a search.
  uint32_t Back() const noexcept;
  // REQUIRES: pos <= Count(). Inserting at the end goes straight down the
  // right edge of the tree and keeps the sequential access cache.
  void Insert(size_t pos, uint32_t value);
  void PushBack(uint32_t value);
  // REQUIRES: pos < Count().
  void Erase(size_t pos);
  void Set(size_t pos, uint32_t value);
  void Clear();
  // Replaces the contents with values, packed.
  void Assign(const std::vector<uint32_t>& values);
  std::vector<uint32_t> ToVector() const;

  // The first position whose element fails pred, given that pred holds for
  // a prefix of the sequence and fails for the rest.
  template <typename Pred>
  size_t PartitionPoint(Pred pred) const;

 private:
  static constexpr int kLeafCap = 127;
  static constexpr int kInnerCap = 64;
  struct Node {
    bool leaf;
    uint16_t n = 0;
  };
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

  static uint32_t FirstOf(const Node* node) noexcept;
  static size_t SizeOf(const Node* node) noexcept;
  static void FreeNode(Node* node) noexcept;
  static void Collect(const Node* node, std::vector<uint32_t>& out);
  Node* InsertRec(Node* node, size_t pos, uint32_t value);
  // Puts a new root over the old one and split, its new right sibling.
  void GrowRoot(Node* split);
  bool EraseRec(Node* node, size_t pos);
  void SetRec(Node* node, size_t pos, uint32_t value);
  void Invalidate() const noexcept { cache_leaf_ = nullptr; }

  Node* root_;
  size_t size_ = 0;
  mutable const Leaf* cache_leaf_ = nullptr;
  mutable size_t cache_start_ = 0;
};

template <typename Pred>
size_t OrderTree::PartitionPoint(Pred pred) const {
  const Node* node = root_;
  size_t base = 0;
  while (!node->leaf) {
    const Inner* in = static_cast<const Inner*>(node);
    // The last child whose first element still satisfies pred holds the
    // partition point (or it lies at the start of the next child).
    int lo = 1, hi = in->n;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (pred(in->first[mid]))
        lo = mid + 1;
      else
        hi = mid;
    }
    int i = lo - 1;
    for (int j = 0; j < i; ++j) base += in->count[j];
    node = in->child[i];
  }
  const Leaf* leaf = static_cast<const Leaf*>(node);
  int lo = 0, hi = leaf->n;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (pred(leaf->v[mid]))
      lo = mid + 1;
    else
      hi = mid;
  }
  return base + static_cast<size_t>(lo);
}

}  // namespace nvk::db::detail
