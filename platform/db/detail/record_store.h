#pragma once
// Internal to platform/db, not part of the library interface.
//
// RecordStore: the records of a dataset, each one compact block, with their
// arrival order and an optional index by key columns.
//
// A record block is n 32-bit words, one per column (the end of the
// column's data in 16-bit units, with the top bit set for null), followed
// by the data: text as UTF-16 units, integers and floats as four units,
// Booleans as one. A record without columns has no block (null).
//
// Record blocks are carved one after another from large chunks (BlockArena),
// so that records appended together lie together in memory and freeing the
// store frees a few chunks instead of every record. A block replaced or
// deleted leaves a hole; once the holes outweigh the live records the live
// blocks are copied, in the active order, into fresh chunks.
//
// With an index, each record also keeps an 8-byte prefix of its first key
// column (KeyPrefix), ordered as the values are: a search compares those
// first and reads a record block only when the prefixes are equal. The
// index's order tree keeps the prefixes beside the ids (a keyed OrderTree),
// so that a search reads them from the nodes it passes through.

#include <nvk/db/detail/cell.h>
#include <nvk/db/detail/order_tree.h>
#include <nvk/rtl/string.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace nvk::db::detail {

struct Column {
  nvk::rtl::String name;
  TFieldType type;
  ColKind kind;
};

// Chunks of memory that blocks are carved from, in order; a block is never
// freed alone, only counted as dead.
class BlockArena {
 public:
  BlockArena() = default;
  ~BlockArena() { Clear(); }
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // bytes > 0. The block is 4-byte aligned.
  void* Allocate(size_t bytes);
  void Release(size_t bytes) noexcept { dead_ += Rounded(bytes); }
  size_t LiveBytes() const noexcept { return used_ - dead_; }
  size_t DeadBytes() const noexcept { return dead_; }
  void Clear() noexcept;
  void Swap(BlockArena& other) noexcept;
  // Room to take `other`'s chunks without allocating (TakeChunks).
  void ReserveFor(const BlockArena& other);
  // Takes `other`'s chunks, and with them its blocks, which stay where they
  // are; `other` is left empty. New blocks still come from this arena's
  // current chunk. REQUIRES: ReserveFor(other) since the last change.
  void TakeChunks(BlockArena& other) noexcept;

 private:
  static size_t Rounded(size_t bytes) noexcept { return (bytes + 3) & ~size_t{3}; }

  std::vector<void*> chunks_;
  char* cursor_ = nullptr;
  size_t left_ = 0;
  size_t next_chunk_ = 0;  // the size of the next chunk, growing
  size_t used_ = 0;        // bytes handed out
  size_t dead_ = 0;        // of those, released
};

class RecordStore {
 public:
  static constexpr uint32_t kNullBit = 0x80000000u;
  static constexpr uint32_t kEndMask = 0x7fffffffu;

  explicit RecordStore(std::vector<Column> columns);
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  const std::vector<Column>& Columns() const noexcept { return columns_; }
  size_t ColumnCount() const noexcept { return columns_.size(); }
  // Matches the given columns one to one with the stored ones by name
  // (letter case ignored) and type, in any order: map[i] is the stored
  // column of columns[i]. False when they are other columns.
  bool MapColumns(const std::vector<Column>& columns, std::vector<size_t>& map) const;

  // A new record block of the values (one per column, each null or of the
  // column's kind; empty text is stored as null), in the store's arena. The
  // caller hands it to Insert or Replace, or gives it back with DropBlock.
  uint32_t* Encode(const std::vector<Value>& values);
  void DropBlock(uint32_t* block) noexcept;
  // A heap block of n values of the given kinds (a key block), freed with
  // FreeBlock.
  static uint32_t* Encode(const ColKind* kinds, size_t n, const Value* values);
  static void FreeBlock(uint32_t* block) noexcept;
  static CellView Read(const uint32_t* block, size_t ncols, size_t col, ColKind kind) noexcept {
    CellView c;
    c.kind = kind;
    if (block == nullptr || (block[col] & kNullBit) != 0) return c;
    uint32_t end = block[col] & kEndMask;
    uint32_t start = col == 0 ? 0 : (block[col - 1] & kEndMask);
    const auto* data = reinterpret_cast<const char16_t*>(block + ncols);
    c.null = false;
    switch (kind) {
      case ColKind::Text:
        c.text = std::u16string_view(data + start, end - start);
        break;
      case ColKind::Int:
        std::memcpy(&c.i, data + start, 8);
        break;
      case ColKind::Float:
        std::memcpy(&c.f, data + start, 8);
        break;
      case ColKind::Bool:
        c.b = data[start] != 0;
        break;
    }
    return c;
  }
  CellView Cell(uint32_t id, size_t col) const noexcept {
    return Read(blocks_[id], columns_.size(), col, columns_[col].kind);
  }
  const uint32_t* Block(uint32_t id) const noexcept { return blocks_[id]; }

  // --- the active order: the index when there is one, else arrival order
  const OrderTree& Order() const noexcept { return key_cols_.empty() ? natural_ : index_; }
  size_t Count() const noexcept { return Order().Count(); }
  bool HasIndex() const noexcept { return !key_cols_.empty(); }
  const std::vector<size_t>& KeyColumns() const noexcept { return key_cols_; }
  // The kinds of the key columns, in key order.
  const std::vector<ColKind>& KeyKinds() const noexcept { return key_kinds_; }
  // Orders by the columns (stable: ties keep arrival order); empty drops it.
  void SetIndex(std::vector<size_t> key_cols);

  // A number ordered as the cell: a < b when KeyPrefix(a) < KeyPrefix(b);
  // equal prefixes say nothing unless exact, which then means no other value
  // of the kind has that prefix. Text gives its leading units (exact for null
  // and for texts of up to eight units below U+007E), integers their value
  // (exact but for the lowest and null), other kinds 0.
  static uint64_t KeyPrefix(const CellView& cell, bool* exact = nullptr) noexcept;
  // A key block of k columns (of the key columns' kinds) to compare records
  // with on the first k key columns.
  struct KeyProbe {
    const uint32_t* key;
    size_t k;
    uint64_t prefix;  // of the first cell
    bool decisive;    // equal prefixes mean equal keys
  };
  KeyProbe Probe(const uint32_t* key, size_t k) const noexcept;
  int CompareToKey(uint32_t id, const KeyProbe& probe) const noexcept {
    return CompareToKey(id, prefixes_[id], probe);
  }
  // The same, given the record's prefix (as the index keeps it).
  int CompareToKey(uint32_t id, uint64_t prefix, const KeyProbe& probe) const noexcept {
    if (probe.k == 0) return 0;
    const uint64_t p = prefix;
    if (p != probe.prefix) return p < probe.prefix ? -1 : 1;
    if (probe.decisive) return 0;
    return CompareBlockToKey(blocks_[id], probe.key, probe.k);
  }
  // Compares two records on all key columns.
  int CompareIds(uint32_t a, uint32_t b) const noexcept {
    if (prefixes_[a] != prefixes_[b]) return prefixes_[a] < prefixes_[b] ? -1 : 1;
    return CompareKeys(blocks_[a], blocks_[b]);
  }
  // Compares two record blocks on all key columns.
  int CompareKeys(const uint32_t* a, const uint32_t* b) const noexcept;
  // Compares a record block with a key block on the first k key columns.
  int CompareBlockToKey(const uint32_t* block, const uint32_t* key, size_t k) const noexcept;
  // The positions in the active order of the records equal to key on the
  // first k key columns: [lo, hi). With same_key, lo and hi hold the bounds
  // of the previous search for this key, which are tried first.
  void EqualRange(const uint32_t* key, size_t k, size_t& lo, size_t& hi,
                  bool same_key = false) const;
  // The size in bytes of a block of n columns.
  static size_t BlockBytes(const uint32_t* block, size_t n) noexcept {
    return block == nullptr || n == 0 ? 0 : n * 4 + (block[n - 1] & kEndMask) * 2;
  }

  // Changes with every insertion, replacement, deletion, clearing and change
  // of the order: positions found at one version hold while it stays.
  uint64_t Version() const noexcept { return version_; }

  // Stores a new record; gives its position in the active order. With an
  // index the record goes after the records of equal key (at the end at once
  // when its key is not below the last one's; else two guesses of that
  // position are tried before a search: just past the record inserted last,
  // when nothing changed since, then hint); otherwise at natural_pos of the
  // arrival order. Takes the block.
  size_t Insert(uint32_t* block, size_t natural_pos, size_t hint = 0);
  // Replaces the block of the record at order position pos; gives its new
  // position (it moves when its key changed). Takes the block.
  size_t Replace(size_t pos, uint32_t* block);
  // Deletes the record at order position pos.
  void Erase(size_t pos);
  void Clear();

  // Whether `other` has the same columns in the same order and the same key
  // columns: TakeRecords takes its records.
  bool SameLayout(const RecordStore& other) const noexcept;
  // Takes every record of `other` (SameLayout) as if each were inserted
  // after this store's records, in other's arrival order: in the index after
  // the records of equal key, at the end of the arrival order. The blocks
  // and their chunks move, nothing is copied, and `other` is left empty.
  // Gives the position in the active order of the record that arrived last.
  // REQUIRES: other.Count() > 0. On a failure of memory nothing has moved,
  // or (while ordering) the records taken are dropped and stay in memory
  // until the store is cleared.
  size_t TakeRecords(RecordStore& other);

 private:
  uint32_t NewId(uint32_t* block);
  void Purge();
  uint64_t PrefixOfBlock(const uint32_t* block) const noexcept;
  // Copies the live blocks into fresh chunks once holes outweigh them.
  void MaybeCompact();

  std::vector<Column> columns_;
  std::vector<ColKind> kinds_;
  BlockArena arena_;
  std::vector<uint32_t*> blocks_;
  std::vector<uint64_t> prefixes_;  // by id: KeyPrefix of the first key column
  uint64_t version_ = 0;
  std::vector<uint32_t> free_ids_;
  std::vector<bool> dead_;  // deleted while still in natural_ (index active)
  size_t dead_count_ = 0;
  OrderTree natural_;
  OrderTree index_;
  std::vector<size_t> key_cols_;
  std::vector<ColKind> key_kinds_;  // of key_cols_
  // The last insertion into the index: the version it left, the position
  // and id of its record, and the id of the record after it (or
  // kUnknownId), so that the next insertion just past it needs no look-up
  // of its neighbours.
  static constexpr uint32_t kUnknownId = UINT32_MAX;
  struct LastInsert {
    uint64_t version = UINT64_MAX;
    size_t pos = 0;
    uint32_t id = 0;
    uint32_t next = kUnknownId;
  };
  LastInsert last_insert_;
};

}  // namespace nvk::db::detail
