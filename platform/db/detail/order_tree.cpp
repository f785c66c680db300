#include <nvk/db/detail/order_tree.h>

#include <algorithm>
#include <cstring>

namespace nvk::db::detail {

OrderTree::OrderTree() : root_(new Leaf) {}

OrderTree::~OrderTree() { FreeNode(root_); }

void OrderTree::FreeNode(Node* node) noexcept {
  if (node->leaf) {
    delete static_cast<Leaf*>(node);
    return;
  }
  Inner* in = static_cast<Inner*>(node);
  for (int i = 0; i < in->n; ++i) FreeNode(in->child[i]);
  delete in;
}

uint32_t OrderTree::FirstOf(const Node* node) noexcept {
  return node->leaf ? static_cast<const Leaf*>(node)->v[0]
                    : static_cast<const Inner*>(node)->first[0];
}

size_t OrderTree::SizeOf(const Node* node) noexcept {
  if (node->leaf) return node->n;
  const Inner* in = static_cast<const Inner*>(node);
  size_t s = 0;
  for (int i = 0; i < in->n; ++i) s += in->count[i];
  return s;
}

uint32_t OrderTree::At(size_t pos) const {
  if (cache_leaf_ != nullptr && pos - cache_start_ < cache_leaf_->n)
    return cache_leaf_->v[pos - cache_start_];
  const Node* node = root_;
  size_t start = 0;
  while (!node->leaf) {
    const Inner* in = static_cast<const Inner*>(node);
    int i = 0;
    while (pos - start >= in->count[i]) start += in->count[i++];
    node = in->child[i];
  }
  cache_leaf_ = static_cast<const Leaf*>(node);
  cache_start_ = start;
  return cache_leaf_->v[pos - start];
}

OrderTree::Node* OrderTree::InsertRec(Node* node, size_t pos, uint32_t value) {
  if (node->leaf) {
    Leaf* leaf = static_cast<Leaf*>(node);
    int p = static_cast<int>(pos);
    if (leaf->n < kLeafCap) {
      std::memmove(leaf->v + p + 1, leaf->v + p, sizeof(uint32_t) * (leaf->n - p));
      leaf->v[p] = value;
      ++leaf->n;
      return nullptr;
    }
    Leaf* right = new Leaf;
    if (p == leaf->n) {
      // Appending: keep the left leaf full, so growth at the end packs.
      right->v[0] = value;
      right->n = 1;
      return right;
    }
    int half = leaf->n / 2;
    right->n = static_cast<uint16_t>(leaf->n - half);
    std::memcpy(right->v, leaf->v + half, sizeof(uint32_t) * right->n);
    leaf->n = static_cast<uint16_t>(half);
    Leaf* target = p <= half ? leaf : right;
    int tp = p <= half ? p : p - half;
    std::memmove(target->v + tp + 1, target->v + tp, sizeof(uint32_t) * (target->n - tp));
    target->v[tp] = value;
    ++target->n;
    return right;
  }
  Inner* in = static_cast<Inner*>(node);
  int i = 0;
  while (i < in->n - 1 && pos > in->count[i]) pos -= in->count[i++];
  Node* split = InsertRec(in->child[i], pos, value);
  if (split == nullptr) {
    ++in->count[i];
    in->first[i] = FirstOf(in->child[i]);
    return nullptr;
  }
  in->count[i] = static_cast<uint32_t>(SizeOf(in->child[i]));
  in->first[i] = FirstOf(in->child[i]);
  uint32_t split_count = static_cast<uint32_t>(SizeOf(split));
  uint32_t split_first = FirstOf(split);
  int at = i + 1;
  auto put = [](Inner* dst, int k, Node* c, uint32_t cnt, uint32_t fst) {
    std::memmove(dst->child + k + 1, dst->child + k, sizeof(Node*) * (dst->n - k));
    std::memmove(dst->count + k + 1, dst->count + k, sizeof(uint32_t) * (dst->n - k));
    std::memmove(dst->first + k + 1, dst->first + k, sizeof(uint32_t) * (dst->n - k));
    dst->child[k] = c;
    dst->count[k] = cnt;
    dst->first[k] = fst;
    ++dst->n;
  };
  if (in->n < kInnerCap) {
    put(in, at, split, split_count, split_first);
    return nullptr;
  }
  Inner* right = new Inner;
  if (at == in->n) {
    right->child[0] = split;
    right->count[0] = split_count;
    right->first[0] = split_first;
    right->n = 1;
    return right;
  }
  int half = in->n / 2;
  right->n = static_cast<uint16_t>(in->n - half);
  std::memcpy(right->child, in->child + half, sizeof(Node*) * right->n);
  std::memcpy(right->count, in->count + half, sizeof(uint32_t) * right->n);
  std::memcpy(right->first, in->first + half, sizeof(uint32_t) * right->n);
  in->n = static_cast<uint16_t>(half);
  if (at <= half)
    put(in, at, split, split_count, split_first);
  else
    put(right, at - half, split, split_count, split_first);
  return right;
}

uint32_t OrderTree::Back() const noexcept {
  const Node* node = root_;
  while (!node->leaf) {
    const Inner* in = static_cast<const Inner*>(node);
    node = in->child[in->n - 1];
  }
  return static_cast<const Leaf*>(node)->v[node->n - 1];
}

void OrderTree::PushBack(uint32_t value) {
  // Records mostly arrive at the end: when the last leaf has room, only the
  // counts along the right edge change, and no position before the end moves.
  Node* node = root_;
  while (!node->leaf) {
    Inner* in = static_cast<Inner*>(node);
    node = in->child[in->n - 1];
  }
  if (node->n == 0 || node->n == kLeafCap) {
    Invalidate();
    Node* split = InsertRec(root_, size_, value);
    ++size_;
    if (split != nullptr) GrowRoot(split);
    return;
  }
  for (node = root_; !node->leaf;) {
    Inner* in = static_cast<Inner*>(node);
    ++in->count[in->n - 1];
    node = in->child[in->n - 1];
  }
  Leaf* leaf = static_cast<Leaf*>(node);
  leaf->v[leaf->n++] = value;
  ++size_;
}

void OrderTree::GrowRoot(Node* split) {
  Inner* root = new Inner;
  root->n = 2;
  root->child[0] = root_;
  root->count[0] = static_cast<uint32_t>(SizeOf(root_));
  root->first[0] = FirstOf(root_);
  root->child[1] = split;
  root->count[1] = static_cast<uint32_t>(SizeOf(split));
  root->first[1] = FirstOf(split);
  root_ = root;
}

void OrderTree::Insert(size_t pos, uint32_t value) {
  if (pos == size_) return PushBack(value);
  Invalidate();
  Node* split = InsertRec(root_, pos, value);
  ++size_;
  if (split != nullptr) GrowRoot(split);
}

bool OrderTree::EraseRec(Node* node, size_t pos) {
  if (node->leaf) {
    Leaf* leaf = static_cast<Leaf*>(node);
    int p = static_cast<int>(pos);
    std::memmove(leaf->v + p, leaf->v + p + 1, sizeof(uint32_t) * (leaf->n - p - 1));
    --leaf->n;
    return leaf->n == 0;
  }
  Inner* in = static_cast<Inner*>(node);
  int i = 0;
  while (pos >= in->count[i]) pos -= in->count[i++];
  bool emptied = EraseRec(in->child[i], pos);
  --in->count[i];
  auto remove = [in](int k) {
    std::memmove(in->child + k, in->child + k + 1, sizeof(Node*) * (in->n - k - 1));
    std::memmove(in->count + k, in->count + k + 1, sizeof(uint32_t) * (in->n - k - 1));
    std::memmove(in->first + k, in->first + k + 1, sizeof(uint32_t) * (in->n - k - 1));
    --in->n;
  };
  if (emptied) {
    FreeNode(in->child[i]);
    remove(i);
    return in->n == 0;
  }
  in->first[i] = FirstOf(in->child[i]);
  // Merge a sparse leaf into a neighbour that has room, so that deletions
  // do not leave the tree full of nearly empty leaves.
  if (in->child[i]->leaf && in->count[i] < kLeafCap / 4) {
    int j = i + 1 < in->n ? i + 1 : i - 1;
    if (j >= 0 && in->child[j]->leaf && in->count[i] + in->count[j] <= kLeafCap) {
      int l = std::min(i, j), r = std::max(i, j);
      Leaf* left = static_cast<Leaf*>(in->child[l]);
      Leaf* right = static_cast<Leaf*>(in->child[r]);
      std::memcpy(left->v + left->n, right->v, sizeof(uint32_t) * right->n);
      left->n = static_cast<uint16_t>(left->n + right->n);
      in->count[l] = left->n;
      delete right;
      remove(r);
    }
  }
  return false;
}

void OrderTree::Erase(size_t pos) {
  Invalidate();
  EraseRec(root_, pos);
  --size_;
  while (!root_->leaf && root_->n <= 1) {
    Inner* in = static_cast<Inner*>(root_);
    if (in->n == 0) {
      delete in;
      root_ = new Leaf;
      break;
    }
    root_ = in->child[0];
    delete in;
  }
}

void OrderTree::SetRec(Node* node, size_t pos, uint32_t value) {
  if (node->leaf) {
    static_cast<Leaf*>(node)->v[pos] = value;
    return;
  }
  Inner* in = static_cast<Inner*>(node);
  int i = 0;
  while (pos >= in->count[i]) pos -= in->count[i++];
  SetRec(in->child[i], pos, value);
  in->first[i] = FirstOf(in->child[i]);
}

void OrderTree::Set(size_t pos, uint32_t value) { SetRec(root_, pos, value); }

void OrderTree::Clear() {
  Invalidate();
  FreeNode(root_);
  root_ = new Leaf;
  size_ = 0;
}

void OrderTree::Assign(const std::vector<uint32_t>& values) {
  Clear();
  if (values.empty()) return;
  // Every node made so far is in exactly one of the two levels, so a failed
  // allocation frees them all.
  std::vector<Node*> level, up;
  auto free_all = [&] {
    for (Node* n : level)
      if (n != nullptr) FreeNode(n);
    for (Node* n : up) FreeNode(n);
  };
  try {
    level.reserve(values.size() / kLeafCap + 1);
    for (size_t i = 0; i < values.size(); i += kLeafCap) {
      Leaf* leaf = new Leaf;
      leaf->n = static_cast<uint16_t>(std::min<size_t>(kLeafCap, values.size() - i));
      std::memcpy(leaf->v, values.data() + i, sizeof(uint32_t) * leaf->n);
      level.push_back(leaf);
    }
    while (level.size() > 1) {
      up.clear();
      up.reserve(level.size() / kInnerCap + 1);
      for (size_t i = 0; i < level.size(); i += kInnerCap) {
        Inner* in = new Inner;
        up.push_back(in);
        in->n = static_cast<uint16_t>(std::min<size_t>(kInnerCap, level.size() - i));
        for (int k = 0; k < in->n; ++k) {
          in->child[k] = level[i + k];
          in->count[k] = static_cast<uint32_t>(SizeOf(level[i + k]));
          in->first[k] = FirstOf(level[i + k]);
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
  for (int i = 0; i < in->n; ++i) Collect(in->child[i], out);
}

std::vector<uint32_t> OrderTree::ToVector() const {
  std::vector<uint32_t> out;
  out.reserve(size_);
  Collect(root_, out);
  return out;
}

}  // namespace nvk::db::detail
