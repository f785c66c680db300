#pragma once
// Not part of the library interface: the reader of the data-source list
// document, shared by every serializer unit; each unit binds a text form
// (which fixes the parser and its rules for keys and values) and the dataset
// class it builds.

#include <nvk/db/dataset.h>
#include <nvk/json/text.h>
#include <nvk/rtl/component.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

namespace nvk::serialization::detail {

// How the reader makes, names, links and opens the datasets of one class.
class DataSetClass {
 public:
  // One new dataset: `data_set` is what the result's data source serves and
  // what the caller frees; freeing it frees `object` too (they are the same
  // object for the client dataset classes). The reader's operations go
  // through `object`.
  struct Built {
    nvk::db::TDataSet* data_set;
    nvk::rtl::TComponent* object;
  };

  virtual ~DataSetClass() = default;
  // A new dataset with no owner. The reader owns it until it returns.
  virtual Built New() const = 0;
  virtual void SetName(const Built& b, const nvk::rtl::String& name) const = 0;
  // The master link, in this order: master source, index field names,
  // master fields.
  virtual void SetMaster(const Built& b, nvk::db::TDataSource* master,
                         const nvk::rtl::String& index_field_names,
                         const nvk::rtl::String& master_fields) const = 0;
  // Opens the dataset with the fields attached to `data_set`.
  virtual void CreateDataSet(const Built& b) const = 0;
};

// How ReadDataSourceList goes about a text. Only tests and fuzzers choose
// another way than the default; every way gives the same result or error.
enum class ReadPath : uint8_t {
  // Streamed where the text allows (below), the tree otherwise.
  Fast,
  // The whole text parsed into a tree first, then walked.
  Tree,
  // Streamed only: raises NotStreamed, or the error met on the way, where
  // Fast would fall back to the tree.
  StreamOnly,
  // StreamOnly, and every field entry that the walk loads by itself (those
  // of the records after a top-level dataset's first) read straight off the
  // text: raises NotStreamed where such an entry is not of the plain shape
  // that read takes (Fast parses it instead).
  DirectOnly,
};

// How the streamed reader loads the records of a large top-level dataset:
// the text after its first record is cut into ranges, one per thread, and
// each range is loaded into datasets of its own (built from the first record
// as the dataset's own were), which then join the dataset's in range order
// (TDataSet::TakeRecords). A range is taken only when it starts exactly
// where the walk of the range before it ended; a range that does not, or
// whose load failed in any way, is walked again on the calling thread from
// where the range before it ended. So every result and every error is the
// one-thread walk's.
struct LoadThreads {
  static constexpr unsigned kMaxThreads = 8;
  // Threads, the calling one included: 0 for one per core, at most
  // kMaxThreads; 1 for the one-thread walk.
  unsigned threads = 0;
  // The least length, in code units (bytes of UTF-8), of the text after a
  // dataset's first record that is loaded on several threads.
  size_t min_units = size_t{4} << 20;
  // When set, counts the ranges that joined from other threads and those
  // walked again on the calling thread (tests).
  struct Counts {
    size_t joined = 0;
    size_t walked_again = 0;
  };
  Counts* counts = nullptr;
};

// Raised by ReadPath::StreamOnly where the text holds what the streamed
// reader does not take.
class NotStreamed : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Reads the document into a new list (ownership of items off) of new data
// sources over new datasets of `cls`, as the serializer units document it,
// with the parser and rules of `form`:
//  - SuperObject: the lenient parser (nvk::json::Document::Parse, at most 31
//    levels of nesting); an absent key reads as empty text, or 0 for
//    "Size"; a value that is no string reads as its text
//    (nvk::json::Node::Text); the top-level value must be an array.
//  - LkJSON: the uLkJSON parser (nvk::json::Document::ParseLkJSON: a leading
//    U+00EF U+00BB U+00BF skipped, text after the value not examined); every
//    key read must be present; values convert by the framework's Variant
//    rules; a top-level number, string or literal gives an empty list, a
//    top-level object is an error.
// Never gives null; the caller owns the list, every data source and every
// dataset in it. On any error everything built is freed and nothing is
// returned: nvk::json::EJSONError for a text that does not parse (its offset) or
// lacks the document's structure (the path, e.g. $[0].Items[2][5]); the
// framework's errors (EDatabaseError, EComponentError, EVariantError) as
// raised.
//
// Memory: a document as the writer writes it (fields before details in each
// record, in either form, with or without whitespace between tokens) is
// streamed: the reader walks its outer structure over the text and parses
// one entry at a time into a reused tape, so that beside the text and the
// datasets it holds only the tree of each top-level dataset's first record.
// A field entry of the plain shape (an object whose keys hold no escape,
// whose "Name" and "Value" are strings and whose other members are strings
// or plain numbers) is not parsed at all: its name and value are found in
// the text and the value handed to the field as it stands (UTF-16 without
// escapes) or decoded as the parser decodes it (escapes, UTF-8); any other
// entry is parsed.
// Any other text, and any text that fails, is read again from the start
// with the whole tree, which gives the error: so errors cost two passes.
// A large dataset's records are loaded on several threads (LoadThreads):
// each thread holds the tree of one record at a time and its share of the
// records, which join the result without a copy.
//
// Threads: see LoadThreads; the tree read takes one thread.
nvk::rtl::TObjectList* ReadDataSourceList(std::u16string_view text, nvk::json::TextForm form,
                                          const DataSetClass& cls, ReadPath path = ReadPath::Fast,
                                          LoadThreads threads = {});

// The same from UTF-8 text, parsed without a UTF-16 copy
// (nvk::json::Document::ParseUtf8, ParseLkJSONUtf8): offsets count bytes.
nvk::rtl::TObjectList* ReadDataSourceListUtf8(std::string_view text, nvk::json::TextForm form,
                                              const DataSetClass& cls,
                                              ReadPath path = ReadPath::Fast,
                                              LoadThreads threads = {});

}  // namespace nvk::serialization::detail
