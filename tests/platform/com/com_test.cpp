/*
 * Tests the COM layer: apartment state counted per thread, the turning of failure codes into
 * EOleSysError, creation of objects from registered classes, and the text form of GUIDs. The tests
 * share the main thread, so each must balance its successful initializations, and the fixture
 * checks this afterwards. ExpectOleError runs a call and compares the code and message it raises.
 * Thing is a small reference-counted object whose live instances are counted, which shows when the
 * last pointer lets go.
 */
#include <gtest/gtest.h>
#include <nvk/com/com.h>

#include <thread>

namespace nvk::com {
namespace {

// Every test leaves the thread outside COM, as it found it.
class Com : public ::testing::Test {
 protected:
  void TearDown() override {
    // CO_E_NOTINITIALIZED means the count is back at zero. An initialization left over would
    // change the results of the next test on this thread.
    APTTYPE type;
    EXPECT_EQ(CoGetApartmentType(type), CO_E_NOTINITIALIZED);
  }
};

TEST_F(Com, ApartmentStateIsCountedPerThread) {
  APTTYPE type;
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE is a success too: the apartment already existed, but the call still counts and needs
  // its own CoUninitialize.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  ASSERT_EQ(CoGetApartmentType(type), S_OK);
  EXPECT_EQ(type, APTTYPE_STA);

  // Another thread has a state of its own.
  std::thread([] {
    APTTYPE t;
    EXPECT_EQ(CoGetApartmentType(t), CO_E_NOTINITIALIZED);
    // S_OK rather than RPC_E_CHANGED_MODE, although the main thread is in a single-threaded
    // apartment at this moment.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoGetApartmentType(t), S_OK);
    EXPECT_EQ(t, APTTYPE_MTA);
    CoUninitialize();
  }).join();

  // Three successful calls, three balancing ones; the changed mode call
  // counted for nothing.
  CoUninitialize();
  CoUninitialize();
  // Two of the three counted calls are undone, so the apartment must still exist.
  EXPECT_EQ(CoGetApartmentType(type), S_OK);
  CoUninitialize();
  EXPECT_EQ(CoGetApartmentType(type), CO_E_NOTINITIALIZED);
  CoUninitialize();  // one too many does nothing

  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  ASSERT_EQ(CoGetApartmentType(type), S_OK);
  EXPECT_EQ(type, APTTYPE_MTA);
  CoUninitialize();

  int reserved = 0;
  EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x4), E_INVALIDARG);
}

// Takes a plain function pointer, so only lambdas without captures fit. An exception of another
// type is not caught here and fails the test.
void ExpectOleError(void (*call)(), HRESULT code, std::u16string_view message) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const nvk::rtl::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.Message(), message);
  }
}

TEST_F(Com, CheckAutoResultRaisesFailuresWithTheirCode) {
  CheckAutoResult(S_OK);
  CheckAutoResult(S_FALSE);
  ExpectOleError([] { CheckAutoResult(E_INVALIDARG); }, E_INVALIDARG,
                 u"The parameter is incorrect");
  ExpectOleError([] { CheckAutoResult(MakeResult(0x80041234)); }, MakeResult(0x80041234),
                 u"OLE error 80041234");
  // Uses a code other than the one above, so the fallback text expected for 80041234 still holds
  // if the tests are repeated in one process.
  RegisterErrorMessage(MakeResult(0x80041235), u"Own failure");
  ExpectOleError([] { CheckAutoResult(MakeResult(0x80041235)); }, MakeResult(0x80041235),
                 u"Own failure");
}

// A registered test class with one interface of its own.
constexpr CLSID kClass = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kIID = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
int alive = 0;

class IThing : public IUnknown {
 public:
  virtual int Answer() = 0;

 protected:
  // Protected and not virtual: nobody can delete through an IThing pointer, so the object ends
  // through Release.
  ~IThing() = default;
};

class Thing final : public IThing, public RefCounted {
 public:
  Thing() { ++alive; }
  ~Thing() override { --alive; }
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == kIID) {
      // The caller receives a reference of its own, so the count goes up before the pointer is
      // handed out.
      AddRef();
      *out = static_cast<IThing*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  int Answer() override { return 42; }
};

TEST_F(Com, CreateComObjectFindsRegisteredClassesOnInitializedThreads) {
  RegisterComClass(kClass, [](IUnknown** out) -> HRESULT {
    *out = static_cast<IThing*>(new Thing);
    return S_OK;
  });
  ExpectOleError([] { CreateComObject(kClass); }, CO_E_NOTINITIALIZED,
                 u"CoInitialize has not been called");

  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  {
    // The pointers live in an inner block so that they are released before the count of live
    // objects is checked and COM is closed.
    ComPtr<IUnknown> obj = CreateComObject(kClass);
    ASSERT_TRUE(obj);
    ComPtr<IThing> thing = obj.As<IThing>(kIID);
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->Answer(), 42);
    EXPECT_FALSE(obj.As<IThing>(CLSID{}));  // no such interface
    ComPtr<IThing> copy = thing;
    obj.Reset();
    thing.Reset();
    EXPECT_EQ(alive, 1);  // the copy still holds it
  }
  EXPECT_EQ(alive, 0);

  ExpectOleError(
      [] {
        CreateComObject(CLSID{9, 9, 9, {}});
      },
      REGDB_E_CLASSNOTREG, u"Class not registered");
  // Registering the same class again replaces its factory; the failure code of the new one reaches
  // the caller as the error.
  RegisterComClass(kClass, [](IUnknown** out) -> HRESULT {
    *out = nullptr;
    return E_OUTOFMEMORY;
  });
  ExpectOleError([] { CreateComObject(kClass); }, E_OUTOFMEMORY,
                 u"Not enough memory resources are available to complete this operation");
  CoUninitialize();
}

TEST_F(Com, GuidsPrintInRegistryForm) {
  EXPECT_EQ(
      GUIDToString({0x2087C2F4, 0x2CEF, 0x4953, {0xA8, 0xAB, 0x66, 0x77, 0x9B, 0x67, 0x04, 0x95}}),
      u"{2087C2F4-2CEF-4953-A8AB-66779B670495}");
  EXPECT_EQ(GUIDToString(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
}

}  // namespace
}  // namespace nvk::com
