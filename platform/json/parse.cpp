// The two parsers: one single-pass loop over the text, parameterised by the
// syntax it accepts, that writes the document's node array (see
// detail::Tape). No recursion: open arrays and objects live on a fixed stack
// whose size is the nesting limit. Faults are noted with their position and
// raised once, at the edge.

#include <nvk/json/detail/page_fill.h>
#include <nvk/json/document.h>
#include <nvk/json/string_scan.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nvk::json {

namespace detail {
void FreeNodes::operator()(TapeNode* p) const noexcept { std::free(p); }
void FreeUnits::operator()(char16_t* p) const noexcept { std::free(p); }
}  // namespace detail

namespace {

using detail::TapeExtra;
using detail::TapeNode;

static_assert(kLenientMaxDepth == 31 && kLkJSONMaxDepth == 512,
              "the fault messages name the limits");

struct LenientSyntax {
  static constexpr int kMaxDepth = kLenientMaxDepth;
  static constexpr bool kLk = false;
};

struct LkJSONSyntax {
  static constexpr int kMaxDepth = kLkJSONMaxDepth;
  static constexpr bool kLk = true;
};

// Memory for n nodes, not initialised.
detail::NodeArray AllocateNodes(size_t n) {
  void* p = std::malloc(n * sizeof(TapeNode));
  if (!p) throw std::bad_alloc();
  return detail::NodeArray(static_cast<TapeNode*>(p));
}

// Starts faulting in the pages of a large block of a parse (node array,
// arena) ahead of it (detail::PageFill). Both are sized for the most a
// text could need, and most texts need far less, so the threads stay a
// bounded distance ahead, and the parse gives out room half that distance
// at a time, telling the threads where it stands each time. Gives that
// half, in elements of `unit` bytes; 0 when no fill runs.
size_t StartFill(std::unique_ptr<detail::PageFill>& fill, void* data, size_t bytes, size_t unit) {
  const size_t ahead = std::clamp(bytes / 16, size_t{4} << 20, size_t{32} << 20);
  fill = detail::PageFill::Start(data, bytes, ahead);
  return fill ? ahead / 2 / unit : 0;
}

inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// C is the text's code unit: char16_t for UTF-16 text, unsigned char for
// UTF-8 text. UTF-16 strings without escapes stay views into the text; UTF-8
// strings and numbers are decoded into the arena, so that a document of
// UTF-8 text keeps no reference to it.
template <class S, class C>
class Parser {
  static constexpr const char* kTooDeep =
      S::kLk ? "nesting deeper than 512 levels" : "nesting deeper than 31 levels";
  static constexpr bool kUtf8 = sizeof(C) == 1;

 public:
  Parser(const C* text, size_t size, detail::Tape& tape)
      : base_(text), end_(text + size), tape_(tape), start_(text) {}

  // Sets up a run over the whole text as one value: the tape sized from the
  // text, the uLkJSON byte order mark skipped.
  void BeginWhole();
  // Sets up a run over the one value at `offset`, standing inside `depth`
  // arrays and objects of the text; the tape's memory is reused.
  void BeginValue(size_t offset, int depth);
  // Fills the tape; false on a fault, with Error() telling what and where.
  bool Run();
  // Just past the value, after a Run that succeeded.
  size_t Stop() const { return static_cast<size_t>(stop_ - base_); }

  EJSONError Error() const {
    nvk::rtl::String message = u"Invalid JSON at offset ";
    message += nvk::rtl::IntToStr(static_cast<int64_t>(error_at_));
    message += u": ";
    message += nvk::rtl::FromUtf8(error_);
    return EJSONError(std::move(message), error_at_);
  }

 private:
  struct Frame {
    uint32_t node;  // tape index of the container
    uint32_t aux;   // object: members so far; array: where its elements start in elems_
    bool object;
  };

  // Always false, so that callers can `return Fail(...)`.
  bool Fail(const C* at, const char* what) {
    error_at_ = static_cast<size_t>(at - base_);
    error_ = what;
    return false;
  }
  std::nullptr_t FailAt(const C* at, const char* what) {
    Fail(at, what);
    return nullptr;
  }

  uint32_t Offset(const C* p) const { return static_cast<uint32_t>(p - base_); }

  // Where the next node goes, and the end of the room given out.
  struct Room {
    TapeNode* out = nullptr;
    TapeNode* end = nullptr;
  };

  // A scalar: one slot when its size fits one and `narrow` (where it stands
  // in the text follows from `off`, or no one asks: a key), else two, the
  // second holding its size and `source`, where it stands in the text.
  [[gnu::always_inline]] void EmitScalar(Room& r, NodeKind kind, uint8_t flags, uint32_t size,
                                         uint32_t off, uint32_t source, bool narrow) {
    if (r.end - r.out < 2) Grow(r);
    if (narrow && size <= detail::kNarrowMax) [[likely]] {
      *r.out++ = TapeNode{kind, flags, static_cast<uint16_t>(size), off};
    } else {
      *r.out++ = TapeNode{kind, static_cast<uint8_t>(flags | detail::kWide), 0, off};
      PutExtra(Next(r), TapeExtra{size, source});
      ++r.out;
    }
  }
  // An array or object, its size and end filled in when it closes.
  [[gnu::always_inline]] uint32_t EmitContainer(Room& r, NodeKind kind, uint32_t off) {
    if (r.end - r.out < 2) Grow(r);
    const uint32_t at = Next(r);
    *r.out++ = TapeNode{kind, 0, 0, off};
    PutExtra(Next(r), TapeExtra{0, 0});
    ++r.out;
    return at;
  }
  void PutExtra(uint32_t slot, const TapeExtra& e) { std::memcpy(&nodes_[slot], &e, sizeof e); }
  // Tape index of the next node.
  uint32_t Next(const Room& r) const { return static_cast<uint32_t>(r.out - nodes_); }
  // Makes room for two more nodes at least (GrowTape, which works on room_).
  void Grow(Room& r) {
    room_ = r;
    GrowTape();
    r = room_;
  }
  void GrowTape();
  // Starts faulting in the node array's pages from slot `used` on
  // (StartFill) where it is large, and gives out the room.
  void FillTape(size_t used) {
    tape_window_ = StartFill(tape_fill_, nodes_ + used, (capacity_ - used) * sizeof(TapeNode),
                             sizeof(TapeNode));
    GiveTapeRoom(used);
  }
  // The room from slot `used` on: a window's worth while the pages are
  // faulted in ahead, else the rest of the node array.
  void GiveTapeRoom(size_t used) {
    room_ = Room{nodes_ + used,
                 nodes_ + (tape_fill_ ? std::min(capacity_, used + tape_window_) : capacity_)};
  }

  const C* SkipWs(const C* p) const {
    if (end_ > p && *p > u' ') return p;  // no blank, the common case
    if constexpr (S::kLk) {
      while (p < end_ && *p <= u' ') ++p;
    } else {
      while (p < end_ && (*p == u' ' || *p == u'\n' || *p == u'\r' || *p == u'\t')) ++p;
    }
    return p;
  }

  // Moves p past the blanks before a token; false at the end of the text.
  [[gnu::always_inline]] bool Token(const C*& p) const {
    if (p<end_&& * p> u' ') return true;  // no blank, the common case
    p = SkipWs(p);
    return p != end_;
  }

  [[gnu::always_inline]] const C* Scan(const C* q) const;
  // `key`: the string is a member's key (UTF-8 keys are decoded once).
  // Inlined into the parse loop; the rarer strings with escapes are not, so
  // that the common path keeps its registers.
  [[gnu::always_inline]] const C* String(const C* open, bool key, Room& r);
  // Writes its node through room_: String writes Run's copy back around
  // the call.
  [[gnu::noinline]] const C* EscapedString(const C* open, const C* start, const C* q);
  // The rest of a UTF-16 string from its first backslash q on.
  const C* UnescapeUtf16(const C* open, const C* start, const C* q);
  // The escape at q, a backslash with a code unit after it: its code unit
  // in `c`, q moved past it; false on a fault.
  bool Escape(const C*& q, char16_t& c);
  [[gnu::always_inline]] void DecodedString(const C* open, const C* start, const C* q, bool key,
                                            Room& r);
  // Appends the code units of [from, to) to the arena, decoding UTF-8.
  void AppendRun(const C* from, const C* to) {
    const size_t n = static_cast<size_t>(to - from);
    if constexpr (kUtf8) {
      char16_t* out = ArenaEnd(n + nvk::rtl::kUtf8DecodeSlack);
      tape_.arena_size += nvk::rtl::DecodeUtf8(from, n, static_cast<size_t>(end_ - from), out);
    } else {
      std::memcpy(ArenaEnd(n), from, n * sizeof(char16_t));
      tape_.arena_size += n;
    }
  }
  // The arena's end, with room for `more` code units past it.
  char16_t* ArenaEnd(size_t more) {
    if (arena_limit_ - tape_.arena_size < more) ArenaRoom(more);
    return tape_.arena.get() + tape_.arena_size;
  }
  // Makes room in the arena for `more` code units past its end. The parse
  // sets aside room for the whole text at the start (no string is decoded
  // into more code units than it has in the text), so the arena grows, by
  // doubling, only past that. A large block has the pages past the arena's
  // end faulted in ahead (StartFill), each time it is made; meanwhile the
  // room is given out half the distance ahead at a time, and each time the
  // threads are told how far the parse has come.
  [[gnu::noinline]] void ArenaRoom(size_t more) {
    if (arena_fill_ != nullptr && tape_.arena_capacity - tape_.arena_size >= more) {
      arena_fill_->Reached(tape_.arena.get() + tape_.arena_size);
    } else {
      arena_fill_.reset();  // before the block moves
      const size_t capacity = std::max(tape_.arena_capacity * 2, tape_.arena_size + more);
      // realloc: a large block moves by remapping its pages, not by copying.
      void* p = std::realloc(tape_.arena.get(), capacity * sizeof(char16_t));
      if (!p) throw std::bad_alloc();
      (void)tape_.arena.release();
      tape_.arena.reset(static_cast<char16_t*>(p));
      tape_.arena_capacity = capacity;
      arena_window_ = StartFill(arena_fill_, tape_.arena.get() + tape_.arena_size,
                                (capacity - tape_.arena_size) * sizeof(char16_t), sizeof(char16_t));
    }
    arena_limit_ = arena_fill_ ? std::min(tape_.arena_capacity,
                                          tape_.arena_size + std::max(more, arena_window_))
                               : tape_.arena_capacity;
  }
  [[gnu::always_inline]] const C* Number(const C* p, Room& r);
  [[gnu::always_inline]] const C* Literal(const C* p, Room& r);
  // `next`: the tape index just past the container.
  void CloseArray(const Frame& f, uint32_t next);
  void CloseObject(const Frame& f, uint32_t next) { PutExtra(f.node + 1, TapeExtra{f.aux, next}); }

  const C* const base_;
  const C* const end_;
  detail::Tape& tape_;
  const C* start_;            // where the run begins
  const C* stop_ = nullptr;   // where it ended
  int limit_ = S::kMaxDepth;  // the syntax's nesting limit, less the value's depth
  bool whole_ = true;         // the value is the whole text, nothing may follow it
  // The node array being written: [nodes_, room_.out) is written,
  // room_.end the end of its room (of capacity_ nodes, or less while its
  // pages are faulted in ahead: see GrowTape). Run keeps its own copy of
  // room_, in registers, and writes it back around the calls it does not
  // inline (those work on room_): the compiler must assume that any such
  // call changes every member, so a member would be stored and loaded
  // again for each node.
  TapeNode* nodes_ = nullptr;
  Room room_;
  size_t capacity_ = 0;
  size_t tape_window_ = 0;       // nodes given out at a time while tape_fill_ runs
  size_t arena_limit_ = 0;       // the arena's room (see ArenaRoom), in code units
  size_t arena_window_ = 0;      // code units given out at a time while arena_fill_ runs
  std::vector<uint32_t> elems_;  // tape indexes of the elements of the open arrays
  size_t error_at_ = 0;
  const char* error_ = "";
  // UTF-8 strings met lately (keys, mostly), by a hash of their bytes: one
  // decoded copy in the arena serves every repetition.
  struct Recent {
    uint32_t source_off = 0, bytes = UINT32_MAX, arena_off = 0, units = 0;
  };
  static constexpr size_t kRecentMaxBytes = 32;
  static constexpr size_t kArenaKeep = 16384;  // code units
  Recent recent_[kUtf8 ? 256 : 1];

  // Short keys met lately with their colon, by their first code unit: the
  // 16 bytes from the opening quotation mark on, and which of them make up
  // `"key":` (8 code units of UTF-16 text, 16 bytes of UTF-8 text). The
  // keys of a document of records repeat in every object; one comparison
  // finds the key and its colon. The same bytes up to the colon are the
  // same key, so a UTF-8 key's decoded copy in the arena serves them all.
  //
  // Each key also notes the key that followed it last time, and that one is
  // tried first: the keys of records follow one another in the same order
  // in every record, and the guess is known before the text is read, so
  // where the parse goes next does not wait on looking the key up. `last`:
  // the slot of the key met last.
  [[gnu::always_inline]] const C* KnownKey(const C* open, Room& r, unsigned& last);
  // The same for the comma before the key, at p just past a member's
  // value: `,"key":` whole, where it fits the 16 bytes; gives where the
  // member's value begins.
  [[gnu::always_inline]] const C* KnownMember(const C* p, Room& r, unsigned& last);
  // `key_at`: the tape index of the key's node.
  void RememberKey(const C* open, const C* colon, uint32_t key_at, unsigned& last);
  void ForgetKeys() {
#ifdef __SSE2__
    std::fill(std::begin(keys_), std::end(keys_), KeyPattern{});
#endif
  }
#ifdef __SSE2__
  struct KeyPattern {
    __m128i text = _mm_setzero_si128();
    unsigned mask = 1u << 16;  // no movemask has this bit: never matches
    uint32_t units = 0;
    uint32_t span = 0;       // code units from the quotation mark to past the colon
    uint32_t arena_off = 0;  // UTF-8: the decoded key in the arena
    uint32_t next = 0;       // the slot of the key that followed it last time
    // `,"key":`: the text with a comma before it, where that still fits.
    __m128i after_comma = _mm_setzero_si128();
    unsigned comma_mask = 1u << 16;
  };
  KeyPattern keys_[64];
  // Whether the 16 bytes v hold `text` in every byte of `mask`.
  static bool Matches(__m128i v, __m128i text, unsigned mask) {
    const __m128i eq = kUtf8 ? _mm_cmpeq_epi8(v, text) : _mm_cmpeq_epi16(v, text);
    return (static_cast<unsigned>(_mm_movemask_epi8(eq)) & mask) == mask;
  }
  // The node of the known key k whose quotation mark is at `open`; gives
  // where its value begins.
  [[gnu::always_inline]] const C* EmitKnownKey(const KeyPattern& k, const C* open, Room& r) {
    if constexpr (kUtf8)
      EmitScalar(r, NodeKind::String, detail::kInArena, k.units, k.arena_off, Offset(open), true);
    else
      EmitScalar(r, NodeKind::String, 0, k.units, Offset(open + 1), Offset(open), true);
    return open + k.span;
  }
#endif

  // Threads faulting in the pages of a large node array and arena ahead of
  // the parse (StartFill); last, so that they stop before anything else
  // of the parser's goes.
  std::unique_ptr<detail::PageFill> tape_fill_, arena_fill_;
};

// The first quotation mark or backslash from q on, or end_.
template <class S, class C>
inline const C* Parser<S, C>::Scan(const C* q) const {
  return FindQuoteOrBackslash(q, end_);
}

// Finds the closing quotation mark; a string without backslashes becomes a
// view into the text (UTF-16) or a decoded copy (UTF-8), one with
// backslashes is decoded into the arena.
template <class S, class C>
inline const C* Parser<S, C>::String(const C* open, bool key, Room& r) {
  const C* const start = open + 1;
  const C* q = Scan(start);
  if (q == end_) return FailAt(end_, "unexpected end of text");
  if (*q == u'"') {
    if constexpr (kUtf8)
      DecodedString(open, start, q, key, r);
    else
      EmitScalar(r, NodeKind::String, 0, static_cast<uint32_t>(q - start), Offset(start),
                 Offset(open), true);
    return q + 1;
  }
  room_ = r;
  q = EscapedString(open, start, q);
  r = room_;
  return q;
}

template <class S, class C>
inline void Parser<S, C>::DecodedString(const C* open, const C* start, const C* q, bool key,
                                        Room& r) {
  const size_t bytes = static_cast<size_t>(q - start);
  Recent* slot = nullptr;
  if (key && bytes <= kRecentMaxBytes) {
    uint32_t h = static_cast<uint32_t>(bytes) * 0x9E3779B1u;
    if (bytes > 0)
      h ^= (static_cast<uint32_t>(start[0]) << 8) ^ start[bytes - 1] ^
           (static_cast<uint32_t>(start[bytes / 2]) << 16);
    slot = &recent_[(h ^ (h >> 13)) & 255];
    if (slot->bytes == bytes && std::memcmp(base_ + slot->source_off, start, bytes) == 0) {
      EmitScalar(r, NodeKind::String, detail::kInArena, slot->units, slot->arena_off, Offset(open),
                 key);
      return;
    }
  }
  const size_t first = tape_.arena_size;
  AppendRun(start, q);
  const uint32_t units = static_cast<uint32_t>(tape_.arena_size - first);
  if (slot != nullptr)
    *slot =
        Recent{Offset(start), static_cast<uint32_t>(bytes), static_cast<uint32_t>(first), units};
  EmitScalar(r, NodeKind::String, detail::kInArena, units, static_cast<uint32_t>(first),
             Offset(open), key);
}

template <class S, class C>
bool Parser<S, C>::Escape(const C*& q, char16_t& c) {
  size_t size;
  const int v = DecodeEscape(q, end_, S::kLk, size);
  if (v >= 0) [[likely]] {
    c = static_cast<char16_t>(v);
    q += size;
    return true;
  }
  // A \u escape the text's end cuts short, with only digits up to there.
  if (end_ - q >= 2 && q[1] == u'u' && end_ - q < 6) {
    for (const C* h = q + 2; h < end_; ++h)
      if (HexDigitValue(*h) < 0) return Fail(q, "invalid escape");
    return Fail(end_, "unexpected end of text");
  }
  return Fail(q, "invalid escape");
}

// A string from its first backslash q on, decoded into the arena: UTF-16
// text by UnescapeUtf16, UTF-8 text run by run through AppendRun.
template <class S, class C>
const C* Parser<S, C>::EscapedString(const C* open, const C* start, const C* q) {
  if constexpr (!kUtf8) return UnescapeUtf16(open, start, q);
  const size_t first = tape_.arena_size;
  AppendRun(start, q);
  while (*q != u'"') {
    // *q is a backslash.
    if (end_ - q < 2) return FailAt(end_, "unexpected end of text");
    char16_t c;
    if (!Escape(q, c)) return nullptr;
    *ArenaEnd(1) = c;
    ++tape_.arena_size;
    const C* r = Scan(q);
    if (r == end_) return FailAt(end_, "unexpected end of text");
    AppendRun(q, r);
    q = r;
  }
  EmitScalar(room_, NodeKind::String, detail::kInArena,
             static_cast<uint32_t>(tape_.arena_size - first), static_cast<uint32_t>(first),
             Offset(open), false);
  return q + 1;
}

template <class S, class C>
const C* Parser<S, C>::UnescapeUtf16(const C* open, const C* start, const C* q) {
  const size_t first = tape_.arena_size;
  // The string is written past the arena's end through `out`, in blocks of
  // up to 16 code units copied before they are looked at; [out, limit) is
  // the arena's room.
  char16_t* out = ArenaEnd(static_cast<size_t>(q - start) + 64);
  char16_t* limit = tape_.arena.get() + arena_limit_;
  const ptrdiff_t run = q - start;
#ifdef __SSE2__
  if (end_ - start >= run + 8) {
    // The run before the backslash, 8 code units at a time: the last block
    // may reach past it, into the room and the text.
    for (ptrdiff_t k = 0; k < run; k += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + k)));
  } else {
    std::memcpy(out, start, static_cast<size_t>(run) * sizeof(char16_t));
  }
#else
  std::memcpy(out, start, static_cast<size_t>(run) * sizeof(char16_t));
#endif
  out += run;
  constexpr ptrdiff_t kRoom = 17;  // two blocks and the escape after them
  while (*q != u'"') {
    // *q is a backslash.
    if (end_ - q < 2) return FailAt(end_, "unexpected end of text");
    char16_t c;
    if (!Escape(q, c)) return nullptr;
    // Room for it is left by the block before (or the first run).
    *out++ = c;
    for (;;) {
      if (limit - out < kRoom) {
        tape_.arena_size = static_cast<size_t>(out - tape_.arena.get());
        out = ArenaEnd(tape_.arena_size - first + 64);
        limit = tape_.arena.get() + arena_limit_;
      }
#ifdef __SSE2__
      if (end_ - q >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), b);
        const __m128i quote = _mm_set1_epi16(u'"'), backslash = _mm_set1_epi16(u'\\');
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
            _mm_or_si128(_mm_cmpeq_epi16(a, quote), _mm_cmpeq_epi16(a, backslash)),
            _mm_or_si128(_mm_cmpeq_epi16(b, quote), _mm_cmpeq_epi16(b, backslash)))));
        if (m != 0) {
          const unsigned n = static_cast<unsigned>(__builtin_ctz(m));
          q += n;
          out += n;
          break;
        }
        q += 16;
        out += 16;
        continue;
      }
      if (end_ - q >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')), _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\')))));
        if (m != 0) {
          const unsigned n = static_cast<unsigned>(__builtin_ctz(m)) / 2;
          q += n;
          out += n;
          break;
        }
        q += 8;
        out += 8;
        continue;
      }
#endif
      if (q == end_ || *q == u'"' || *q == u'\\') break;
      *out++ = *q++;
    }
    if (q == end_) return FailAt(end_, "unexpected end of text");
  }
  const auto units = static_cast<uint32_t>(out - (tape_.arena.get() + first));
  tape_.arena_size = first + units;
  EmitScalar(room_, NodeKind::String, detail::kInArena, units, static_cast<uint32_t>(first),
             Offset(open), false);
  return q + 1;
}

template <class S, class C>
inline const C* Parser<S, C>::KnownKey(const C* open, Room& r, unsigned& last) {
#ifdef __SSE2__
  if (end_ - open < 16 / static_cast<ptrdiff_t>(sizeof(C))) return nullptr;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(open));
  auto matches = [&v](const KeyPattern& k) { return Matches(v, k.text, k.mask); };
  unsigned slot = keys_[last].next;
  if (!matches(keys_[slot])) [[unlikely]] {
    slot = open[1] & 63;
    if (!matches(keys_[slot])) return nullptr;
    keys_[last].next = slot;
  }
  last = slot;
  return EmitKnownKey(keys_[slot], open, r);
#else
  (void)open;
  (void)r;
  (void)last;
  return nullptr;
#endif
}

template <class S, class C>
inline const C* Parser<S, C>::KnownMember(const C* p, Room& r, unsigned& last) {
#ifdef __SSE2__
  if (end_ - p < 16 / static_cast<ptrdiff_t>(sizeof(C))) return nullptr;
  const unsigned slot = keys_[last].next;
  const KeyPattern& k = keys_[slot];
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (!Matches(v, k.after_comma, k.comma_mask)) return nullptr;
  last = slot;
  return EmitKnownKey(k, p + 1, r);
#else
  (void)p;
  (void)r;
  (void)last;
  return nullptr;
#endif
}

template <class S, class C>
inline void Parser<S, C>::RememberKey(const C* open, const C* colon, uint32_t key_at,
                                      unsigned& last) {
#ifdef __SSE2__
  constexpr ptrdiff_t kLanes = 16 / sizeof(C);
  const TapeNode& key = nodes_[key_at];
  const ptrdiff_t span = colon + 1 - open;
  if (span > kLanes || end_ - open < kLanes || (key.flags & detail::kWide) != 0) return;
  if constexpr (!kUtf8) {
    // A view (no escapes) whose closing quotation mark the colon follows.
    if ((key.flags & detail::kInArena) != 0 || span != key.size + 3) return;
  }
  const unsigned slot = open[1] & 63;
  KeyPattern& k = keys_[slot];
  k.text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(open));
  k.mask = (1u << (span * static_cast<ptrdiff_t>(sizeof(C)))) - 1;
  k.units = key.size;
  k.span = static_cast<uint32_t>(span);
  k.arena_off = key.off;
  if (span < kLanes) {
    k.after_comma =
        _mm_or_si128(_mm_slli_si128(k.text, sizeof(C)), _mm_cvtsi32_si128(static_cast<int>(u',')));
    k.comma_mask = (k.mask << sizeof(C)) | ((1u << sizeof(C)) - 1);
  } else {
    k.comma_mask = 1u << 16;
  }
  keys_[last].next = slot;
  last = slot;
#else
  (void)open;
  (void)colon;
  (void)key_at;
  (void)last;
#endif
}

template <class S, class C>
inline const C* Parser<S, C>::Number(const C* p, Room& r) {
  const C* const s = p;
  bool negative = false;
  if (*p == u'-') {
    negative = true;
    ++p;
  } else if (S::kLk && *p == u'+') {
    ++p;
  }
  if (p == end_ || !IsDigit(*p)) return FailAt(s, "invalid number");
  const C* const digits = p;
  if (!S::kLk && *p == u'0') {
    ++p;  // no leading zeros: "0" stands alone
  } else {
    while (p < end_ && IsDigit(*p)) ++p;
  }
  const C* const digits_end = p;
  bool integer = true;
  if (p < end_ && *p == u'.') {
    ++p;
    if (p == end_ || !IsDigit(*p)) return FailAt(s, "invalid number");
    while (p < end_ && IsDigit(*p)) ++p;
    integer = false;
  }
  if (p < end_ && (*p == u'e' || *p == u'E')) {
    ++p;
    if (p < end_ && (*p == u'+' || *p == u'-')) ++p;
    if (p == end_ || !IsDigit(*p)) return FailAt(s, "invalid number");
    while (p < end_ && IsDigit(*p)) ++p;
    integer = false;
  }
  if (integer && digits_end - digits >= 19) {
    // Whether it fits in 64 bits: by its digits from the first that is not 0.
    const C* d = digits;
    while (d < digits_end && *d == u'0') ++d;
    if (digits_end - d >= 19) {
      uint64_t u = 0;
      for (const C* k = d; k < d + 19; ++k) u = u * 10 + static_cast<unsigned>(*k - u'0');
      const uint64_t limit =
          static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
      integer = digits_end - d == 19 && u <= limit;
    }
  }
  const NodeKind kind = integer ? NodeKind::Integer : NodeKind::Double;
  const uint32_t size = static_cast<uint32_t>(p - s);
  if constexpr (kUtf8) {
    const size_t first = tape_.arena_size;
    // ASCII by construction.
    char16_t* out = ArenaEnd(size);
    for (uint32_t k = 0; k < size; ++k) out[k] = s[k];
    tape_.arena_size += size;
    EmitScalar(r, kind, detail::kInArena, size, static_cast<uint32_t>(first), Offset(s), false);
  } else {
    EmitScalar(r, kind, 0, size, Offset(s), Offset(s), true);
  }
  return p;
}

template <class S, class C>
inline const C* Parser<S, C>::Literal(const C* p, Room& r) {
  const size_t left = static_cast<size_t>(end_ - p);
  auto is = [&](std::string_view word) {
    if (left < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (p[k] != static_cast<unsigned char>(word[k])) return false;
    return true;
  };
  if (is("true")) {
    EmitScalar(r, NodeKind::Boolean, detail::kTrue, 4, Offset(p), 0, true);
    return p + 4;
  }
  if (is("false")) {
    EmitScalar(r, NodeKind::Boolean, 0, 5, Offset(p), 0, true);
    return p + 5;
  }
  if (is("null")) {
    EmitScalar(r, NodeKind::Null, 0, 4, Offset(p), 0, true);
    return p + 4;
  }
  return FailAt(p, "invalid literal");
}

template <class S, class C>
void Parser<S, C>::GrowTape() {
  const size_t used = static_cast<size_t>(room_.out - nodes_);
  if (tape_fill_ != nullptr && capacity_ - used >= 2) {
    // The end of the room given out: the threads may go on past it.
    tape_fill_->Reached(room_.out);
    GiveTapeRoom(used);
    return;
  }
  tape_fill_.reset();  // before the block moves
  // realloc: a large block moves by remapping its pages, not by copying.
  const size_t capacity = capacity_ * 2;
  void* p = std::realloc(tape_.nodes.get(), capacity * sizeof(TapeNode));
  if (!p) throw std::bad_alloc();
  (void)tape_.nodes.release();
  tape_.nodes.reset(static_cast<TapeNode*>(p));
  capacity_ = capacity;
  nodes_ = tape_.nodes.get();
  FillTape(used);
}

template <class S, class C>
void Parser<S, C>::CloseArray(const Frame& f, uint32_t next) {
  TapeNode& n = nodes_[f.node];
  const uint32_t source_offset = n.off;
  n.off = static_cast<uint32_t>(tape_.index.size());
  PutExtra(f.node + 1, TapeExtra{static_cast<uint32_t>(elems_.size() - f.aux), next});
  tape_.index.push_back(source_offset);
  tape_.index.insert(tape_.index.end(), elems_.begin() + f.aux, elems_.end());
  elems_.resize(f.aux);
}

template <class S, class C>
bool Parser<S, C>::Run() {
  const C* p = start_;
  const C* const end = end_;
  Frame stack[S::kMaxDepth + 1];
  int depth = 0;
  Room r = room_;
  unsigned last_key = 0;  // see KnownKey
  p = SkipWs(p);

value:
  if (p == end) return Fail(p, "unexpected end of text");
value_token:  // p stands on a code unit
  if (depth > limit_) return Fail(p, kTooDeep);
  switch (*p) {
    case u'"':
      p = String(p, false, r);
      if (!p) return false;
      goto after_value;
    case u'{':
      stack[depth++] = Frame{EmitContainer(r, NodeKind::Object, Offset(p)), 0, true};
      p = SkipWs(p + 1);
      if (p < end && *p == u'}') {
        CloseObject(stack[--depth], Next(r));
        ++p;
        goto after_value;
      }
      goto member;
    case u'[':
      stack[depth++] = Frame{EmitContainer(r, NodeKind::Array, Offset(p)),
                             static_cast<uint32_t>(elems_.size()), false};
      p = SkipWs(p + 1);
      if (p < end && *p == u']') {
        CloseArray(stack[--depth], Next(r));
        ++p;
        goto after_value;
      }
      elems_.push_back(Next(r));
      goto value;
    case u't':
    case u'f':
    case u'n':
      p = Literal(p, r);
      if (!p) return false;
      goto after_value;
    default:
      if (IsDigit(*p) || *p == u'-' || (S::kLk && *p == u'+')) {
        p = Number(p, r);
        if (!p) return false;
        goto after_value;
      }
      return Fail(p, "unexpected character");
  }

member:
  if (p == end) return Fail(p, "unexpected end of text");
member_token:  // p stands on a code unit
  if (*p != u'"') return Fail(p, "expected a string key");
  if (depth > limit_) return Fail(p, kTooDeep);
  ++stack[depth - 1].aux;
  if (const C* after = KnownKey(p, r, last_key)) {
    p = after;
    if (!Token(p)) return Fail(p, "unexpected end of text");
    goto value_token;
  }
  {
    const C* const open = p;
    const uint32_t key_at = Next(r);
    p = String(p, true, r);
    if (!p) return false;
    if (!Token(p)) return Fail(p, "unexpected end of text");
    if (*p != u':') return Fail(p, "expected ':'");
    RememberKey(open, p, key_at, last_key);
  }
  ++p;
  if (!Token(p)) return Fail(p, "unexpected end of text");
  goto value_token;

after_value:
  if (depth == 0) goto done;
  if (stack[depth - 1].object) {
    // The next member's comma and key at once, where they are known; the
    // object's first key passed member_token's checks.
    if (const C* value = KnownMember(p, r, last_key)) {
      ++stack[depth - 1].aux;
      p = value;
      if (!Token(p)) return Fail(p, "unexpected end of text");
      goto value_token;
    }
  }
  if (!Token(p)) return Fail(p, "unexpected end of text");
  if (stack[depth - 1].object) {
    if (*p == u',') {
      ++p;
      if (!Token(p)) return Fail(p, "unexpected end of text");
      if (S::kLk && *p == u'}') {
        CloseObject(stack[--depth], Next(r));
        ++p;
        goto after_value;
      }
      goto member_token;
    }
    if (*p == u'}') {
      CloseObject(stack[--depth], Next(r));
      ++p;
      goto after_value;
    }
    if (S::kLk) goto member;  // a missing comma
    return Fail(p, "expected ',' or '}'");
  }
  if (*p == u',') {
    ++p;
    if (!Token(p)) return Fail(p, "unexpected end of text");
    if (S::kLk && *p == u']') {
      CloseArray(stack[--depth], Next(r));
      ++p;
      goto after_value;
    }
    elems_.push_back(Next(r));
    goto value_token;
  }
  if (*p == u']') {
    CloseArray(stack[--depth], Next(r));
    ++p;
    goto after_value;
  }
  if (S::kLk) {  // a missing comma
    elems_.push_back(Next(r));
    goto value;
  }
  return Fail(p, "expected ',' or ']'");

done:
  if constexpr (!S::kLk) {
    if (whole_) {
      p = SkipWs(p);
      if (p != end) return Fail(p, "unexpected text after the value");
    }
  }
  stop_ = p;
  room_ = r;
  tape_.node_count = Next(r);
  return true;
}

template <class S, class C>
void Parser<S, C>::BeginWhole() {
  const size_t size = static_cast<size_t>(end_ - base_);
  // About one slot per seven code units in the documents of this framework.
  capacity_ = size / 4 + 16;
  tape_.nodes = AllocateNodes(capacity_);
  nodes_ = tape_.nodes.get();
  FillTape(0);
  tape_.index.reserve(size / 32 + 16);
  // No string is decoded into more code units than it has in the text, and
  // no request for room reaches more than 64 past the text read so far (the
  // decoders' read-ahead), so an arena of the text's size never moves; only
  // what is written of it is touched. A large block costs only address
  // space until then (malloc maps it apart). A smaller one comes from
  // malloc's heap, where room never touched still counts toward what the
  // heap gives back when the document goes (and the next parse must touch
  // anew), so a UTF-16 text, whose arena holds only its strings with
  // escapes, starts one at an eighth and lets it grow as they need.
  const size_t whole = size + 80;
  ArenaRoom(kUtf8 || whole * sizeof(char16_t) >= detail::kLargeBlock ? whole : size / 8 + 1024);
  elems_.reserve(64);
  if constexpr (S::kLk) {
    // U+00EF U+00BB U+00BF in UTF-16 text; the same three bytes in UTF-8.
    if (size >= 3 && base_[0] == 0xEF && base_[1] == 0xBB && base_[2] == 0xBF) start_ += 3;
  }
}

template <class S, class C>
void Parser<S, C>::BeginValue(size_t offset, int depth) {
  if (nodes_ == nullptr) {
    capacity_ = 256;
    tape_.nodes = AllocateNodes(capacity_);
    nodes_ = tape_.nodes.get();
    room_.end = nodes_ + capacity_;
  }
  room_.out = nodes_;
  tape_.node_count = 0;
  tape_.index.clear();
  elems_.clear();
  // The arena is kept while it is small, so that the UTF-8 keys decoded
  // once (recent_) serve the values that follow; then it starts again.
  if (!kUtf8 || tape_.arena_size > kArenaKeep) {
    tape_.arena_size = 0;
    if constexpr (kUtf8) {
      std::fill(std::begin(recent_), std::end(recent_), Recent{});
      ForgetKeys();
    }
  }
  start_ = base_ + std::min(offset, static_cast<size_t>(end_ - base_));
  limit_ = depth < 0 ? S::kMaxDepth : depth > S::kMaxDepth ? -1 : S::kMaxDepth - depth;
  whole_ = false;
}

void CheckLength(size_t size) {
  if (size >= std::numeric_limits<uint32_t>::max())
    throw EJSONError(u"Invalid JSON at offset 0: text too long", 0);
}

template <class S, class C>
std::unique_ptr<detail::Tape> ParseTape(const C* text, size_t size) {
  CheckLength(size);
  auto tape = std::make_unique<detail::Tape>();
  if constexpr (sizeof(C) == 2) tape->source = std::u16string_view(text, size);
  Parser<S, C> parser(text, size, *tape);
  parser.BeginWhole();
  if (!parser.Run()) throw parser.Error();
  return tape;
}

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// One parser of a syntax and a kind of code unit, kept across the values.
struct ValueParser::Impl {
  virtual ~Impl() = default;
  virtual size_t ParseAt(size_t offset, int depth) = 0;
};

namespace {

template <class S, class C>
struct ParserOf final : ValueParser::Impl {
  ParserOf(const C* text, size_t size, detail::Tape& tape) : parser(text, size, tape) {}
  size_t ParseAt(size_t offset, int depth) override {
    parser.BeginValue(offset, depth);
    if (!parser.Run()) throw parser.Error();
    return parser.Stop();
  }
  Parser<S, C> parser;
};

template <class C>
std::unique_ptr<ValueParser::Impl> NewParser(const C* text, size_t size, Syntax syntax,
                                             detail::Tape& tape) {
  CheckLength(size);
  if (syntax == Syntax::LkJSON)
    return std::make_unique<ParserOf<LkJSONSyntax, C>>(text, size, tape);
  return std::make_unique<ParserOf<LenientSyntax, C>>(text, size, tape);
}

}  // namespace

ValueParser::ValueParser(std::u16string_view text, Syntax syntax)
    : tape_(std::make_unique<detail::Tape>()) {
  tape_->source = text;
  impl_ = NewParser(text.data(), text.size(), syntax, *tape_);
}

ValueParser::ValueParser(std::string_view utf8, Syntax syntax)
    : tape_(std::make_unique<detail::Tape>()) {
  impl_ = NewParser(Bytes(utf8), utf8.size(), syntax, *tape_);
}

ValueParser::~ValueParser() = default;

size_t ValueParser::ParseAt(size_t offset, int depth) {
  parsed_ = false;
  const size_t stop = impl_->ParseAt(offset, depth);
  parsed_ = true;
  return stop;
}

Document Document::Parse(std::u16string_view text) {
  return Document(ParseTape<LenientSyntax>(text.data(), text.size()));
}

Document Document::ParseLkJSON(std::u16string_view text) {
  return Document(ParseTape<LkJSONSyntax>(text.data(), text.size()));
}

Document Document::ParseUtf8(std::string_view text) {
  return Document(ParseTape<LenientSyntax>(Bytes(text), text.size()));
}

Document Document::ParseLkJSONUtf8(std::string_view text) {
  return Document(ParseTape<LkJSONSyntax>(Bytes(text), text.size()));
}

}  // namespace nvk::json
