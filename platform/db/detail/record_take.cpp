// RecordStore::TakeRecords: the records of one store moved into another,
// for datasets loaded in pieces (each piece into a store of its own) and
// then joined in the order of the pieces.
#include <nvk/db/detail/record_store.h>

#include <algorithm>
#include <new>

namespace nvk::db::detail {

void BlockArena::ReserveFor(const BlockArena& other) {
  chunks_.reserve(chunks_.size() + other.chunks_.size());
}

void BlockArena::TakeChunks(BlockArena& other) noexcept {
  chunks_.insert(chunks_.end(), other.chunks_.begin(), other.chunks_.end());
  used_ += other.used_;
  dead_ += other.dead_;
  other.chunks_.clear();
  other.cursor_ = nullptr;
  other.left_ = other.next_chunk_ = other.used_ = other.dead_ = 0;
}

bool RecordStore::SameLayout(const RecordStore& other) const noexcept {
  if (other.columns_.size() != columns_.size() || other.key_cols_ != key_cols_) return false;
  for (size_t c = 0; c < columns_.size(); ++c)
    if (other.columns_[c].type != columns_[c].type || other.columns_[c].name != columns_[c].name)
      return false;
  return true;
}

size_t RecordStore::TakeRecords(RecordStore& other) {
  other.Purge();
  const size_t base = blocks_.size();
  const size_t taken = other.blocks_.size();
  if (taken > 0xffffffffu - base) throw std::bad_alloc();
  const auto moved = [base](uint32_t id) { return static_cast<uint32_t>(id + base); };

  // Everything that allocates, before anything changes.
  std::vector<uint32_t> arrivals = other.natural_.ToVector();
  std::transform(arrivals.begin(), arrivals.end(), arrivals.begin(), moved);
  std::vector<uint32_t> ranked;
  if (HasIndex()) {
    ranked = other.index_.ToVector();
    std::transform(ranked.begin(), ranked.end(), ranked.begin(), moved);
  }
  blocks_.reserve(base + taken);
  prefixes_.reserve(base + taken);
  dead_.reserve(base + taken);
  free_ids_.reserve(free_ids_.size() + other.free_ids_.size());
  arena_.ReserveFor(other.arena_);

  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
  prefixes_.insert(prefixes_.end(), other.prefixes_.begin(), other.prefixes_.end());
  dead_.resize(base + taken, false);  // other holds no deleted records after Purge
  for (uint32_t id : other.free_ids_) free_ids_.push_back(moved(id));
  arena_.TakeChunks(other.arena_);
  other.blocks_.clear();
  other.Clear();
  ++version_;

  const size_t arrived = natural_.Count();
  try {
    for (uint32_t id : arrivals) natural_.PushBack(id);
    if (HasIndex()) {
      // Pieces cut from a text in key order follow one another: the index
      // grows at its end. Otherwise the two orders are merged, records of
      // equal key from this store first.
      if (index_.Empty() || CompareIds(index_.Back(), ranked.front()) <= 0) {
        for (uint32_t id : ranked) index_.PushBack(id);
      } else {
        std::vector<uint32_t> mine = index_.ToVector();
        std::vector<uint32_t> merged(mine.size() + ranked.size());
        std::merge(mine.begin(), mine.end(), ranked.begin(), ranked.end(), merged.begin(),
                   [this](uint32_t a, uint32_t b) { return CompareIds(a, b) < 0; });
        index_.Assign(merged);
      }
    }
  } catch (...) {
    // Back to this store's own records, in the orders they had.
    while (natural_.Count() > arrived) natural_.Erase(natural_.Count() - 1);
    if (HasIndex()) {
      // A failed Assign leaves the index as it was.
      while (index_.Count() > arrived) index_.Erase(index_.Count() - 1);
    }
    throw;
  }
  const uint32_t last = arrivals.back();
  if (!HasIndex()) return natural_.Count() - 1;
  return index_.PartitionPoint([&](uint32_t id) { return CompareIds(id, last) <= 0; }) - 1;
}

}  // namespace nvk::db::detail
