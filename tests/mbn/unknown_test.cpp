/*
 * Checks the reference counting and interface lookup of CUnknown and the two forms of GUID
 * comparison. The CUnknown tests use a subclass whose destructor increments an int owned by the
 * test, so a deletion can still be seen once the object is gone; that int has to outlive the
 * object. A new object holds one reference, and each of these tests gives it up with a last
 * Release before checking the int.
 */
#include "mbn/guid_equal.h"
#include "mbn/mbn_api.h"
#include "mbn/unknown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts destructions so a test sees exactly when the last Release deletes.
class Counted : public CUnknown {
  public:
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    // Reads the count through the value Release returns. The caller must hold a reference, or this
    // Release would itself delete the object.
    ULONG Count() {
        AddRef();
        return Release();
    }

  protected:
    ~Counted() override { ++*destroyed_; }

  private:
    int* destroyed_;
};

TEST(CUnknown, StartsWithOneReferenceAndLastReleaseDeletes) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(CUnknown, QueryInterfaceAnswersForIUnknownOnly) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);

    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(object->Count(), 1u);

    // Starts as a non-null value, so a lookup that leaves the pointer untouched is noticed.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(object));
    EXPECT_EQ(object->Count(), 2u);
    static_cast<IUnknown*>(out)->Release();

    for (const IID* other : {&IID_IMbnRadioEvents, &IID_IMbnDeviceServicesEvents, &IID_IClassFactory}) {
        out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(object->QueryInterface(*other, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(object->Count(), 1u);
    }
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(CUnknown, CountSurvivesConcurrentAddRefAndRelease) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread drops only references it added, so the count stays at 1 or more; a lost
        // update in the 40,000 pairs would delete the object early or leave a count other than 1.
        threads.emplace_back([object] {
            for (int i = 0; i < 10000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(object->Count(), 1u);
    EXPECT_EQ(destroyed, 0);
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(GuidEquality, ComparesAllSixteenBytesInBothForms) {
    GUID a = IID_IMbnRadio;
    EXPECT_EQ(GuidEqual(a, IID_IMbnRadio), 1);
    EXPECT_TRUE(GuidIsEqual(a, IID_IMbnRadio));
    // A difference in the last byte only.
    a.Data4[7] ^= 1;
    EXPECT_EQ(GuidEqual(a, IID_IMbnRadio), 0);
    EXPECT_FALSE(GuidIsEqual(a, IID_IMbnRadio));
    // IMbnInterfaceManager and IMbnInterface differ in Data2 alone.
    EXPECT_EQ(GuidEqual(IID_IMbnInterfaceManager, IID_IMbnInterface), 0);
}

} // namespace
