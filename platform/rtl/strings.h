#pragma once
// TStrings and TStringList: lists of text lines.

#include <nvk/rtl/object.h>

#include <vector>

namespace nvk::rtl {

// A list of strings. Text joins them, each followed by sLineBreak; SetText
// splits at CR, LF or CR LF.
class TStrings : public TObject {
 public:
  ~TStrings() override;

  virtual int Count() const = 0;
  // The i-th string; raises EListError out of range.
  virtual const String& Strings(int Index) const = 0;
  virtual void SetStrings(int Index, const String& S) = 0;
  virtual int Add(const String& S) = 0;
  virtual void Insert(int Index, const String& S) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;

  // The index of the first string equal to S, or -1.
  int IndexOf(std::u16string_view S) const;
  String Text() const;
  void SetText(std::u16string_view Value);
};

class TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FList.size()); }
  const String& Strings(int Index) const override;
  void SetStrings(int Index, const String& S) override;
  int Add(const String& S) override;
  void Insert(int Index, const String& S) override;
  void Delete(int Index) override;
  void Clear() override { FList.clear(); }

  // Replaces the lines with those of a UTF-8 text file (a leading byte order
  // mark is dropped). Raises EInOutError when the file cannot be read.
  void LoadFromFile(const String& FileName);

 private:
  void CheckIndex(int Index, int Limit) const;
  std::vector<String> FList;
};

}  // namespace nvk::rtl
