#pragma once
// The registry of indicator kinds. A dashboard element "c" names its kind by
// a short class name ("cn"; older files the full class name in
// "ClassName"); the tab looks the kind up here and makes the indicator.
//
// A kind is a class reference (TIndicatorClass): the class name, the short
// name and a constructor. TIndicatorClass::Make<T> makes the reference of a
// class T; the indicators it creates are of a final class over T whose
// destructor first runs T's BeforeDestroy (when T has one), so an indicator
// is taken out of its tab and its handlers are finished before any member
// of T goes.
//
// Each library registers its kinds in its start-up registration, each kind
// with its style-set class first (RegisterIndicatorKind), and takes them out
// again in the paired function.
//
// Threads: registration at start-up on the main thread; lookups on the main
// thread. The registry locks itself all the same.

#include "indicators/framework/indicatorintf.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QWidget;

namespace dunel {

// The final class of the indicators TIndicatorClass::Make<T> creates.
template <typename T>
class TIndicatorOf final : public T {
public:
    explicit TIndicatorOf(QWidget* aOwner) : T(aOwner) {}
    ~TIndicatorOf() override {
        if constexpr (requires(T& aIndicator) { aIndicator.BeforeDestroy(); }) this->BeforeDestroy();
    }
};

struct TIndicatorClass {
    QString ClassName;
    // The kind's own short name (cls_Name); the registry keeps the "cn"
    // apart, since some kinds are registered under their class name.
    QString ShortName;
    // A new indicator with aOwner as its owner and parent widget.
    std::function<IIndicator*(QWidget* aOwner)> New;

    IIndicator* Create(QWidget* aOwner) const { return New(aOwner); }

    template <typename T>
    static TIndicatorClass Make(const QString& aClassName, const QString& aShortName) {
        return TIndicatorClass{aClassName, aShortName,
                               [](QWidget* aOwner) -> IIndicator* { return new TIndicatorOf<T>(aOwner); }};
    }
};

// The class reference of an indicator class, given in its declaration:
//   class TEditIndcr : public TIndicatorCustomControl {
//   public:
//       DUNEL_INDICATOR_CLASS(TEditIndcr, "ed")
//       ...
#define DUNEL_INDICATOR_CLASS(Name, ShortName)                                                              \
    static const ::dunel::TIndicatorClass& Class() {                                                       \
        static const ::dunel::TIndicatorClass c = ::dunel::TIndicatorClass::Make<Name>(QStringLiteral(#Name), \
                                                                                     QStringLiteral(ShortName)); \
        return c;                                                                                          \
    }                                                                                                      \
    const ::dunel::TIndicatorClass& IndicatorClass() const override { return Class(); }

// One registered kind.
struct TIndicatorClassItem {
    const TIndicatorClass* AClass = nullptr;
    // The short name stored in "cn".
    QString CN;
    // The menu caption: group captions and the entry joined by "\".
    QString Name;
};

class TIndicatorClassItems {
public:
    // Exception "Класс <class> (<cn>) уже был зарегистрирован ранее!" when
    // the class, a class of the same class name or the short name is
    // registered already.
    TIndicatorClassItem RegisterIndicator(const TIndicatorClass& aClass, const QString& aName, const QString& aCN);
    // Takes the kind of that class out; nothing when it is not registered.
    void UnregisterIndicator(const TIndicatorClass& aClass);
    // Exact comparison; a warning in the log and none when absent.
    const TIndicatorClass* FindClassByCN(const QString& aCN) const;
    const TIndicatorClass* FindClassByClassName(const QString& aClassName) const;
    std::optional<TIndicatorClassItem> FindIndicatorData(const TIndicatorClass& aClass) const;
    // "<caption> (<class>, <cn>)" for every kind, joined by "; ".
    QString ToString() const;
    std::vector<TIndicatorClassItem> Items() const;

private:
    mutable std::mutex fLock;
    std::vector<TIndicatorClassItem> fItems;
};

// The process-wide registry, made at its first use.
TIndicatorClassItems& IndicatorClasses();

} // namespace dunel
