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

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // REQUIRES: pos < size(). Sequential access is O(1) amortized.
  uint32_t at(size_t pos) const;
  // REQUIRES: pos <= size().
  void insert(size_t pos, uint32_t value);
  void push_back(uint32_t value) { insert(size_, value); }
  // REQUIRES: pos < size().
  void erase(size_t pos);
  void set(size_t pos, uint32_t value);
  void clear();
  // Replaces the contents with values, packed.
  void assign(const std::vector<uint32_t>& values);
  std::vector<uint32_t> to_vector() const;

  // The first position whose element fails pred, given that pred holds for
  // a prefix of the sequence and fails for the rest.
  template <typename Pred>
  size_t partition_point(Pred pred) const;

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

  static uint32_t first_of(const Node* node) noexcept;
  static size_t size_of(const Node* node) noexcept;
  static void free_node(Node* node) noexcept;
  static void collect(const Node* node, std::vector<uint32_t>& out);
  Node* insert_rec(Node* node, size_t pos, uint32_t value);
  bool erase_rec(Node* node, size_t pos);
  void set_rec(Node* node, size_t pos, uint32_t value);
  void invalidate() const noexcept { cache_leaf_ = nullptr; }

  Node* root_;
  size_t size_ = 0;
  mutable const Leaf* cache_leaf_ = nullptr;
  mutable size_t cache_start_ = 0;
};

template <typename Pred>
size_t OrderTree::partition_point(Pred pred) const {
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
