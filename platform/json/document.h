#pragma once
// Parsed JSON documents: two parsers (the lenient parser behind the
// SuperObject readers, and the parser of the uLkJSON syntax) that give the
// same read-only document, and Node, the handle through which it is walked.

#include <nvk/json/error.h>
#include <nvk/rtl/string.h>
#include <nvk/rtl/variant.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace nvk::json {

// The greatest number of arrays and objects that a value may stand inside.
// The lenient parser refuses a text where any value stands inside more
// (so 31 nested arrays around a number parse, 32 do not; 32 nested empty
// arrays parse, since the innermost stands inside 31).
inline constexpr int kLenientMaxDepth = 31;
// The same limit for the uLkJSON parser; it only keeps any input from
// exhausting memory or time, a real document never comes near it.
inline constexpr int kLkJSONMaxDepth = 512;

enum class NodeKind : uint8_t {
  Absent,  // no value: a missing member, an index beyond the end, a default Node
  Null,
  Boolean,
  Integer,  // a number without fraction or exponent that fits in 64 bits
  Double,   // any other number
  String,
  Array,
  Object,
};

namespace detail {
// Not part of the interface: the flat node array ("tape") of a document, in
// document order, in slots of 8 bytes. A container is followed by its whole
// subtree; an object's subtree is key, value, key, value... Strings without
// escapes of a UTF-16 text are views into it; decoded strings, and every
// string and number of a UTF-8 text, live in `arena`.
//
// Most values take one slot: a view, a literal, a key. A container takes
// two, and so does a scalar whose size does not fit 16 bits or whose place
// in the text does not follow from `off` (a value decoded into the arena):
// its second slot is a TapeExtra. A key in the arena may take one slot,
// since no one asks where a key stands.
struct TapeNode {
  NodeKind kind;
  uint8_t flags;  // kInArena, kWide; kTrue for booleans
  // Scalar of one slot: its code units (string) or the length of its text
  // (number, literal). Otherwise 0: the size is in the TapeExtra.
  uint16_t size;
  // String, number: offset of its code units in the source (or in arena).
  // Literal, object: offset of its first code unit in the source. Array:
  // position in `index` of its entry (source offset, then the tape index of
  // each element).
  uint32_t off;
};
// The second slot of a container or of a wide scalar.
struct TapeExtra {
  // Array: elements. Object: members. Scalar: as TapeNode::size.
  uint32_t size;
  // Array, object: tape index just past the subtree. String: source offset
  // of the opening quotation mark. Number: source offset of its text.
  uint32_t end;
};
static_assert(sizeof(TapeNode) == 8 && sizeof(TapeExtra) == 8);
inline constexpr uint8_t kInArena = 1;              // strings, numbers
inline constexpr uint8_t kWide = 2;                 // a scalar with a TapeExtra after it
inline constexpr uint8_t kTrue = 4;                 // booleans
inline constexpr uint32_t kNarrowMax = UINT16_MAX;  // the largest size of one slot

// The node array's memory (AllocateNodes in parse.cpp) and the arena's;
// freed with std::free.
struct FreeNodes {
  void operator()(TapeNode* p) const noexcept;
};
using NodeArray = std::unique_ptr<TapeNode[], FreeNodes>;
struct FreeUnits {
  void operator()(char16_t* p) const noexcept;
};
using UnitArray = std::unique_ptr<char16_t[], FreeUnits>;

struct Tape {
  std::u16string_view source;  // not owned; empty for a UTF-8 text
  NodeArray nodes;             // in slots
  size_t node_count = 0;       // slots written
  std::vector<uint32_t> index;
  // Decoded code units: arena_size of them, in room for arena_capacity
  // (never zero-filled: the parser writes them in place).
  UnitArray arena;
  size_t arena_size = 0;
  size_t arena_capacity = 0;

  const char16_t* Chars(const TapeNode& n) const noexcept {
    return ((n.flags & kInArena) ? arena.get() : source.data()) + n.off;
  }
  static bool IsContainer(const TapeNode& n) noexcept { return n.kind >= NodeKind::Array; }
  // The second slot of the node at i (a container, a wide scalar).
  TapeExtra Extra(uint32_t i) const noexcept {
    TapeExtra e;
    std::memcpy(&e, &nodes[i + 1], sizeof e);
    return e;
  }
  // Code units of a string, length of a number's or literal's text,
  // elements or members of a container.
  uint32_t Size(uint32_t i) const noexcept {
    const TapeNode& n = nodes[i];
    return (IsContainer(n) || (n.flags & kWide)) ? Extra(i).size : n.size;
  }
  // Tape index just past the value at i.
  uint32_t Next(uint32_t i) const noexcept {
    const TapeNode& n = nodes[i];
    if (IsContainer(n)) return Extra(i).end;
    return i + 1 + ((n.flags & kWide) ? 1 : 0);
  }
  // Tape index of a container's first child.
  static uint32_t First(uint32_t i) noexcept { return i + 2; }
};
}  // namespace detail

// A handle to one value of a Document, or to no value (Absent). Cheap to
// copy. Valid as long as the Document it came from lives (moving the
// Document keeps it valid) and, for views into the text, as long as the
// parsed text lives. Every accessor is safe on any kind: asking a value for
// what it is not gives Absent, 0 or empty text, never an error.
class Node {
 public:
  Node() = default;

  NodeKind Kind() const noexcept { return tape_ ? Raw().kind : NodeKind::Absent; }
  bool Exists() const noexcept { return tape_ != nullptr; }
  explicit operator bool() const noexcept { return Exists(); }
  bool IsNull() const noexcept { return Kind() == NodeKind::Null; }
  bool IsString() const noexcept { return Kind() == NodeKind::String; }
  bool IsNumber() const noexcept {
    return Kind() == NodeKind::Integer || Kind() == NodeKind::Double;
  }
  bool IsArray() const noexcept { return Kind() == NodeKind::Array; }
  bool IsObject() const noexcept { return Kind() == NodeKind::Object; }

  // Elements of an array, members of an object; 0 for every other kind.
  size_t Length() const noexcept {
    const NodeKind k = Kind();
    return k == NodeKind::Array || k == NodeKind::Object ? tape_->Size(index_) : 0;
  }
  // Element i of an array, in document order, in constant time; Absent when
  // i is at or beyond the end or this is no array.
  Node At(size_t i) const noexcept {
    if (Kind() != NodeKind::Array || i >= tape_->Size(index_)) return {};
    return Node(tape_, tape_->index[Raw().off + 1 + i]);
  }
  // The value of the member whose key equals `key` code unit by code unit
  // (letter case counts); Absent when there is none or this is no object.
  // When a key occurs twice, the last occurrence counts. Time linear in the
  // number of members.
  Node Member(std::u16string_view key) const noexcept;
  // Member(a) and Member(b), found in one pass over the members.
  std::pair<Node, Node> Members(std::u16string_view a, std::u16string_view b) const noexcept;
  // Key and value of member i in document order; empty / Absent when i is
  // at or beyond the end or this is no object. Time linear in i.
  std::u16string_view KeyAt(size_t i) const noexcept;
  Node ValueAt(size_t i) const noexcept;
  // Child i in document order: element i of an array, value of member i of
  // an object (At or ValueAt); Absent for every other kind.
  Node Child(size_t i) const noexcept { return Kind() == NodeKind::Array ? At(i) : ValueAt(i); }

  // The code units of a string value (escapes undone); empty for every
  // other kind. Points into the parsed text or into the Document.
  std::u16string_view StringView() const noexcept {
    return Kind() == NodeKind::String
               ? std::u16string_view(tape_->Chars(Raw()), tape_->Size(index_))
               : std::u16string_view();
  }
  // The value as text, by one rule for every kind:
  //  - a string: its code units, escapes undone;
  //  - a number: its text exactly as written ("10", "-0", "1.50", "2E3");
  //  - true, false: "true", "false";
  //  - null, Absent: empty text;
  //  - an array or object: its compact text in the SuperObject form.
  nvk::rtl::String Text() const;
  // Text() without a copy for strings, numbers and literals (a view into the
  // parsed text or the Document); empty for null, Absent, arrays, objects.
  std::u16string_view TextView() const noexcept;

  // The value as a 64-bit integer: an Integer as it is; a Double truncated
  // toward zero, saturated at the ends of the range (NaN gives 0); true 1,
  // false 0; a string holding a whole decimal number (nvk::rtl::TryStrToInt64)
  // that number; everything else 0.
  int64_t Integer() const noexcept;
  // The value as a double: numbers by value (nearest double), true 1,
  // false 0; everything else 0.
  double Double() const noexcept;
  // True only for the literal true.
  bool Boolean() const noexcept {
    return Kind() == NodeKind::Boolean && (Raw().flags & detail::kTrue);
  }

  // The value as a framework Variant: a string as String, an Integer as
  // Int64, a Double as Double, true/false as Boolean, null as Null, Absent
  // as Empty. Arrays and objects have no variant form and give Null (so a
  // conversion of it to text or a number raises EVariantError).
  nvk::rtl::Variant AsVariant() const;

  // Offset, in code units from the start of the parsed text (bytes for a
  // UTF-8 text), of the value's first code unit (a string's opening
  // quotation mark); 0 for Absent.
  size_t Offset() const noexcept;

 private:
  friend class Document;
  friend class ValueParser;
  Node(const detail::Tape* tape, uint32_t index) : tape_(tape), index_(index) {}
  const detail::TapeNode& Raw() const noexcept { return tape_->nodes[index_]; }
  // Whether the key node at k holds `key`; the first code unit first, as
  // the keys of one object mostly differ there.
  bool KeyIs(uint32_t k, std::u16string_view key) const noexcept {
    const uint32_t size = tape_->Size(k);
    if (size != key.size()) return false;
    const char16_t* chars = tape_->Chars(tape_->nodes[k]);
    return key.empty() || (chars[0] == key[0] && std::u16string_view(chars, size) == key);
  }

  const detail::Tape* tape_ = nullptr;
  uint32_t index_ = 0;
};

// A parsed text: read-only, walked through Root(). Owns its node array and
// its decoded strings; does NOT own or copy the text, which must outlive the
// Document and stay unchanged (strings without escapes are views into it).
// Movable; Nodes stay valid across a move.
class Document {
 public:
  // The lenient parser behind the SuperObject readers. Accepts strict JSON
  // (RFC 8259) and, beyond it, only this:
  //  - raw code units U+0000..U+001F inside strings, taken as they stand
  //    (so both text forms of this framework read alike);
  //  - any UTF-16 code unit inside strings, lone surrogates included, and
  //    \uXXXX escapes of lone surrogates, kept as single code units (a pair
  //    of \u escapes forms the pair: the text is UTF-16 either way).
  // Everything else is refused: single quotes, comments, trailing or missing
  // commas, unquoted keys, other escapes (\' included), leading zeros, "+",
  // upper-case literals, NaN, a text after the value other than whitespace
  // (space, tab, line feed, carriage return), an empty text. A value that
  // stands inside more than kLenientMaxDepth arrays and objects is refused.
  // Member order never matters. Raises EJSONError with the offset of the
  // fault (also for a text of 2^32 - 1 code units or more).
  static Document Parse(std::u16string_view text);

  // The parser of the uLkJSON syntax. Accepts:
  //  - at the very start, the three code units U+00EF U+00BB U+00BF (a UTF-8
  //    byte order mark decoded byte by byte), skipped;
  //  - any code unit up to U+0020 as whitespace between tokens;
  //  - true, false, null in lower case;
  //  - numbers: an optional "+" or "-", one or more digits (leading zeros
  //    allowed), an optional fraction ("." and one or more digits), an
  //    optional exponent ("e" or "E", optional sign, one or more digits);
  //  - strings in quotation marks with the escapes \" \\ \/ \' \b \f \n \r
  //    \t and \uXXXX; raw code units of any value, control characters
  //    included, taken as they stand;
  //  - arrays and objects whose commas between elements or members may be
  //    missing, with one trailing comma allowed ("[1 2,]"); keys are strings.
  // One value is parsed; the text after it is not examined. A value that
  // stands inside more than kLkJSONMaxDepth arrays and objects is refused.
  // Raises EJSONError with the offset of the fault.
  static Document ParseLkJSON(std::u16string_view text);

  // Parse and ParseLkJSON of UTF-8 text, without a UTF-16 copy of it: the
  // same document as parsing nvk::rtl::FromUtf8(text) gives (a byte that
  // starts no well-formed sequence reads as U+FFFD; lone surrogates in the
  // generalized three-byte form are kept). Its strings and numbers are
  // decoded into the Document, which keeps no reference to the text: the
  // text may go as soon as these return. Offsets, of a fault and of
  // Node::Offset, count bytes; Source() is empty. One difference of the
  // uLkJSON syntax: its byte order mark is, in UTF-8 text, the three bytes
  // EF BB BF (the UTF-8 form of U+FEFF), skipped at the very start.
  static Document ParseUtf8(std::string_view text);
  static Document ParseLkJSONUtf8(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The top-level value (never Absent for a parsed document).
  Node Root() const noexcept { return Node(tape_.get(), 0); }
  // The UTF-16 text that was parsed (empty after ParseUtf8, ParseLkJSONUtf8).
  std::u16string_view Source() const noexcept { return tape_->source; }

 private:
  explicit Document(std::unique_ptr<detail::Tape> tape);
  std::unique_ptr<detail::Tape> tape_;
};

// The two syntaxes: the lenient parser's (Document::Parse) and the uLkJSON
// parser's (Document::ParseLkJSON).
enum class Syntax : uint8_t { Lenient, LkJSON };

// Parses the values of one text one at a time, each into the same reused
// memory, so that a reader that walks the outer structure of a large text
// itself needs the tree of only the piece it stands on:
//
//   nvk::json::ValueParser values(text, nvk::json::Syntax::Lenient);
//   size_t next = values.ParseAt(at, 2);  // a value inside two containers
//   nvk::json::Node v = values.Root();
//
// A value parses as it would as part of the whole text: the same syntax, the
// same strings and numbers (UTF-8 text decoded as ParseUtf8 decodes it), and
// the nesting limit counted from the text's root. Offsets, of a fault and
// of Node::Offset, count from the start of the whole text. Does not own or
// copy the text, which must outlive the parser and stay unchanged.
class ValueParser {
 public:
  // Raise EJSONError for a text of 2^32 - 1 code units (bytes) or more.
  ValueParser(std::u16string_view text, Syntax syntax);
  ValueParser(std::string_view utf8, Syntax syntax);
  ValueParser(const ValueParser&) = delete;
  ValueParser& operator=(const ValueParser&) = delete;
  ~ValueParser();

  // Parses the one value that starts at `offset`, after the whitespace of
  // the syntax, as a value that stands inside `depth` arrays and objects:
  // one that would stand inside more than the syntax allows (counting its
  // own) is refused. Returns the offset just past the value; neither
  // whitespace nor anything else after it is looked at (no byte order mark
  // is skipped either). Raises EJSONError with the offset of a fault, as
  // Parse does. The value parsed before, and every Node of it, is gone.
  size_t ParseAt(size_t offset, int depth);
  // The value parsed last; Absent before the first ParseAt or after one that
  // raised.
  Node Root() const noexcept { return parsed_ ? Node(tape_.get(), 0) : Node(); }

  struct Impl;

 private:
  std::unique_ptr<detail::Tape> tape_;
  std::unique_ptr<Impl> impl_;
  bool parsed_ = false;
};

inline Node Node::Member(std::u16string_view key) const noexcept {
  if (Kind() != NodeKind::Object) return {};
  uint32_t i = detail::Tape::First(index_);
  const uint32_t stop = tape_->Extra(index_).end;
  uint32_t found = 0;
  while (i < stop) {
    const uint32_t v = tape_->Next(i);
    if (KeyIs(i, key)) found = v;
    i = tape_->Next(v);
  }
  return found ? Node(tape_, found) : Node();
}

inline std::pair<Node, Node> Node::Members(std::u16string_view a,
                                           std::u16string_view b) const noexcept {
  if (Kind() != NodeKind::Object) return {};
  uint32_t i = detail::Tape::First(index_);
  const uint32_t stop = tape_->Extra(index_).end;
  uint32_t found_a = 0, found_b = 0;
  while (i < stop) {
    const uint32_t v = tape_->Next(i);
    if (KeyIs(i, a)) found_a = v;
    if (KeyIs(i, b)) found_b = v;
    i = tape_->Next(v);
  }
  return {found_a ? Node(tape_, found_a) : Node(), found_b ? Node(tape_, found_b) : Node()};
}

}  // namespace nvk::json
