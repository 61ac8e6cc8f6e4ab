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

    // A counted reference to this object as I. Outside shared ownership
    // (an object on the stack or under construction) it is a reference
    // that does not own, so it must not outlive the object.
    template <typename I>
    std::shared_ptr<I> SelfAs() {
        std::shared_ptr<TInterfacedObject> self = weak_from_this().lock();
        I* as = dynamic_cast<I*>(this);
        if (!self) return std::shared_ptr<I>(std::shared_ptr<I>(), as);
        return std::shared_ptr<I>(self, as);
    }
    template <typename I>
    std::shared_ptr<const I> SelfAs() const {
        std::shared_ptr<const TInterfacedObject> self = weak_from_this().lock();
        const I* as = dynamic_cast<const I*>(this);
        if (!self) return std::shared_ptr<const I>(std::shared_ptr<const I>(), as);
        return std::shared_ptr<const I>(self, as);
    }
    template <typename I>
    std::weak_ptr<I> WeakSelfAs() {
        return SelfAs<I>();
    }
};

} // namespace dunel
