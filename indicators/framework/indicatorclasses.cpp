/*
 * Keeps the registered indicator kinds in a vector, in order of registration, and searches it
 * linearly under one mutex. Lookups give back the caller's own class reference or a copied item,
 * so nothing handed out points into the vector. A failed lookup logs a warning and returns an
 * empty result, while a duplicate registration throws.
 */
#include "indicators/framework/indicatorclasses.h"

#include "foundation/format.h"
#include "foundation/logger.h"

namespace dunel {

TIndicatorClassItem TIndicatorClassItems::RegisterIndicator(const TIndicatorClass& aClass, const QString& aName,
                                                            const QString& aCN) {
    // The duplicate check and the append share one lock, so two threads cannot both pass the check
    // with the same name.
    std::lock_guard g(fLock);
    for (const TIndicatorClassItem& item : fItems) {
        if (item.AClass == &aClass || item.AClass->ClassName == aClass.ClassName || item.CN == aCN)
            throw Exception(Format(QStringLiteral("Класс %s (%s) уже был зарегистрирован ранее!"), {aClass.ClassName, aCN}));
    }
    // Only the address of aClass is kept, so the reference must outlive its entry.
    fItems.push_back(TIndicatorClassItem{&aClass, aCN, aName});
    return fItems.back();
}

void TIndicatorClassItems::UnregisterIndicator(const TIndicatorClass& aClass) {
    std::lock_guard g(fLock);
    // Matches by address alone: another reference with the same class name removes nothing.
    std::erase_if(fItems, [&](const TIndicatorClassItem& aItem) { return aItem.AClass == &aClass; });
}

const TIndicatorClass* TIndicatorClassItems::FindClassByCN(const QString& aCN) const {
    {
        // The inner scope releases the mutex before the warning is logged, since std::mutex is not
        // recursive and logging must not run under it.
        std::lock_guard g(fLock);
        for (const TIndicatorClassItem& item : fItems)
            if (item.CN == aCN) return item.AClass;
    }
    GetLogger()->Warn(QStringLiteral("Class with CN=\"%s\" not found"), {aCN}, {});
    return nullptr;
}

const TIndicatorClass* TIndicatorClassItems::FindClassByClassName(const QString& aClassName) const {
    {
        std::lock_guard g(fLock);
        for (const TIndicatorClassItem& item : fItems)
            if (item.AClass->ClassName == aClassName) return item.AClass;
    }
    GetLogger()->Warn(QStringLiteral("Class with ClassName=\"%s\" not found"), {aClassName}, {});
    return nullptr;
}

std::optional<TIndicatorClassItem> TIndicatorClassItems::FindIndicatorData(const TIndicatorClass& aClass) const {
    {
        std::lock_guard g(fLock);
        for (const TIndicatorClassItem& item : fItems)
            if (item.AClass == &aClass) return item;
    }
    GetLogger()->Warn(QStringLiteral("AClass.ClassName=\"%s\" not found"), {aClass.ClassName}, {});
    return std::nullopt;
}

QString TIndicatorClassItems::ToString() const {
    std::lock_guard g(fLock);
    QStringList parts;
    for (const TIndicatorClassItem& item : fItems)
        parts << Format(QStringLiteral("%s (%s, %s)"), {item.Name, item.AClass->ClassName, item.CN});
    return parts.join(QStringLiteral("; "));
}

std::vector<TIndicatorClassItem> TIndicatorClassItems::Items() const {
    std::lock_guard g(fLock);
    return fItems;
}

TIndicatorClassItems& IndicatorClasses() {
    static TIndicatorClassItems registry;
    return registry;
}

} // namespace dunel
