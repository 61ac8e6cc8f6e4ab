#include "foundation/interfaced.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dunel;

namespace {

class IThing {
public:
    virtual ~IThing() = default;
    virtual int Value() const = 0;
};

class TThing : public IThing, public TInterfacedObject {
public:
    TThing() {
        // Under construction nothing owns the object yet.
        try {
            (void)SelfAs<IThing>();
        } catch (const std::bad_weak_ptr&) {
            fRefusedInConstructor = true;
        }
    }
    int Value() const override { return 42; }
    std::shared_ptr<IThing> Self() { return SelfAs<IThing>(); }
    std::weak_ptr<IThing> WeakSelf() { return WeakSelfAs<IThing>(); }
    bool fRefusedInConstructor = false;
};

} // namespace

// A counted reference to an object that nothing owns would dangle: it is
// refused loudly, as shared_from_this refuses it.
TEST(Interfaced, SelfReferencesNeedAnOwner) {
    auto owned = std::make_shared<TThing>();
    EXPECT_TRUE(owned->fRefusedInConstructor);
    const std::shared_ptr<IThing> self = owned->Self();
    EXPECT_EQ(self.get(), static_cast<IThing*>(owned.get()));
    EXPECT_EQ(owned.use_count(), 2);
    EXPECT_EQ(owned->WeakSelf().lock(), self);

    TThing onStack;
    EXPECT_THROW(onStack.Self(), std::bad_weak_ptr);
    EXPECT_THROW(onStack.WeakSelf(), std::bad_weak_ptr);
}
