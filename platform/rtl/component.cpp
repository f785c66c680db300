/*
 * Maintains the owner tree and the free-notification links, both as raw pointers held on both
 * sides. Every change updates the two sides together, so that a destroyed component leaves no
 * pointer to itself behind. Destruction first tells the linked components, then frees the owned
 * ones, and finally leaves the owner, whose Notification hears of it.
 */
#include <nvk/rtl/component.h>

#include <algorithm>

namespace nvk::rtl {

namespace {

bool EraseOne(std::vector<TComponent*>& v, TComponent* c) {
  auto it = std::find(v.begin(), v.end(), c);
  if (it == v.end()) return false;
  v.erase(it);
  return true;
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  DestroyComponents();
  // FOwner is already null when the owner is the one freeing this component, so only a component
  // destroyed directly calls back here.
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
  if (FDestroying) return;
  // Set before anyone is notified, so a second call, such as the one from the base destructor
  // after a derived class's, returns at once.
  FDestroying = true;
  // Each notified component may change the lists; take one at a time.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // The back link goes before the call, so the other component will not notify this one when it
    // is destroyed later.
    EraseOne(other->FFreeNotifies, this);
    other->Notification(this, TOperation::opRemove);
  }
}

void TComponent::DestroyComponents() {
  // A component being freed may free a sibling: always take the last one
  // still in the list, and take it out before freeing it.
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    FComponents.pop_back();
    // With no owner, the destructor of c does not call RemoveComponent on this component, whose
    // list has already dropped it.
    c->FOwner = nullptr;
    delete c;
  }
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount())
    throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
  return FComponents[static_cast<size_t>(Index)];
}

TComponent* TComponent::FindComponent(std::u16string_view AName) const {
  // Several components may be unnamed, so an empty name identifies none of them.
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, AName)) return c;
  return nullptr;
}

void TComponent::ValidateRename(const String& NewName) const {
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError(u"'" + NewName + u"' is not a valid component name");
  if (FOwner != nullptr && !NewName.empty()) {
    TComponent* same = FOwner->FindComponent(NewName);
    // Finding itself is no clash, which lets a component change only the letter case of its name,
    // as from "edit1" to "Edit1".
    if (same != nullptr && same != this)
      throw EComponentError(u"A component named " + NewName + u" already exists");
  }
}

void TComponent::SetName(const String& NewName) {
  if (NewName == FName) return;
  ValidateRename(NewName);
  FName = NewName;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner == this) return;
  // The name is checked before anything changes, so a clash leaves the component with its former
  // owner.
  if (!AComponent->FName.empty()) {
    TComponent* same = FindComponent(AComponent->FName);
    if (same != nullptr)
      throw EComponentError(u"A component named " + AComponent->FName + u" already exists");
  }
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return;
  EraseOne(FComponents, AComponent);
  AComponent->FOwner = nullptr;
  Notification(AComponent, TOperation::opRemove);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // Each side is checked for duplicates because EraseOne takes out a single entry; a second one
  // would outlive the component it points to.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  EraseOne(FFreeNotifies, AComponent);
  EraseOne(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace nvk::rtl
