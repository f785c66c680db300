#include <nvk/db/detail/record_store.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace nvk::db::detail {

namespace {

size_t UnitsOf(const Value& v, ColKind kind) {
  if (std::holds_alternative<std::monostate>(v)) return 0;
  switch (kind) {
    case ColKind::Text:
      if (auto* s = std::get_if<nvk::rtl::String>(&v)) return s->size();
      return 0;
    case ColKind::Int:
    case ColKind::Float:
      return 4;
    case ColKind::Bool:
      return 1;
  }
  return 0;
}

}  // namespace

ColKind KindOf(TFieldType type) noexcept {
  switch (type) {
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
      return ColKind::Int;
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return ColKind::Float;
    case TFieldType::ftBoolean:
      return ColKind::Bool;
    default:
      return ColKind::Text;
  }
}

CellView ViewOf(const Value& value, ColKind kind) noexcept {
  CellView c;
  c.kind = kind;
  switch (kind) {
    case ColKind::Text:
      if (auto* s = std::get_if<nvk::rtl::String>(&value); s != nullptr && !s->empty()) {
        c.null = false;
        c.text = *s;
      }
      break;
    case ColKind::Int:
      if (auto* i = std::get_if<int64_t>(&value)) {
        c.null = false;
        c.i = *i;
      }
      break;
    case ColKind::Float:
      if (auto* f = std::get_if<double>(&value)) {
        c.null = false;
        c.f = *f;
      }
      break;
    case ColKind::Bool:
      if (auto* b = std::get_if<bool>(&value)) {
        c.null = false;
        c.b = *b;
      }
      break;
  }
  return c;
}

Value ValueOf(const CellView& cell) {
  if (cell.null) return std::monostate{};
  switch (cell.kind) {
    case ColKind::Text:
      return nvk::rtl::String(cell.text);
    case ColKind::Int:
      return cell.i;
    case ColKind::Float:
      return cell.f;
    case ColKind::Bool:
      return cell.b;
  }
  return std::monostate{};
}

RecordStore::RecordStore(std::vector<Column> columns)
    : columns_(std::move(columns)), index_(&prefixes_) {
  for (const Column& c : columns_) kinds_.push_back(c.kind);
}

RecordStore::~RecordStore() = default;

bool RecordStore::MapColumns(const std::vector<Column>& columns, std::vector<size_t>& map) const {
  if (columns.size() != columns_.size()) return false;
  map.assign(columns.size(), 0);
  std::vector<bool> taken(columns_.size(), false);
  for (size_t i = 0; i < columns.size(); ++i) {
    size_t j = 0;
    while (j < columns_.size() && (taken[j] || columns_[j].type != columns[i].type ||
                                   !nvk::rtl::SameText(columns_[j].name, columns[i].name)))
      ++j;
    if (j == columns_.size()) return false;
    taken[j] = true;
    map[i] = j;
  }
  return true;
}

namespace {

size_t BlockSize(const ColKind* kinds, size_t n, const Value* values) {
  size_t units = 0;
  for (size_t c = 0; c < n; ++c) units += UnitsOf(values[c], kinds[c]);
  if (units > RecordStore::kEndMask) throw std::bad_alloc();
  return n * sizeof(uint32_t) + units * 2;
}

void Fill(uint32_t* block, const ColKind* kinds, size_t n, const Value* values) {
  auto* data = reinterpret_cast<char16_t*>(block + n);
  uint32_t end = 0;
  for (size_t c = 0; c < n; ++c) {
    const Value& v = values[c];
    size_t u = UnitsOf(v, kinds[c]);
    if (u == 0) {
      block[c] = end | RecordStore::kNullBit;
      continue;
    }
    switch (kinds[c]) {
      case ColKind::Text: {
        const nvk::rtl::String& s = std::get<nvk::rtl::String>(v);
        std::memcpy(data + end, s.data(), u * 2);
        break;
      }
      case ColKind::Int: {
        int64_t i = std::get<int64_t>(v);
        std::memcpy(data + end, &i, 8);
        break;
      }
      case ColKind::Float: {
        double f = std::holds_alternative<double>(v) ? std::get<double>(v) : 0.0;
        std::memcpy(data + end, &f, 8);
        break;
      }
      case ColKind::Bool:
        data[end] = std::get<bool>(v) ? 1 : 0;
        break;
    }
    end += static_cast<uint32_t>(u);
    block[c] = end;
  }
}

}  // namespace

// --- BlockArena

void* BlockArena::Allocate(size_t bytes) {
  bytes = Rounded(bytes);
  constexpr size_t kFirstChunk = size_t{16} << 10, kLastChunk = size_t{1} << 20;
  if (bytes > left_) {
    if (next_chunk_ == 0) next_chunk_ = kFirstChunk;
    // A block too big for a chunk of its own size class gets one alone, and
    // the current chunk stays in use.
    const bool alone = bytes > next_chunk_ / 4;
    const size_t size = alone ? bytes : next_chunk_;
    chunks_.reserve(chunks_.size() + 1);
    void* chunk = std::malloc(size);
    if (chunk == nullptr) throw std::bad_alloc();
    chunks_.push_back(chunk);
    used_ += bytes;
    if (alone) return chunk;
    next_chunk_ = std::min(next_chunk_ * 2, kLastChunk);
    cursor_ = static_cast<char*>(chunk);
    left_ = size;
  } else {
    used_ += bytes;
  }
  void* block = cursor_;
  cursor_ += bytes;
  left_ -= bytes;
  return block;
}

void BlockArena::Clear() noexcept {
  for (void* chunk : chunks_) std::free(chunk);
  chunks_.clear();
  cursor_ = nullptr;
  left_ = next_chunk_ = used_ = dead_ = 0;
}

void BlockArena::Swap(BlockArena& other) noexcept {
  std::swap(chunks_, other.chunks_);
  std::swap(cursor_, other.cursor_);
  std::swap(left_, other.left_);
  std::swap(next_chunk_, other.next_chunk_);
  std::swap(used_, other.used_);
  std::swap(dead_, other.dead_);
}

// --- RecordStore

uint32_t* RecordStore::Encode(const ColKind* kinds, size_t n, const Value* values) {
  if (n == 0) return nullptr;
  auto* block = static_cast<uint32_t*>(::operator new(BlockSize(kinds, n, values)));
  Fill(block, kinds, n, values);
  return block;
}

uint32_t* RecordStore::Encode(const std::vector<Value>& values) {
  const size_t n = kinds_.size();
  if (n == 0) return nullptr;
  auto* block = static_cast<uint32_t*>(arena_.Allocate(BlockSize(kinds_.data(), n, values.data())));
  Fill(block, kinds_.data(), n, values.data());
  return block;
}

void RecordStore::DropBlock(uint32_t* block) noexcept {
  if (block != nullptr) arena_.Release(BlockBytes(block, kinds_.size()));
}

void RecordStore::FreeBlock(uint32_t* block) noexcept { ::operator delete(block); }

void RecordStore::SetIndex(std::vector<size_t> key_cols) {
  if (key_cols == key_cols_) return;
  std::vector<ColKind> kinds;
  kinds.reserve(key_cols.size());
  for (size_t col : key_cols) kinds.push_back(columns_[col].kind);
  Purge();
  ++version_;
  if (key_cols.empty()) {
    key_cols_.clear();
    key_kinds_.clear();
    index_.Clear();
    return;
  }
  std::vector<uint32_t> ids = natural_.ToVector();
  std::vector<size_t> old = std::move(key_cols_);
  key_cols_ = std::move(key_cols);
  const auto take_prefixes = [this] {
    for (uint32_t id = 0; id < blocks_.size(); ++id) prefixes_[id] = PrefixOfBlock(blocks_[id]);
  };
  take_prefixes();
  try {
    const auto below = [this](uint32_t a, uint32_t b) { return CompareIds(a, b) < 0; };
    // Rows often arrive in key order already (a query ordered by the key):
    // one pass finds that, where the sort would still compare n log n times.
    if (!std::is_sorted(ids.begin(), ids.end(), below))
      std::stable_sort(ids.begin(), ids.end(), below);
    index_.Assign(ids);
  } catch (...) {
    key_cols_ = std::move(old);
    take_prefixes();
    throw;
  }
  key_kinds_.swap(kinds);
}

uint64_t RecordStore::KeyPrefix(const CellView& cell, bool* exact) noexcept {
  if (exact != nullptr) *exact = cell.null;
  if (cell.null) return 0;
  switch (cell.kind) {
    case ColKind::Text: {
      // The leading units as bits, big end first: a unit u below 0x7e as
      // u + 1 in 7 bits, any other as 0x7f and its 16 bits. That code keeps
      // the order of units and never starts with seven zero bits, so
      // comparing the bits compares the texts as far as they reach (nine
      // ASCII units and a bit), a text sorts before its extensions (a missing
      // unit is zero bits), and a text that ends with room for seven more
      // bits has that prefix alone.
      uint64_t p = 0;
      int room = 64;
      auto put = [&](uint64_t code, int bits) {
        if (bits > room) {
          code >>= bits - room;
          bits = room;
        }
        room -= bits;
        p |= code << room;
      };
      size_t i = 0;
      for (; i < cell.text.size() && room > 0; ++i) {
        const char16_t u = cell.text[i];
        if (u < 0x7e) {
          put(u + 1u, 7);
        } else {
          put(0x7f, 7);
          if (room > 0) put(u, 16);
        }
      }
      if (exact != nullptr) *exact = i == cell.text.size() && room >= 7;
      return p;
    }
    case ColKind::Int: {
      const uint64_t p = static_cast<uint64_t>(cell.i) ^ (uint64_t{1} << 63);
      if (exact != nullptr) *exact = p != 0;
      return p;
    }
    case ColKind::Float:
    case ColKind::Bool:
      return 0;
  }
  return 0;
}

uint64_t RecordStore::PrefixOfBlock(const uint32_t* block) const noexcept {
  if (key_cols_.empty()) return 0;
  const size_t col = key_cols_[0];
  return KeyPrefix(Read(block, columns_.size(), col, columns_[col].kind));
}

RecordStore::KeyProbe RecordStore::Probe(const uint32_t* key, size_t k) const noexcept {
  KeyProbe probe{key, k, 0, false};
  if (k == 0 || key_cols_.empty()) return probe;
  bool exact = false;
  probe.prefix = KeyPrefix(Read(key, k, 0, columns_[key_cols_[0]].kind), &exact);
  probe.decisive = exact && k == 1;
  return probe;
}

int RecordStore::CompareKeys(const uint32_t* a, const uint32_t* b) const noexcept {
  const size_t n = columns_.size();
  for (size_t col : key_cols_) {
    ColKind kind = columns_[col].kind;
    int c = CompareCells(Read(a, n, col, kind), Read(b, n, col, kind));
    if (c != 0) return c;
  }
  return 0;
}

int RecordStore::CompareBlockToKey(const uint32_t* block, const uint32_t* key,
                                   size_t k) const noexcept {
  const size_t n = columns_.size();
  for (size_t j = 0; j < k; ++j) {
    size_t col = key_cols_[j];
    ColKind kind = columns_[col].kind;
    int c = CompareCells(Read(block, n, col, kind), Read(key, k, j, kind));
    if (c != 0) return c;
  }
  return 0;
}

void RecordStore::EqualRange(const uint32_t* key, size_t k, size_t& lo, size_t& hi,
                             bool same_key) const {
  const OrderTree& order = Order();
  const size_t n = order.Count();
  const KeyProbe key_probe = Probe(key, k);
  // The index keeps every record's prefix beside it: a search reads a record
  // only on a tie of prefixes that does not decide.
  auto below = [&](uint32_t id, uint64_t prefix) {
    return CompareToKey(id, prefix, key_probe) < 0;
  };
  auto not_above = [&](uint32_t id, uint64_t prefix) {
    return CompareToKey(id, prefix, key_probe) <= 0;
  };
  auto at = [&](auto pred, size_t pos) {
    const OrderTree::Entry e = order.EntryAt(pos);
    return pred(e.value, e.key);
  };
  // With the same key as last time the old bounds, or one past them (a
  // record added to the range), usually still hold: two comparisons each.
  auto near = [&](size_t hint, auto pred, size_t& out) {
    for (size_t h : {hint, hint + 1}) {
      if (h > n) break;
      if ((h == 0 || at(pred, h - 1)) && (h == n || !at(pred, h))) {
        out = h;
        return true;
      }
    }
    return false;
  };
  if (same_key && near(lo, below, lo) && hi >= lo && near(hi, not_above, hi)) return;
  // A key above every record (a new master record while its details are
  // appended in key order) has its empty range at the end.
  const OrderTree::Entry back = n > 0 ? order.BackEntry() : OrderTree::Entry{0, 0};
  if (n == 0 || below(back.value, back.key)) {
    lo = hi = n;
    return;
  }
  // A walk over the master records in key order asks for the range that
  // follows the last one: it starts at the old upper bound, or a little
  // further (numbers as text: "12", then the "120".."129" before "13"). A
  // search within the next few positions stays in the leaves just read.
  if (!near(hi, below, lo)) {
    constexpr size_t kNearby = 64;
    const size_t last = std::min(hi + kNearby, n - 1);
    if (hi < n && at(below, hi) && !at(below, last)) {
      size_t a = hi + 1, b = last;  // below at a - 1, not below at b
      while (a < b) {
        const size_t mid = a + (b - a) / 2;
        if (at(below, mid))
          a = mid + 1;
        else
          b = mid;
      }
      lo = a;
    } else {
      lo = at(below, 0) ? order.PartitionPoint(below) : 0;
    }
  }
  // Ranges are short: gallop from lo ([lo, known) is in the range), then
  // search between the last two probes.
  size_t known = lo, limit = n, step = 1;
  while (true) {
    size_t probe = known + step - 1;
    if (probe >= n) break;
    if (!at(not_above, probe)) {
      limit = probe;
      break;
    }
    known = probe + 1;
    step *= 2;
  }
  while (known < limit) {
    size_t mid = known + (limit - known) / 2;
    if (at(not_above, mid))
      known = mid + 1;
    else
      limit = mid;
  }
  hi = known;
}

uint32_t RecordStore::NewId(uint32_t* block) {
  if (!free_ids_.empty()) {
    uint32_t id = free_ids_.back();
    free_ids_.pop_back();
    blocks_[id] = block;
    return id;
  }
  if (blocks_.size() >= 0xffffffffu) throw std::bad_alloc();
  blocks_.push_back(block);
  try {
    dead_.push_back(false);
    try {
      prefixes_.push_back(0);
    } catch (...) {
      dead_.pop_back();
      throw;
    }
  } catch (...) {
    blocks_.pop_back();
    throw;
  }
  return static_cast<uint32_t>(blocks_.size() - 1);
}

size_t RecordStore::Insert(uint32_t* block, size_t natural_pos, size_t hint) {
  uint32_t id;
  try {
    id = NewId(block);
  } catch (...) {
    DropBlock(block);
    throw;
  }
  // Nothing changed since the last insertion: its neighbours are known.
  const bool unchanged = last_insert_.version == version_;
  ++version_;
  try {
    if (!HasIndex()) {
      natural_.Insert(natural_pos, id);
      return natural_pos;
    }
    prefixes_[id] = PrefixOfBlock(block);
    natural_.PushBack(id);
    auto not_above = [&](uint32_t other) { return CompareIds(other, id) <= 0; };
    const size_t n = index_.Count();
    size_t pos = n;
    uint32_t next = kUnknownId;  // the record after pos, where known
    if (n > 0 && !not_above(index_.Back())) {
      // The record goes before the last one. Two guesses are tried before
      // a search: just past the last insertion (records of one key come
      // one after another), then the hint. Just past the last insertion,
      // that record is below and the one after it is known.
      const size_t after_last = last_insert_.pos + 1;
      auto fits = [&](size_t at) {  // at < n
        const bool known = unchanged && at == after_last;
        if (at > 0 && !not_above(known ? last_insert_.id : index_.At(at - 1))) return false;
        next = known && last_insert_.next != kUnknownId ? last_insert_.next : index_.At(at);
        return !not_above(next);
      };
      if (unchanged && after_last < n && fits(after_last)) {
        pos = after_last;
      } else if (hint < n && !(unchanged && hint == after_last) && fits(hint)) {
        pos = hint;
      } else {
        pos = index_.PartitionPoint(not_above);
        next = kUnknownId;
      }
    }
    try {
      index_.Insert(pos, id);
    } catch (...) {
      natural_.Erase(natural_.Count() - 1);
      throw;
    }
    last_insert_ = {version_, pos, id, next};
    return pos;
  } catch (...) {
    blocks_[id] = nullptr;
    DropBlock(block);
    free_ids_.push_back(id);  // reserved by NewId's growth, cannot fail here
    throw;
  }
}

size_t RecordStore::Replace(size_t pos, uint32_t* block) {
  uint32_t id = Order().At(pos);
  uint32_t* old = blocks_[id];
  ++version_;
  if (!HasIndex() || CompareKeys(old, block) == 0) {
    blocks_[id] = block;
    DropBlock(old);
    MaybeCompact();
    return pos;
  }
  const uint64_t old_prefix = prefixes_[id];
  index_.Erase(pos);
  blocks_[id] = block;
  prefixes_[id] = PrefixOfBlock(block);
  size_t at = index_.PartitionPoint([&](uint32_t other) { return CompareIds(other, id) <= 0; });
  try {
    index_.Insert(at, id);
  } catch (...) {
    // Put the record back as it was.
    blocks_[id] = old;
    prefixes_[id] = old_prefix;
    DropBlock(block);
    index_.Insert(pos, id);
    throw;
  }
  DropBlock(old);
  MaybeCompact();
  return at;
}

void RecordStore::Erase(size_t pos) {
  uint32_t id = Order().At(pos);
  ++version_;
  if (HasIndex()) {
    index_.Erase(pos);
    dead_[id] = true;
    ++dead_count_;
  } else {
    natural_.Erase(pos);
    free_ids_.push_back(id);
  }
  DropBlock(blocks_[id]);
  blocks_[id] = nullptr;
  if (dead_count_ > 1024 && dead_count_ > natural_.Count() / 2) Purge();
  MaybeCompact();
}

void RecordStore::MaybeCompact() {
  constexpr size_t kMinDeadBytes = size_t{1} << 20;
  if (arena_.DeadBytes() < kMinDeadBytes || arena_.DeadBytes() < arena_.LiveBytes()) return;
  // In the active order, so that a walk reads memory front to back. A
  // failed allocation leaves the store as it was, holes and all.
  const size_t n = columns_.size();
  try {
    BlockArena fresh;
    std::vector<uint32_t> ids = Order().ToVector();
    std::vector<uint32_t*> moved(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      const uint32_t* b = blocks_[ids[i]];
      const size_t bytes = BlockBytes(b, n);
      moved[i] = static_cast<uint32_t*>(fresh.Allocate(bytes));
      std::memcpy(moved[i], b, bytes);
    }
    for (size_t i = 0; i < ids.size(); ++i) blocks_[ids[i]] = moved[i];
    arena_.Swap(fresh);
  } catch (const std::bad_alloc&) {
  }
}

void RecordStore::Purge() {
  if (dead_count_ == 0) return;
  ++version_;
  std::vector<uint32_t> ids = natural_.ToVector();
  std::vector<uint32_t> dead_ids;
  ids.erase(std::remove_if(ids.begin(), ids.end(),
                           [&](uint32_t id) {
                             if (!dead_[id]) return false;
                             dead_ids.push_back(id);
                             return true;
                           }),
            ids.end());
  natural_.Assign(ids);
  for (uint32_t id : dead_ids) {
    dead_[id] = false;
    free_ids_.push_back(id);
  }
  dead_count_ = 0;
}

void RecordStore::Clear() {
  ++version_;
  arena_.Clear();
  blocks_.clear();
  prefixes_.clear();
  free_ids_.clear();
  dead_.clear();
  dead_count_ = 0;
  natural_.Clear();
  index_.Clear();
}

}  // namespace nvk::db::detail
