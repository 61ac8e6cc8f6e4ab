#pragma once
// The shape of the two registries of rule kinds (conditions and actions):
// class references in registration order, which is the order the editor
// lists them in, found by their XML class name.
//
// Threads: any thread; registration happens at start-up, lookups later.

#include <QString>

#include <algorithm>
#include <mutex>
#include <vector>

namespace dunel {

template <typename TClass>
class TRuleClasses {
public:
    void Add(const TClass* aClass) {
        std::lock_guard g(fLock);
        fItems.push_back(aClass);
    }
    void Remove(const TClass* aClass) {
        std::lock_guard g(fLock);
        std::erase(fItems, aClass);
    }
    // The first class whose XML_cn equals aXmlCn exactly, or none.
    const TClass* Find(const QString& aXmlCn) const {
        std::lock_guard g(fLock);
        for (const TClass* c : fItems)
            if (c->XML_cn == aXmlCn) return c;
        return nullptr;
    }
    std::vector<const TClass*> Items() const {
        std::lock_guard g(fLock);
        return fItems;
    }

private:
    mutable std::mutex fLock;
    std::vector<const TClass*> fItems;
};

} // namespace dunel
