#pragma once
// TList and TObjectList: ordered lists of object pointers.

#include <nvk/rtl/object.h>

#include <vector>

namespace nvk::rtl {

// A list of object pointers in order of insertion. It never frees what it
// holds. Indexes outside the list raise EListError "List index out of
// bounds (N)".
class TList : public TObject {
 public:
  TList() = default;
  ~TList() override;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TObject* Items(int Index) const;
  void SetItems(int Index, TObject* Item);

  // Appends and gives the new item's index.
  int Add(TObject* Item);
  void Insert(int Index, TObject* Item);
  // Takes the item at Index out of the list (an owning list frees it).
  void Delete(int Index);
  // Takes the first occurrence of Item out and gives its former index, or -1.
  int Remove(TObject* Item);
  // Takes Item out without freeing it, even in an owning list; gives Item or null.
  TObject* Extract(TObject* Item);
  int IndexOf(const TObject* Item) const;
  // Empties the list (an owning list frees its items).
  void Clear();

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 protected:
  enum class TListNotification { lnAdded, lnExtracted, lnDeleted };
  // Told of every item that enters or leaves the list.
  virtual void Notify(TObject* Item, TListNotification Action);

 private:
  void CheckIndex(int Index, int Limit) const;
  std::vector<TObject*> FItems;
};

// A TList that, with OwnsObjects on, frees the items it deletes, clears or
// holds when it is destroyed.
class TObjectList : public TList {
 public:
  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  ~TObjectList() override;

  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) noexcept { FOwnsObjects = Value; }

 protected:
  void Notify(TObject* Item, TListNotification Action) override;

 private:
  bool FOwnsObjects;
};

}  // namespace nvk::rtl
