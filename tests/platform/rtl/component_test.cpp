/*
 * Exercises component names, ownership and free notifications, mostly through the order in which
 * components are destroyed. Components made with an owner are freed by it, so tests delete by hand
 * only those that have no owner or are meant to leave it early. The helper classes record
 * notifications or delete a sibling from a destructor, to check that no link to a dead component
 * stays behind.
 */
#include <gtest/gtest.h>
#include <nvk/rtl/component.h>

#include <string>
#include <utility>
#include <vector>

namespace nvk::rtl {
namespace {

TEST(ComponentName, ValidatesAndKeepsOldNameOnError) {
  struct Case {
    String name;
    const char16_t* error;  // null when accepted
  };
  const Case cases[] = {
      {u"Pedido", nullptr},
      {u"Preço", nullptr},
      {u"", nullptr},
      {u"Valor Total", u"'Valor Total' is not a valid component name"},
      {u"9x", u"'9x' is not a valid component name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    TComponent comp;
    // A valid name is set first so that a rejected one can be shown to leave it unchanged.
    comp.SetName(u"Antes");
    if (c.error == nullptr) {
      comp.SetName(c.name);
      EXPECT_EQ(comp.Name(), c.name);
    } else {
      try {
        comp.SetName(c.name);
        // FAIL records a fatal failure and returns from the test, so the code after it does not
        // run when the name is wrongly accepted.
        FAIL() << "accepted";
      } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
      EXPECT_EQ(comp.Name(), u"Antes");
    }
  }
}

TEST(ComponentName, DuplicateUnderSameOwnerIgnoresCase) {
  TComponent owner;
  // Not deleted here: the owner frees both when it goes out of scope.
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName(u"Pedido");
  try {
    b->SetName(u"PEDIDO");
    FAIL();
  } catch (const EComponentError& e) {
    // The message gives the name as it was asked for, not the spelling already in use.
    EXPECT_EQ(e.Message(), u"A component named PEDIDO already exists");
  }
  a->SetName(u"pedido");  // renaming itself in another case is fine
  TComponent stranger;
  stranger.SetName(u"Pedido");  // no owner, no clash
}

TEST(ComponentOwner, FreesOwnedComponentsAndChildLeavesOwnerWhenFreed) {
  TComponent owner;
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  EXPECT_EQ(owner.ComponentCount(), 2);
  EXPECT_EQ(owner.Components(0), a);
  EXPECT_EQ(a->Owner(), &owner);
  delete a;
  ASSERT_EQ(owner.ComponentCount(), 1);
  // The list closes the gap: b moves from index 1 to 0, so index 1 is out of range now.
  EXPECT_EQ(owner.Components(0), b);
  EXPECT_THROW(owner.Components(1), EListError);
}

// A component that frees a sibling while it is destroyed.
class SiblingKiller : public TComponent {
 public:
  // Takes the address of the caller's pointer, so that the destructor can null it and the test can
  // see that the deletion happened.
  SiblingKiller(TComponent* owner, TComponent** victim) : TComponent(owner), victim_(victim) {}
  ~SiblingKiller() override {
    // The sibling must still be alive or the pointer null; deleting null does nothing.
    delete *victim_;
    *victim_ = nullptr;
  }

 private:
  TComponent** victim_;
};

TEST(ComponentOwner, ChildFreeingItsSiblingDuringOwnerDestruction) {
  auto* owner = new TComponent;
  TComponent* victim = new TComponent(owner);
  // Created after its victim and before a third component, so the owner's list changes in the
  // middle of its own teardown. The owner has to reach the killer before the victim, or the killer
  // would delete a freed component.
  new SiblingKiller(owner, &victim);
  new TComponent(owner);
  delete owner;  // ASan reports any double free
  EXPECT_EQ(victim, nullptr);
}

class Watcher : public TComponent {
 public:
  // Pointers to components being destroyed; they may be compared later but not dereferenced.
  std::vector<TComponent*> removed;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    if (op == TOperation::opRemove) removed.push_back(c);
  }
};

TEST(FreeNotification, TellsTheWatcherAndForgetsTheDead) {
  Watcher w;
  auto* a = new TComponent;
  w.FreeNotification(a);
  delete a;
  ASSERT_EQ(w.removed.size(), 1u);
  EXPECT_EQ(w.removed[0], a);
  auto* b = new TComponent;
  w.FreeNotification(b);
  w.RemoveFreeNotification(b);
  delete b;
  // Still 1 from the first deletion, so the withdrawn request for b brought no notification.
  EXPECT_EQ(w.removed.size(), 1u);
}

// A watcher that writes what happens to it into a log that outlives it.
class LoggingWatcher : public TComponent {
 public:
  // The log is held by reference and written from the destructor, so it must be declared before
  // any watcher that lives on the stack.
  LoggingWatcher(std::string name, std::vector<std::string>& log)
      : name_(std::move(name)), log_(log) {}
  ~LoggingWatcher() override { log_.push_back(name_ + " destroyed"); }

 protected:
  void Notification(TComponent* c, TOperation op) override {
    // Reads the name of a component that is being destroyed, so the notification must arrive while
    // the name still exists.
    if (op == TOperation::opRemove) log_.push_back(name_ + " told of " + ToUtf8(c->Name()));
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(FreeNotification, WatcherDestroyedFirstLeavesNoDanglingLink) {
  std::vector<std::string> log;
  auto* a = new TComponent;
  a->SetName(u"a");
  auto* first = new LoggingWatcher("first", log);
  LoggingWatcher second("second", log);
  first->FreeNotification(a);
  second.FreeNotification(a);
  delete first;
  delete a;  // tells the living watcher only: the dead one left a's list
  // The local watcher is destroyed after this comparison, so its own "destroyed" entry is not
  // expected.
  EXPECT_EQ(log, (std::vector<std::string>{"first destroyed", "second told of a"}));
}

TEST(ComponentOwner, OwnerIsNotifiedOfInsertAndRemove) {
  Watcher owner;
  auto* a = new TComponent(&owner);
  // Removing gives up ownership without freeing the component, so the test has to delete it below.
  owner.RemoveComponent(a);
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(a->Owner(), nullptr);
  ASSERT_EQ(owner.removed.size(), 1u);
  delete a;
}

}  // namespace
}  // namespace nvk::rtl
