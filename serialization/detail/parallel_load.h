#pragma once
// Not part of the library interface: the pieces of the reader's parallel
// load of a top-level dataset's records that do not depend on its walk
// (reader.cpp): how many threads, where the text is cut, and where near a
// cut a record may start.

#include <nvk/serialization/detail/reader.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace nvk::serialization::detail {

// The threads that load `units` code units of records: one below the least
// length, else as asked (or one per core), at most LoadThreads::kMaxThreads
// and never more than units.
inline unsigned LoadThreadCount(const LoadThreads& threads, size_t units) {
  if (units < threads.min_units || units < 2) return 1;
  unsigned n = threads.threads != 0 ? threads.threads : std::thread::hardware_concurrency();
  n = std::min(n, LoadThreads::kMaxThreads);
  if (units < n) n = static_cast<unsigned>(units);
  return std::max(n, 1u);
}

// Where the i-th of n ranges of [from, to) starts: cut i of n.
template <class C>
const C* CutOf(const C* from, const C* to, unsigned i, unsigned n) {
  return from + static_cast<size_t>(to - from) / n * i + static_cast<size_t>(to - from) % n * i / n;
}

// The first bracket in [from, until) that may open an element after another
// one of an array of records: the last code units other than blanks (any unit
// up to a space) before it are "]" and "," and the first after it is "{" or
// "]". It may as well stand inside a string, or in an array of another
// depth: the caller checks. Null when there is none; [base, end) is the text.
template <class C>
const C* NextRecordCandidate(const C* from, const C* until, const C* base, const C* end) {
  const auto blank = [](C c) { return c <= C{' '}; };
  for (const C* q = std::find(from, until, C{'['}); q != until;
       q = std::find(q + 1, until, C{'['})) {
    const C* before = q;
    while (before > base && blank(before[-1])) --before;
    if (before == base || before[-1] != C{','}) continue;
    --before;
    while (before > base && blank(before[-1])) --before;
    if (before == base || before[-1] != C{']'}) continue;
    const C* after = q + 1;
    while (after < end && blank(*after)) ++after;
    if (after < end && (*after == C{'{'} || *after == C{']'})) return q;
  }
  return nullptr;
}

}  // namespace nvk::serialization::detail
