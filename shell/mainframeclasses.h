#pragma once
// The kinds of main tabs the main window can make, by the class name the
// desktop stores for them ("TWorkMainFrame", "TArchiveMainFrame",
// "TCustomMainFrame"). A tab kind is registered once at start-up
// (RegisterShellMainFrames and the registrations of the tabs built on the
// base); the main window makes a tab of a stored name through its factory.
//
//   RegisterMainFrameClass<TWorkMainFrame>(QStringLiteral("TWorkMainFrame"));
//   TCustomMainFrame* tab = MainFrameClasses().Create(name, owner);   // null: no such kind
//
// Main thread only.

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

class QWidget;

namespace dunel {

class TCustomMainFrame;

// Makes a tab with aOwner as its owner.
using TMainFrameFactory = std::function<TCustomMainFrame*(QWidget* aOwner)>;

class TMainFrameClasses {
public:
    // A name registered already is replaced (tests put stand-ins in place).
    void Register(const QString& aClassName, TMainFrameFactory aFactory);
    void Unregister(const QString& aClassName);
    // A new tab of that kind, or null when none is registered by that name.
    TCustomMainFrame* Create(const QString& aClassName, QWidget* aOwner) const;
    QStringList Names() const;

private:
    std::map<QString, TMainFrameFactory> fFactories;
};

// The program's registry.
TMainFrameClasses& MainFrameClasses();

template <typename T>
void RegisterMainFrameClass(const QString& aClassName) {
    MainFrameClasses().Register(aClassName, [](QWidget* aOwner) -> TCustomMainFrame* { return new T(aOwner); });
}

// The class names of the three kinds.
inline const QString kWorkMainFrameClass = QStringLiteral("TWorkMainFrame");
inline const QString kArchiveMainFrameClass = QStringLiteral("TArchiveMainFrame");
inline const QString kCustomMainFrameClass = QStringLiteral("TCustomMainFrame");

// The shell's start-up registration of its tab kinds; the unregistration
// takes them out again.
void RegisterShellMainFrames();
void UnregisterShellMainFrames();

} // namespace dunel
