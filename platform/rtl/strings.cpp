/*
 * Keeps lists of lines and turns them into one text and back. TStrings builds searching, joining
 * and splitting on its virtual methods alone, so they work over any storage; TStringList supplies
 * a vector and checks each index before using it. LoadFromFile chains the port's file reader,
 * FromUtf8 and SetText.
 */
#include <nvk/rtl/port.h>
#include <nvk/rtl/strings.h>

#include <cstdio>
#include <memory>

namespace nvk::rtl {

TStrings::~TStrings() = default;

int TStrings::IndexOf(std::u16string_view S) const {
  for (int i = 0; i < Count(); ++i)
    if (Strings(i) == S) return i;
  return -1;
}

String TStrings::Text() const {
  String out;
  for (int i = 0; i < Count(); ++i) {
    out += Strings(i);
    out += sLineBreak;
  }
  return out;
}

void TStrings::SetText(std::u16string_view Value) {
  // The list is emptied before Value is read, so Value must not view one of its own strings.
  Clear();
  size_t start = 0, i = 0;
  while (i < Value.size()) {
    char16_t c = Value[i];
    if (c == u'\r' || c == u'\n') {
      Add(String(Value.substr(start, i - start)));
      if (c == u'\r' && i + 1 < Value.size() && Value[i + 1] == u'\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  // Only text after the last break is added here, so "a\nb" and "a\nb\n" both give two lines.
  if (start < Value.size()) Add(String(Value.substr(start)));
}

TStringList::~TStringList() = default;

void TStringList::CheckIndex(int Index, int Limit) const {
  if (Index < 0 || Index >= Limit)
    throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
}

const String& TStringList::Strings(int Index) const {
  CheckIndex(Index, Count());
  return FList[static_cast<size_t>(Index)];
}

void TStringList::SetStrings(int Index, const String& S) {
  CheckIndex(Index, Count());
  FList[static_cast<size_t>(Index)] = S;
}

int TStringList::Add(const String& S) {
  FList.push_back(S);
  return Count() - 1;
}

void TStringList::Insert(int Index, const String& S) {
  // The limit is one higher than elsewhere, so that Index == Count() appends.
  CheckIndex(Index, Count() + 1);
  FList.insert(FList.begin() + Index, S);
}

void TStringList::Delete(int Index) {
  CheckIndex(Index, Count());
  FList.erase(FList.begin() + Index);
}

void TStringList::LoadFromFile(const String& FileName) {
  std::string bytes;
  port::FileIdentity id;
  uint32_t mode = 0;
  switch (port::ReadRegularFile(FileName, bytes, id, mode)) {
    case port::ReadStatus::Missing:
      throw EInOutError(u"Cannot open file \"" + FileName + u"\"");
    case port::ReadStatus::Failed:
      throw EInOutError(u"Cannot read file \"" + FileName + u"\"");
    case port::ReadStatus::Ok:
      break;
  }
  std::string_view text(bytes);
  // Left in, the mark would decode to U+FEFF at the front of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  SetText(FromUtf8(text));
}

}  // namespace nvk::rtl
