/*
 * Keeps object pointers in a vector and reports changes through the virtual Notify, which is where
 * an owning list frees its items. Removals take the pointer out of the vector first and notify
 * afterwards, so a destructor that looks at the list no longer finds its object in that slot. Null
 * entries are stored but not reported.
 */
#include <nvk/rtl/lists.h>

#include <algorithm>

namespace nvk::rtl {

TList::~TList() = default;

void TList::CheckIndex(int Index, int Limit) const {
  if (Index < 0 || Index >= Limit)
    throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
}

TObject* TList::Items(int Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<size_t>(Index)];
}

void TList::SetItems(int Index, TObject* Item) {
  CheckIndex(Index, Count());
  TObject* old = FItems[static_cast<size_t>(Index)];
  // Storing the same pointer again must stop here, or an owning list would free the object it
  // still holds.
  if (old == Item) return;
  FItems[static_cast<size_t>(Index)] = Item;
  if (old != nullptr) Notify(old, TListNotification::lnDeleted);
  if (Item != nullptr) Notify(Item, TListNotification::lnAdded);
}

int TList::Add(TObject* Item) {
  FItems.push_back(Item);
  if (Item != nullptr) Notify(Item, TListNotification::lnAdded);
  return Count() - 1;
}

void TList::Insert(int Index, TObject* Item) {
  // The limit is one past the count: with three items, index 3 is accepted and appends.
  CheckIndex(Index, Count() + 1);
  FItems.insert(FItems.begin() + Index, Item);
  if (Item != nullptr) Notify(Item, TListNotification::lnAdded);
}

void TList::Delete(int Index) {
  CheckIndex(Index, Count());
  TObject* item = FItems[static_cast<size_t>(Index)];
  FItems.erase(FItems.begin() + Index);
  if (item != nullptr) Notify(item, TListNotification::lnDeleted);
}

int TList::Remove(TObject* Item) {
  int i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

TObject* TList::Extract(TObject* Item) {
  int i = IndexOf(Item);
  if (i < 0) return nullptr;
  FItems.erase(FItems.begin() + i);
  if (Item != nullptr) Notify(Item, TListNotification::lnExtracted);
  return Item;
}

int TList::IndexOf(const TObject* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TList::Clear() {
  // Items are taken out one by one, so freeing one item may touch the list.
  while (!FItems.empty()) {
    TObject* item = FItems.back();
    FItems.pop_back();
    if (item != nullptr) Notify(item, TListNotification::lnDeleted);
  }
}

void TList::Notify(TObject*, TListNotification) {}

// Clearing has to happen here, because once ~TList runs, Notify resolves to the empty TList
// version and would free nothing.
TObjectList::~TObjectList() { Clear(); }

void TObjectList::Notify(TObject* Item, TListNotification Action) {
  if (FOwnsObjects && Action == TListNotification::lnDeleted) delete Item;
}

}  // namespace nvk::rtl
