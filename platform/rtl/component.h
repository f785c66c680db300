#pragma once
// TComponent: named objects in an owner tree, with free notification.

#include <nvk/rtl/object.h>

#include <vector>

namespace nvk::rtl {

enum class TOperation { opInsert, opRemove };

// A component may have an owner, which frees it when the owner itself is
// destroyed; a component destroyed directly leaves its owner's list first.
// Components that asked for free notification of each other learn of each
// other's destruction through Notification(other, opRemove).
class TComponent : public TObject {
 public:
  // Enters the new component into the list of AOwner (which may be null).
  explicit TComponent(TComponent* AOwner = nullptr);
  // Notifies, frees every owned component (the loop survives a component
  // freeing a sibling), then leaves the owner's list.
  ~TComponent() override;

  // The component name: empty, or an identifier (IsValidIdent), unique
  // without regard to letter case among the owner's components.
  // REQUIRES nothing; raises EComponentError "'X' is not a valid component
  // name" or "A component named X already exists", and keeps the old name.
  const String& Name() const noexcept { return FName; }
  virtual void SetName(const String& NewName);

  TComponent* Owner() const noexcept { return FOwner; }
  int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
  // The i-th owned component, in order of insertion; raises EListError out of range.
  TComponent* Components(int Index) const;
  // The owned component with that name (letter case ignored), or null.
  TComponent* FindComponent(std::u16string_view AName) const;

  // Takes AComponent into this owner's list (it leaves its former owner's).
  void InsertComponent(TComponent* AComponent);
  // Takes AComponent out of this owner's list; it is not freed.
  void RemoveComponent(TComponent* AComponent);

  // Asks to be told (Notification(AComponent, opRemove)) when AComponent is
  // destroyed; AComponent is told likewise of this one. Null is ignored.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // True once destruction has begun.
  bool IsDestroying() const noexcept { return FDestroying; }

 protected:
  // Told of components inserted into or removed from this owner, and of the
  // destruction of components this one asked to be notified about.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

  // Starts destruction: marks the component and notifies the components that
  // asked for it. Derived classes whose state others may read call it first
  // in their destructor, so the notified see the component still whole.
  void Destroying();

 private:
  void ValidateRename(const String& NewName) const;
  void DestroyComponents();

  String FName;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  bool FDestroying = false;
};

}  // namespace nvk::rtl
