/*
 * Keeps a sequence of 32-bit values in a B+ tree addressed by position, with running child counts
 * taking the place of search keys. Reads go down from the root subtracting counts; edits recurse
 * to a leaf and repair the count, first element and first key of each child on the path as they
 * return. A full node splits and hands its new right sibling to its caller, and GrowRoot takes a
 * split that passes the root. The read cache points straight at a leaf, so an operation that may
 * free leaves or shift positions before the end drops it first.
 */
#include <nvk/db/detail/order_tree.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace nvk::db::detail {

OrderTree::OrderTree() : root_(NewLeaf()) {}

// keys_ is declared before root_ and so is set first; NewLeaf reads it to decide whether the root
// needs room for keys.
OrderTree::OrderTree(const std::vector<uint64_t>* keys) : keys_(keys), root_(NewLeaf()) {}

OrderTree::~OrderTree() {
  FreeReserved();
  FreeNode(root_);
}

OrderTree::Leaf* OrderTree::NewLeaf() const {
  // Keys finds a node's keys right behind the struct, so their room must be part of this
  // allocation: 127 * 8 = 1016 bytes more for a keyed leaf.
  const size_t bytes = sizeof(Leaf) + (keys_ ? sizeof(uint64_t) * kLeafCap : 0);
  return new (::operator new(bytes)) Leaf;
}

OrderTree::Inner* OrderTree::NewInner() const {
  const size_t bytes = sizeof(Inner) + (keys_ ? sizeof(uint64_t) * kInnerCap : 0);
  return new (::operator new(bytes)) Inner;
}

void OrderTree::Reserve(size_t inners) {
  // With the room made here, push_back below cannot throw and lose the node just created. If this
  // call throws, no node has been made yet.
  reserved_inners_.reserve(inners);
  try {
    if (reserved_leaf_ == nullptr) reserved_leaf_ = NewLeaf();
    while (reserved_inners_.size() < inners) reserved_inners_.push_back(NewInner());
  } catch (...) {
    FreeReserved();
    throw;
  }
}

OrderTree::Leaf* OrderTree::TakeLeaf() {
  Leaf* leaf = reserved_leaf_;
  reserved_leaf_ = nullptr;
  // InsertRec reserves before it splits, so the allocation here is only a fallback.
  return leaf != nullptr ? leaf : NewLeaf();
}

OrderTree::Inner* OrderTree::TakeInner() {
  if (reserved_inners_.empty()) return NewInner();
  Inner* in = reserved_inners_.back();
  reserved_inners_.pop_back();
  return in;
}

void OrderTree::FreeReserved() noexcept {
  // A reserved node still has n == 0, so FreeNode releases it alone and never follows its unset
  // child pointers.
  if (reserved_leaf_ != nullptr) FreeNode(reserved_leaf_);
  reserved_leaf_ = nullptr;
  for (Inner* in : reserved_inners_) FreeNode(in);
  reserved_inners_.clear();
}

// Frees the whole subtree, going by n. A node whose children live on elsewhere must be released
// with operator delete instead, as Erase does with an old root.
void OrderTree::FreeNode(Node* node) noexcept {
  if (!node->leaf) {
    Inner* in = static_cast<Inner*>(node);
    for (int i = 0; i < in->n; ++i) FreeNode(in->child[i]);
  }
  // Both kinds are trivially destructible.
  ::operator delete(node);
}

// The node must hold at least one element or child; slot 0 of an empty one is unset.
uint32_t OrderTree::FirstOf(const Node* node) noexcept {
  return node->leaf ? static_cast<const Leaf*>(node)->v[0]
                    : static_cast<const Inner*>(node)->first[0];
}

// Adds up the counts stored in this one node without going deeper, so those counts must already be
// right.
size_t OrderTree::SizeOf(const Node* node) noexcept {
  if (node->leaf) return node->n;
  const Inner* in = static_cast<const Inner*>(node);
  size_t s = 0;
  for (int i = 0; i < in->n; ++i) s += in->count[i];
  return s;
}

// Reads only the child itself, so the child must be complete and not empty by now; levels are
// therefore repaired from the bottom up.
void OrderTree::Refresh(Inner* in, int i) const noexcept {
  in->count[i] = static_cast<uint32_t>(SizeOf(in->child[i]));
  in->first[i] = FirstOf(in->child[i]);
  if (uint64_t* keys = Keys(in)) keys[i] = FirstKeyOf(in->child[i]);
}

const OrderTree::Leaf* OrderTree::Descend(size_t pos, size_t& start) const noexcept {
  const Node* node = root_;
  start = 0;
  while (!node->leaf) {
    const Inner* in = static_cast<const Inner*>(node);
    // Skips whole children while pos lies beyond them. With counts 127, 127 and 40, pos 200 passes
    // the first (start becomes 127) and stops in the second, as 73 < 127. Nothing bounds i, so pos
    // must be below the total.
    int i = 0;
    while (pos - start >= in->count[i]) start += in->count[i++];
    node = in->child[i];
  }
  return static_cast<const Leaf*>(node);
}

const OrderTree::Leaf* OrderTree::Find(size_t pos, size_t& start) const {
  // The subtraction is unsigned: a pos before cache_start_ wraps to a huge number and fails the
  // same single test as one past the leaf.
  if (cache_leaf_ != nullptr && pos - cache_start_ < cache_leaf_->n) {
    start = cache_start_;
    return cache_leaf_;
  }
  cache_leaf_ = Descend(pos, start);
  cache_start_ = start;
  return cache_leaf_;
}

OrderTree::Node* OrderTree::InsertRec(Node* node, size_t pos, uint32_t value, size_t depth,
                                      size_t full_above) {
  if (node->leaf) {
    Leaf* leaf = static_cast<Leaf*>(node);
    uint64_t* keys = Keys(leaf);
    const uint64_t key = KeyOf(value);
    int p = static_cast<int>(pos);
    // Opens a gap at slot at and fills it. The destination must have a free slot, and n grows last
    // because both moves use the old length.
    auto put = [&](Leaf* dst, uint64_t* dst_keys, int at) {
      std::memmove(dst->v + at + 1, dst->v + at, sizeof(uint32_t) * (dst->n - at));
      dst->v[at] = value;
      if (dst_keys) {
        std::memmove(dst_keys + at + 1, dst_keys + at, sizeof(uint64_t) * (dst->n - at));
        dst_keys[at] = key;
      }
      ++dst->n;
    };
    if (leaf->n < kLeafCap) {
      put(leaf, keys, p);
      return nullptr;
    }
    // The split rises through the full inner nodes right above, and past
    // the root when they reach it: their nodes are made before anything
    // changes, the ones above this leaf being changed only once it returns.
    Reserve(full_above + (full_above == depth ? 1 : 0));
    // From here to the end of the insertion the nodes come from the reserve, so a split cannot
    // stop halfway.
    Leaf* right = TakeLeaf();
    uint64_t* right_keys = Keys(right);
    if (p == leaf->n) {
      // Appending: keep the left leaf full, so growth at the end packs.
      right->v[0] = value;
      if (right_keys) right_keys[0] = key;
      right->n = 1;
      return right;
    }
    // A full leaf of 127 splits into 63 and 64. Position 63 still goes to the left leaf, giving 64
    // and 64; position 100 goes to slot 37 of the right one, giving 63 and 65.
    int half = leaf->n / 2;
    right->n = static_cast<uint16_t>(leaf->n - half);
    std::memcpy(right->v, leaf->v + half, sizeof(uint32_t) * right->n);
    if (keys) std::memcpy(right_keys, keys + half, sizeof(uint64_t) * right->n);
    leaf->n = static_cast<uint16_t>(half);
    if (p <= half)
      put(leaf, keys, p);
    else
      put(right, right_keys, p - half);
    return right;
  }
  Inner* in = static_cast<Inner*>(node);
  // A position equal to a child's count stays in that child, at its end: with counts 127 and 40,
  // pos 127 goes to the end of child 0. The last child takes whatever remains, which lets pos
  // equal the total.
  int i = 0;
  while (i < in->n - 1 && pos > in->count[i]) pos -= in->count[i++];
  // The run of full inner nodes grows by this one or starts again at 0, since a node with room
  // absorbs a split from below.
  Node* split =
      InsertRec(in->child[i], pos, value, depth + 1, in->n == kInnerCap ? full_above + 1 : 0);
  if (split == nullptr) {
    ++in->count[i];
    // An insertion at position 0 of the child changes its first element.
    in->first[i] = FirstOf(in->child[i]);
    if (uint64_t* keys = Keys(in)) keys[i] = FirstKeyOf(in->child[i]);
    return nullptr;
  }
  // The child has given part of its elements to split, so its count is taken anew rather than
  // raised by one.
  Refresh(in, i);
  const uint32_t split_count = static_cast<uint32_t>(SizeOf(split));
  const uint32_t split_first = FirstOf(split);
  const uint64_t split_key = FirstKeyOf(split);
  int at = i + 1;
  // Everything about split is captured by value beforehand, so the same step serves this node or
  // its new sibling.
  auto put = [this, split, split_count, split_first, split_key](Inner* dst, int k) {
    const size_t moved = static_cast<size_t>(dst->n - k);
    std::memmove(dst->child + k + 1, dst->child + k, sizeof(Node*) * moved);
    std::memmove(dst->count + k + 1, dst->count + k, sizeof(uint32_t) * moved);
    std::memmove(dst->first + k + 1, dst->first + k, sizeof(uint32_t) * moved);
    dst->child[k] = split;
    dst->count[k] = split_count;
    dst->first[k] = split_first;
    if (uint64_t* keys = Keys(dst)) {
      std::memmove(keys + k + 1, keys + k, sizeof(uint64_t) * moved);
      keys[k] = split_key;
    }
    ++dst->n;
  };
  if (in->n < kInnerCap) {
    put(in, at);
    return nullptr;
  }
  Inner* right = TakeInner();
  // As in a leaf, a split at the very end leaves the full node packed and starts a sibling holding
  // only the new child.
  if (at == in->n) {
    right->n = 0;
    put(right, 0);
    return right;
  }
  // A full node of 64 splits into 32 and 32; at == 32 still goes left, any higher slot to the
  // right node at at - 32.
  int half = in->n / 2;
  right->n = static_cast<uint16_t>(in->n - half);
  std::memcpy(right->child, in->child + half, sizeof(Node*) * right->n);
  std::memcpy(right->count, in->count + half, sizeof(uint32_t) * right->n);
  std::memcpy(right->first, in->first + half, sizeof(uint32_t) * right->n);
  if (uint64_t* keys = Keys(in)) std::memcpy(Keys(right), keys + half, sizeof(uint64_t) * right->n);
  in->n = static_cast<uint16_t>(half);
  if (at <= half)
    put(in, at);
  else
    put(right, at - half);
  return right;
}

OrderTree::Entry OrderTree::BackEntry() const noexcept {
  const Node* node = root_;
  while (!node->leaf) {
    const Inner* in = static_cast<const Inner*>(node);
    node = in->child[in->n - 1];
  }
  const int last = node->n - 1;
  return {static_cast<const Leaf*>(node)->v[last], keys_ ? Keys(node)[last] : 0};
}

void OrderTree::PushBack(uint32_t value) {
  // Records mostly arrive at the end: when the last leaf has room, only the
  // counts along the right edge change, and no position before the end moves.
  Node* node = root_;
  while (!node->leaf) {
    Inner* in = static_cast<Inner*>(node);
    node = in->child[in->n - 1];
  }
  // A full last leaf must split and an empty one can only be the root; both take the general path.
  // Depth and full_above start at 0 for the root.
  if (node->n == 0 || node->n == kLeafCap) {
    Invalidate();
    Node* split = InsertRec(root_, size_, value, 0, 0);
    ++size_;
    if (split != nullptr) GrowRoot(split);
    return;
  }
  // The second pass raises counts only now that the leaf is known to have room. First elements
  // stay as they are, because the leaf was not empty.
  for (node = root_; !node->leaf;) {
    Inner* in = static_cast<Inner*>(node);
    ++in->count[in->n - 1];
    node = in->child[in->n - 1];
  }
  Leaf* leaf = static_cast<Leaf*>(node);
  // The key goes in before n is raised below, while n is still the new element's slot.
  if (uint64_t* keys = Keys(leaf)) keys[leaf->n] = KeyOf(value);
  leaf->v[leaf->n++] = value;
  ++size_;
}

void OrderTree::GrowRoot(Node* split) {
  // The reserve made for this insertion includes this node, so growing the root does not fail
  // after the tree below has changed.
  Inner* root = TakeInner();
  root->n = 2;
  root->child[0] = root_;
  root->child[1] = split;
  Refresh(root, 0);
  Refresh(root, 1);
  root_ = root;
}

void OrderTree::Insert(size_t pos, uint32_t value) {
  if (pos == size_) return PushBack(value);
  Invalidate();
  Node* split = InsertRec(root_, pos, value, 0, 0);
  ++size_;
  if (split != nullptr) GrowRoot(split);
}

// Returns true when node has become empty; the caller then frees it and closes its slot.
bool OrderTree::EraseRec(Node* node, size_t pos) {
  if (node->leaf) {
    Leaf* leaf = static_cast<Leaf*>(node);
    int p = static_cast<int>(pos);
    const size_t moved = static_cast<size_t>(leaf->n - p - 1);
    std::memmove(leaf->v + p, leaf->v + p + 1, sizeof(uint32_t) * moved);
    if (uint64_t* keys = Keys(leaf)) std::memmove(keys + p, keys + p + 1, sizeof(uint64_t) * moved);
    --leaf->n;
    return leaf->n == 0;
  }
  Inner* in = static_cast<Inner*>(node);
  uint64_t* in_keys = Keys(in);
  // Unlike InsertRec, a position equal to a child's count belongs to the next child, because it
  // must name an existing element.
  int i = 0;
  while (pos >= in->count[i]) pos -= in->count[i++];
  bool emptied = EraseRec(in->child[i], pos);
  --in->count[i];
  auto remove = [in, in_keys](int k) {
    const size_t moved = static_cast<size_t>(in->n - k - 1);
    std::memmove(in->child + k, in->child + k + 1, sizeof(Node*) * moved);
    std::memmove(in->count + k, in->count + k + 1, sizeof(uint32_t) * moved);
    std::memmove(in->first + k, in->first + k + 1, sizeof(uint32_t) * moved);
    if (in_keys) std::memmove(in_keys + k, in_keys + k + 1, sizeof(uint64_t) * moved);
    --in->n;
  };
  if (emptied) {
    // The emptied child has n == 0, so this frees that one node.
    FreeNode(in->child[i]);
    remove(i);
    return in->n == 0;
  }
  in->first[i] = FirstOf(in->child[i]);
  if (in_keys) in_keys[i] = FirstKeyOf(in->child[i]);
  // Merge a sparse leaf into a neighbour that has room, so that deletions
  // do not leave the tree full of nearly empty leaves.
  if (in->child[i]->leaf && in->count[i] < kLeafCap / 4) {
    // Prefers the right neighbour and takes the left one for the last child; an only child gives
    // -1, which the next test rejects.
    int j = i + 1 < in->n ? i + 1 : i - 1;
    if (j >= 0 && in->child[j]->leaf && in->count[i] + in->count[j] <= kLeafCap) {
      // Elements always move from the right leaf to the end of the left one, whichever is sparse,
      // which keeps the order and leaves first[l] valid. Leaves of 30 and 97 merge into exactly
      // 127.
      int l = std::min(i, j), r = std::max(i, j);
      Leaf* left = static_cast<Leaf*>(in->child[l]);
      Leaf* right = static_cast<Leaf*>(in->child[r]);
      std::memcpy(left->v + left->n, right->v, sizeof(uint32_t) * right->n);
      if (uint64_t* keys = Keys(left))
        std::memcpy(keys + left->n, Keys(right), sizeof(uint64_t) * right->n);
      left->n = static_cast<uint16_t>(left->n + right->n);
      in->count[l] = left->n;
      FreeNode(right);
      remove(r);
    }
  }
  return false;
}

void OrderTree::Erase(size_t pos) {
  Invalidate();
  EraseRec(root_, pos);
  --size_;
  // Inner nodes are not merged, so a root may be left with one child. Each turn removes such a
  // level until the root is a leaf or has two children.
  while (!root_->leaf && root_->n <= 1) {
    Inner* in = static_cast<Inner*>(root_);
    if (in->n == 0) {
      // An emptied tree ends on an empty leaf, made in the inner node's
      // room (a leaf never needs more), so that erasing allocates nothing.
      root_ = new (in) Leaf;
      break;
    }
    // Only the old root's own memory goes; its child lives on as the new root.
    root_ = in->child[0];
    ::operator delete(in);
  }
}

void OrderTree::SetRec(Node* node, size_t pos, uint32_t value) {
  if (node->leaf) {
    static_cast<Leaf*>(node)->v[pos] = value;
    if (uint64_t* keys = Keys(node)) keys[pos] = KeyOf(value);
    return;
  }
  Inner* in = static_cast<Inner*>(node);
  int i = 0;
  while (pos >= in->count[i]) pos -= in->count[i++];
  SetRec(in->child[i], pos, value);
  // Repaired on every level on the way back, since pos may be the first element of several nested
  // nodes.
  in->first[i] = FirstOf(in->child[i]);
  if (uint64_t* keys = Keys(in)) keys[i] = FirstKeyOf(in->child[i]);
}

// No leaf moves and no count changes, so the cache stays valid and reads through it see the new
// value.
void OrderTree::Set(size_t pos, uint32_t value) { SetRec(root_, pos, value); }

void OrderTree::Clear() {
  Invalidate();
  // Allocated before the old nodes are freed, so a failure here keeps the contents.
  Leaf* empty = NewLeaf();
  FreeNode(root_);
  root_ = empty;
  size_ = 0;
}

void OrderTree::Assign(const std::vector<uint32_t>& values) {
  if (values.empty()) {
    Clear();
    return;
  }
  // The new tree is built beside the old one, which goes only once the new
  // one stands. Every node made so far is in exactly one of the two levels,
  // so a failed allocation frees them all and leaves the old tree as it was.
  std::vector<Node*> level, up;
  auto free_all = [&] {
    for (Node* n : level)
      if (n != nullptr) FreeNode(n);
    for (Node* n : up) FreeNode(n);
  };
  try {
    // Room for every leaf, so push_back cannot throw with a leaf not yet owned by level: 300
    // values need 300 / 127 + 1 = 3, holding 127, 127 and 46.
    level.reserve(values.size() / kLeafCap + 1);
    for (size_t i = 0; i < values.size(); i += kLeafCap) {
      Leaf* leaf = NewLeaf();
      level.push_back(leaf);
      leaf->n = static_cast<uint16_t>(std::min<size_t>(kLeafCap, values.size() - i));
      std::memcpy(leaf->v, values.data() + i, sizeof(uint32_t) * leaf->n);
      if (uint64_t* keys = Keys(leaf))
        for (int k = 0; k < leaf->n; ++k) keys[k] = KeyOf(leaf->v[k]);
    }
    // Each round packs up to 64 nodes under one parent: 10000 values make 79 leaves, then 2 inner
    // nodes, then the root.
    while (level.size() > 1) {
      up.clear();
      up.reserve(level.size() / kInnerCap + 1);
      for (size_t i = 0; i < level.size(); i += kInnerCap) {
        Inner* in = NewInner();
        up.push_back(in);
        in->n = static_cast<uint16_t>(std::min<size_t>(kInnerCap, level.size() - i));
        for (int k = 0; k < in->n; ++k) {
          in->child[k] = level[i + k];
          Refresh(in, k);
          // The parent owns this child now; clearing the entry keeps free_all from freeing it
          // twice.
          level[i + k] = nullptr;
        }
      }
      level.swap(up);
      up.clear();
    }
  } catch (...) {
    free_all();
    throw;
  }
  Invalidate();
  FreeNode(root_);
  root_ = level[0];
  size_ = values.size();
}

void OrderTree::Collect(const Node* node, std::vector<uint32_t>& out) {
  if (node->leaf) {
    const Leaf* leaf = static_cast<const Leaf*>(node);
    out.insert(out.end(), leaf->v, leaf->v + leaf->n);
    return;
  }
  const Inner* in = static_cast<const Inner*>(node);
  // Going through the children from left to right yields the elements in position order.
  for (int i = 0; i < in->n; ++i) Collect(in->child[i], out);
}

std::vector<uint32_t> OrderTree::ToVector() const {
  std::vector<uint32_t> out;
  out.reserve(size_);
  Collect(root_, out);
  return out;
}

}  // namespace nvk::db::detail
