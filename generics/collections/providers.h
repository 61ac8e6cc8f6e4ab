#pragma once
// Two small holders that hand a value, or the way to compute a shown text,
// to code that knows only an interface: the data provider that carries the
// item of an event with data, and the display-text provider that computes
// the text shown for an object through a function given at construction.

#include "foundation/exceptions.h"
#include "foundation/interfaced.h"

#include <QString>
#include <functional>
#include <memory>
#include <typeinfo>

namespace dunel {

template <typename T>
class IDataProvider {
public:
    virtual ~IDataProvider() = default;
    virtual std::shared_ptr<T> Value() = 0;
    virtual void SetValue(std::shared_ptr<T> aValue) = 0;
};

template <typename T>
class TDataProvider : public virtual IDataProvider<T>, public TInterfacedObject {
public:
    explicit TDataProvider(std::shared_ptr<T> aValue) : fValue(std::move(aValue)) {}
    std::shared_ptr<T> Value() override { return fValue; }
    void SetValue(std::shared_ptr<T> aValue) override { fValue = std::move(aValue); }

private:
    std::shared_ptr<T> fValue;
};

template <typename T>
class IDisplayTextProvider {
public:
    virtual ~IDisplayTextProvider() = default;
    virtual QString Get(const std::shared_ptr<T>& aObject) = 0;
};

template <typename T>
using TDisplayTextFunc = std::function<QString(const std::shared_ptr<T>&)>;

// The name of a type as written in code, without the namespace, for messages
// that name a generic class with its type argument.
QString TypeNameForMessage(const std::type_info& aType);

template <typename T>
class TDelegatedDisplayTextProvider : public virtual IDisplayTextProvider<T>, public TInterfacedObject {
public:
    explicit TDelegatedDisplayTextProvider(TDisplayTextFunc<T> aFunc) : fFunc(std::move(aFunc)) {
        if (!fFunc)
            throw Exception(QStringLiteral("TDelegatedDisplayTextProvider<") + TypeNameForMessage(typeid(T)) +
                            QStringLiteral(">: aFunc not assigned!"));
    }

    // The function decides what an empty object shows.
    QString Get(const std::shared_ptr<T>& aObject) override {
        std::shared_ptr<T> hold = aObject;
        return fFunc(hold);
    }

private:
    TDisplayTextFunc<T> fFunc;
};

} // namespace dunel
