#include <gtest/gtest.h>
#include <nvk/db/detail/order_tree.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

// While armed, the allocation after `allocations_left` more fails.
namespace {
std::atomic<long> allocations_left{-1};
}  // namespace

void* operator new(std::size_t bytes) {
  if (allocations_left.load() >= 0 && allocations_left.fetch_sub(1) == 0) throw std::bad_alloc();
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace nvk::db::detail {
namespace {

// Keys for a keyed tree: element v carries KeyTable()[v], unrelated to v's order.
const std::vector<uint64_t>& KeyTable() {
  static const std::vector<uint64_t> kTable = [] {
    std::vector<uint64_t> t(400000);
    std::mt19937_64 rng(11);
    for (uint64_t& k : t) k = rng();
    return t;
  }();
  return kTable;
}

void ExpectSame(const OrderTree& tree, const std::vector<uint32_t>& ref) {
  ASSERT_EQ(tree.Count(), ref.size());
  EXPECT_EQ(tree.ToVector(), ref);
  if (!ref.empty()) {
    EXPECT_EQ(tree.Back(), ref.back());
  }
  const uint64_t no_key = 0;
  auto key_of = [&](uint32_t v) { return tree.Keyed() ? KeyTable()[v] : no_key; };
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_EQ(tree.At(i), ref[i]) << "at " << i;
    ASSERT_EQ(tree.EntryAt(i).key, key_of(ref[i])) << "at " << i;
  }
  // Backwards, to defeat the sequential cache.
  for (size_t i = ref.size(); i-- > 0;) ASSERT_EQ(tree.EntryAt(i).value, ref[i]) << "at " << i;
  // Every key a search meets, in inner nodes and leaves, is its element's:
  // a search for each bound by position sees only such keys and finds it.
  std::vector<size_t> pos_of(ref.empty() ? 0 : *std::max_element(ref.begin(), ref.end()) + 1);
  for (size_t i = 0; i < ref.size(); ++i) pos_of[ref[i]] = i;
  for (size_t target : {size_t{0}, ref.size() / 3, ref.size() / 2, ref.size()}) {
    bool keys_right = true;
    const size_t found = tree.PartitionPoint([&](uint32_t v, uint64_t key) {
      keys_right = keys_right && key == key_of(v);
      return pos_of[v] < target;
    });
    EXPECT_EQ(found, target);
    EXPECT_TRUE(keys_right) << "target " << target;
  }
}

// Random inserts, erases and sets in bursts at the front, the back and the
// middle, checked against a vector after every burst; deep enough to split
// and merge inner nodes. With and without keys.
TEST(OrderTree, MatchesVectorUnderRandomEdits) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    std::mt19937 rng(7);
    OrderTree plain_tree;
    OrderTree keyed_tree(&KeyTable());
    OrderTree& tree = keyed ? keyed_tree : plain_tree;
    std::vector<uint32_t> ref;
    uint32_t next = 0;
    for (int round = 0; round < 60; ++round) {
      int mode = round % 4;
      int ops = 1 + static_cast<int>(rng() % 3000);
      for (int k = 0; k < ops; ++k) {
        bool grow = round < 40 ? rng() % 4 != 0 : rng() % 4 == 0;
        if (grow || ref.empty()) {
          size_t pos = mode == 0 ? ref.size() : mode == 1 ? 0 : rng() % (ref.size() + 1);
          // Reading just before appending keeps the sequential cache on the
          // last leaf, which the append must leave right.
          if (mode == 0 && !ref.empty() && k % 2 == 0) {
            ASSERT_EQ(tree.At(pos - 1), ref[pos - 1]);
          }
          tree.Insert(pos, next);
          ref.insert(ref.begin() + static_cast<long>(pos), next++);
        } else if (rng() % 5 == 0) {
          size_t pos = rng() % ref.size();
          tree.Set(pos, next);
          ref[pos] = next++;
        } else {
          size_t pos = mode == 0 ? ref.size() - 1 : mode == 1 ? 0 : rng() % ref.size();
          tree.Erase(pos);
          ref.erase(ref.begin() + static_cast<long>(pos));
        }
      }
      SCOPED_TRACE(round);
      ExpectSame(tree, ref);
    }
    while (!ref.empty()) {
      tree.Erase(0);
      ref.erase(ref.begin());
    }
    ExpectSame(tree, ref);
    tree.PushBack(5);
    EXPECT_EQ(tree.At(0), 5u);
    EXPECT_EQ(tree.EntryAt(0).key, keyed ? KeyTable()[5] : 0u);
  }
}

// An insertion that splits a leaf, the full root above it and so grows a
// new root takes three nodes; whichever of them cannot be had, the tree is
// left as it was, and the same insertion succeeds once memory is back.
// Inserting in the middle and at the end, with and without keys.
TEST(OrderTree, AnInsertionThatRunsOutOfMemoryLeavesTheTreeAsItWas) {
  constexpr uint32_t kFull = 127 * 64;  // a full root over full leaves
  for (bool keyed : {false, true}) {
    for (size_t pos : {size_t{0}, size_t{kFull / 2}, size_t{kFull}}) {
      SCOPED_TRACE(testing::Message() << (keyed ? "keyed" : "plain") << " at " << pos);
      OrderTree plain_tree;
      OrderTree keyed_tree(&KeyTable());
      OrderTree& tree = keyed ? keyed_tree : plain_tree;
      std::vector<uint32_t> ref;
      for (uint32_t v = 0; v < kFull; ++v) {
        tree.PushBack(v);
        ref.push_back(v);
      }
      for (long fail_at = 0; fail_at < 3; ++fail_at) {
        allocations_left = fail_at;
        EXPECT_THROW(tree.Insert(pos, kFull), std::bad_alloc) << "allocation " << fail_at;
        allocations_left = -1;
        ExpectSame(tree, ref);
      }
      tree.Insert(pos, kFull);
      ref.insert(ref.begin() + static_cast<long>(pos), kFull);
      ExpectSame(tree, ref);
    }
  }
}

TEST(OrderTree, AssignPacksAndPartitionPointFindsBounds) {
  // Sorted values with runs of equal keys: partition_point gives lower and
  // upper bounds like std::lower_bound / std::upper_bound.
  std::vector<uint32_t> ref;
  for (uint32_t v = 0; v < 20000; ++v) ref.insert(ref.end(), v % 7 == 0 ? 3 : 1, v * 2);
  OrderTree tree;
  tree.Assign(ref);
  ExpectSame(tree, ref);
  for (uint32_t key : {0u, 1u, 2u, 14u, 15u, 39998u, 39999u, 40000u}) {
    SCOPED_TRACE(key);
    size_t lo = tree.PartitionPoint([&](uint32_t v) { return v < key; });
    size_t hi = tree.PartitionPoint([&](uint32_t v) { return v <= key; });
    EXPECT_EQ(lo, static_cast<size_t>(std::lower_bound(ref.begin(), ref.end(), key) - ref.begin()));
    EXPECT_EQ(hi, static_cast<size_t>(std::upper_bound(ref.begin(), ref.end(), key) - ref.begin()));
  }
  // A keyed tree built by Assign: a search on the keys alone finds the
  // same bounds, the leaf it ends in serving the next access.
  std::vector<uint64_t> keys(40000);
  for (uint32_t v = 0; v < keys.size(); ++v) keys[v] = uint64_t{v} << 32;
  OrderTree keyed(&keys);
  keyed.Assign(ref);
  for (uint32_t key : {0u, 1u, 2u, 14u, 15u, 39998u, 39999u}) {
    SCOPED_TRACE(key);
    const uint64_t k = uint64_t{key} << 32;
    size_t lo = keyed.PartitionPoint([&](uint32_t, uint64_t e) { return e < k; });
    EXPECT_EQ(lo, static_cast<size_t>(std::lower_bound(ref.begin(), ref.end(), key) - ref.begin()));
    if (lo < ref.size()) {
      EXPECT_EQ(keyed.EntryAt(lo).value, ref[lo]);
      EXPECT_EQ(keyed.EntryAt(lo).key, uint64_t{ref[lo]} << 32);
    }
  }
  tree.Assign({});
  EXPECT_TRUE(tree.Empty());
  EXPECT_EQ(tree.PartitionPoint([](uint32_t) { return true; }), 0u);
}

}  // namespace
}  // namespace nvk::db::detail
