#pragma once
// The base of every object that hands out counted references to itself.
// Interfaces are pure abstract classes; an implementing class derives from
// its interfaces and from TInterfacedObject once, is made with
// std::make_shared and obtains references to itself with SelfAs<I>().

#include <memory>

namespace dunel {

class TInterfacedObject : public std::enable_shared_from_this<TInterfacedObject> {
public:
    virtual ~TInterfacedObject() = default;

protected:
    TInterfacedObject() = default;
    TInterfacedObject(const TInterfacedObject&) : std::enable_shared_from_this<TInterfacedObject>() {}
    TInterfacedObject& operator=(const TInterfacedObject&) { return *this; }

    // A counted reference to this object as I. The object must be owned by
    // a counted reference already: otherwise (on the stack, or still in its
    // constructor) std::bad_weak_ptr is raised, as shared_from_this does,
    // rather than handing out a reference that could outlive the object.
    template <typename I>
    std::shared_ptr<I> SelfAs() {
        return std::shared_ptr<I>(shared_from_this(), dynamic_cast<I*>(this));
    }
    template <typename I>
    std::shared_ptr<const I> SelfAs() const {
        return std::shared_ptr<const I>(shared_from_this(), dynamic_cast<const I*>(this));
    }
    template <typename I>
    std::weak_ptr<I> WeakSelfAs() {
        return SelfAs<I>();
    }
};

} // namespace dunel
