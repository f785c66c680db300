#include <nvk/db/detail/record_store.h>

#include <algorithm>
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

RecordStore::RecordStore(std::vector<Column> columns) : columns_(std::move(columns)) {
  for (const Column& c : columns_) kinds_.push_back(c.kind);
}

RecordStore::~RecordStore() {
  for (uint32_t* b : blocks_) FreeBlock(b);
}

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

uint32_t* RecordStore::Encode(const ColKind* kinds, size_t n, const Value* values) {
  if (n == 0) return nullptr;
  size_t units = 0;
  for (size_t c = 0; c < n; ++c) units += UnitsOf(values[c], kinds[c]);
  if (units > kEndMask) throw std::bad_alloc();
  auto* block = static_cast<uint32_t*>(::operator new(n * sizeof(uint32_t) + units * 2));
  auto* data = reinterpret_cast<char16_t*>(block + n);
  uint32_t end = 0;
  for (size_t c = 0; c < n; ++c) {
    const Value& v = values[c];
    size_t u = UnitsOf(v, kinds[c]);
    if (u == 0) {
      block[c] = end | kNullBit;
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
  return block;
}

void RecordStore::FreeBlock(uint32_t* block) noexcept { ::operator delete(block); }

void RecordStore::SetIndex(std::vector<size_t> key_cols) {
  if (key_cols == key_cols_) return;
  Purge();
  if (key_cols.empty()) {
    key_cols_.clear();
    index_.Clear();
    return;
  }
  std::vector<uint32_t> ids = natural_.ToVector();
  std::vector<size_t> old = std::move(key_cols_);
  key_cols_ = std::move(key_cols);
  try {
    const auto below = [this](uint32_t a, uint32_t b) {
      return CompareKeys(blocks_[a], blocks_[b]) < 0;
    };
    // Rows often arrive in key order already (a query ordered by the key):
    // one pass finds that, where the sort would still compare n log n times.
    if (!std::is_sorted(ids.begin(), ids.end(), below))
      std::stable_sort(ids.begin(), ids.end(), below);
    index_.Assign(ids);
  } catch (...) {
    key_cols_ = std::move(old);
    throw;
  }
}

int RecordStore::CompareToKey(uint32_t id, const uint32_t* key, size_t k) const noexcept {
  const uint32_t* block = blocks_[id];
  const size_t n = columns_.size();
  for (size_t j = 0; j < k; ++j) {
    size_t col = key_cols_[j];
    ColKind kind = columns_[col].kind;
    int c = CompareCells(Read(block, n, col, kind), Read(key, k, j, kind));
    if (c != 0) return c;
  }
  return 0;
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

void RecordStore::EqualRange(const uint32_t* key, size_t k, size_t& lo, size_t& hi,
                             bool same_key) const {
  const OrderTree& order = Order();
  const size_t n = order.Count();
  auto below = [&](uint32_t id) { return CompareToKey(id, key, k) < 0; };
  auto not_above = [&](uint32_t id) { return CompareToKey(id, key, k) <= 0; };
  // With the same key as last time the old bounds, or one past them (a
  // record added to the range), usually still hold: two comparisons each.
  auto near = [&](size_t hint, auto pred, size_t& out) {
    for (size_t h : {hint, hint + 1}) {
      if (h > n) break;
      if ((h == 0 || pred(order.At(h - 1))) && (h == n || !pred(order.At(h)))) {
        out = h;
        return true;
      }
    }
    return false;
  };
  if (same_key && near(lo, below, lo) && hi >= lo && near(hi, not_above, hi)) return;
  // A walk over the master records in key order asks for the range that
  // follows the last one: it starts at the old upper bound.
  if (!near(hi, below, lo)) lo = order.PartitionPoint(below);
  // Ranges are short: gallop from lo ([lo, known) is in the range), then
  // search between the last two probes.
  size_t known = lo, limit = n, step = 1;
  while (true) {
    size_t probe = known + step - 1;
    if (probe >= n) break;
    if (!not_above(order.At(probe))) {
      limit = probe;
      break;
    }
    known = probe + 1;
    step *= 2;
  }
  while (known < limit) {
    size_t mid = known + (limit - known) / 2;
    if (not_above(order.At(mid)))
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
    FreeBlock(block);
    throw;
  }
  try {
    if (!HasIndex()) {
      natural_.Insert(natural_pos, id);
      return natural_pos;
    }
    natural_.PushBack(id);
    auto not_above = [&](uint32_t other) { return CompareKeys(blocks_[other], block) <= 0; };
    const size_t n = index_.Count();
    size_t pos = hint;
    if (hint > n || (hint > 0 && !not_above(index_.At(hint - 1))) ||
        (hint < n && not_above(index_.At(hint))))
      pos = index_.PartitionPoint(not_above);
    try {
      index_.Insert(pos, id);
    } catch (...) {
      natural_.Erase(natural_.Count() - 1);
      throw;
    }
    return pos;
  } catch (...) {
    blocks_[id] = nullptr;
    FreeBlock(block);
    free_ids_.push_back(id);  // reserved by NewId's growth, cannot fail here
    throw;
  }
}

size_t RecordStore::Replace(size_t pos, uint32_t* block) {
  uint32_t id = Order().At(pos);
  uint32_t* old = blocks_[id];
  if (!HasIndex() || CompareKeys(old, block) == 0) {
    blocks_[id] = block;
    FreeBlock(old);
    return pos;
  }
  index_.Erase(pos);
  blocks_[id] = block;
  size_t at = index_.PartitionPoint(
      [&](uint32_t other) { return CompareKeys(blocks_[other], block) <= 0; });
  try {
    index_.Insert(at, id);
  } catch (...) {
    // Put the record back as it was.
    blocks_[id] = old;
    FreeBlock(block);
    index_.Insert(pos, id);
    throw;
  }
  FreeBlock(old);
  return at;
}

void RecordStore::Erase(size_t pos) {
  uint32_t id = Order().At(pos);
  if (HasIndex()) {
    index_.Erase(pos);
    dead_[id] = true;
    ++dead_count_;
  } else {
    natural_.Erase(pos);
    free_ids_.push_back(id);
  }
  FreeBlock(blocks_[id]);
  blocks_[id] = nullptr;
  if (dead_count_ > 1024 && dead_count_ > natural_.Count() / 2) Purge();
}

void RecordStore::Purge() {
  if (dead_count_ == 0) return;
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
  for (uint32_t* b : blocks_) FreeBlock(b);
  blocks_.clear();
  free_ids_.clear();
  dead_.clear();
  dead_count_ = 0;
  natural_.Clear();
  index_.Clear();
}

}  // namespace nvk::db::detail
