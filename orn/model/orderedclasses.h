#pragma once
// The shape shared by the program-wide class registries of sensors and
// parameters: class references (anything with a ClassName) listed in one
// fixed order of class names, whatever order the libraries register them
// in, so what a selection shows and which kind a lookup finds first do not
// depend on start-up order. Kinds not in the order come after the known
// ones, in the order they were registered.
//
// Threads: any thread; registration happens at start-up, lookups later.

#include <QString>

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

namespace dunel {

template <typename TClass>
class TOrderedClasses {
public:
    explicit TOrderedClasses(std::span<const char* const> aOrder) : fOrder(aOrder) {}

    // The first kind of exactly that class name (letter case counts), or null.
    const TClass* FindClass(const QString& aClassName) const {
        std::lock_guard g(fLock);
        for (const TClass* item : fItems)
            if (item->ClassName == aClassName) return item;
        return nullptr;
    }
    // The registered kinds in their fixed order.
    std::vector<const TClass*> Items() const {
        std::lock_guard g(fLock);
        return fItems;
    }
    // Puts the kind at its place in the fixed order; a kind registered
    // already stays where it is.
    void Register(const TClass& aClass) {
        std::lock_guard g(fLock);
        if (std::find(fItems.begin(), fItems.end(), &aClass) != fItems.end()) return;
        const size_t order = OrderOf(aClass.ClassName);
        const auto at =
            std::find_if(fItems.begin(), fItems.end(), [&](const TClass* aItem) { return OrderOf(aItem->ClassName) > order; });
        fItems.insert(at, &aClass);
    }
    void Unregister(const TClass& aClass) {
        std::lock_guard g(fLock);
        std::erase(fItems, &aClass);
    }

private:
    size_t OrderOf(const QString& aClassName) const {
        for (size_t i = 0; i < fOrder.size(); ++i)
            if (aClassName == QLatin1StringView(fOrder[i])) return i;
        return fOrder.size();
    }

    const std::span<const char* const> fOrder;
    mutable std::mutex fLock;
    std::vector<const TClass*> fItems;
};

} // namespace dunel
