#pragma once
// For the tests of the property editors and of the screens that hold
// them: a main tab's registry with a media library and module constants,
// the palette's system colours for property values while a test runs,
// typing into widgets, and finding controls by caption.

#include "customprops/medialib.h"
#include "customprops/modconsts.h"
#include "testing/proptesting.h"
#include "customprops/ui/customprops_ui.h"
#include "generics/collections/registrylookup.h"
#include "testing/answers.h"
#include "testing/widgetinput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace dunel {

// What a main tab's registry holds for property trees: the package's media
// library (with its defaults) and module constants.
struct TTabServices {
    TInterfaceContainer registry;
    std::shared_ptr<TMediaLib> lib = std::make_shared<TMediaLib>();
    std::shared_ptr<TTestConstsProvider> provider = std::make_shared<TTestConstsProvider>();
    std::shared_ptr<TModConsts> consts = std::make_shared<TModConsts>(provider);

    TTabServices() {
        lib->GenerateDefaults();
        Reg<IMediaLib>(registry, lib);
        Reg<IModConsts>(registry, consts);
        RegisterCustomPropsUi();
    }
    ~TTabServices() { SetSystemColorResolver(nullptr); }
    TTabServices(const TTabServices&) = delete;
    TTabServices& operator=(const TTabServices&) = delete;

    // A group "c" of keys "v" as the firmware stores them.
    ILyxXmlNodePtr AddGroup(const QString& aName, std::initializer_list<std::pair<const char*, const char*>> aKeys) {
        const ILyxXmlNodePtr group = provider->root->AddElement(QStringLiteral("c"));
        group->SetAttrs(QStringLiteral("n"), aName);
        for (const auto& [key, text] : aKeys) {
            const ILyxXmlNodePtr v = group->AddElement(QStringLiteral("v"));
            v->SetAttrs(QStringLiteral("n"), QString::fromUtf8(key));
            v->SetCData(QString::fromUtf8(text));
        }
        return group;
    }
};

// Focus leaving aWidget, as when the user clicks elsewhere.
inline void LeaveFocus(QWidget* aWidget) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(aWidget, &out);
}

// A text typed into a field and committed with Enter.
inline void CommitText(QLineEdit* aEdit, const QString& aText) {
    aEdit->setText(aText);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(aEdit, &press);
}

// The texts of the error boxes shown so far.
inline QStringList ErrorTexts(const TTestAnswers& aAnswers) {
    QStringList texts;
    for (const TMessageBoxRequest& box : aAnswers.Boxes())
        if (box.Icon == QMessageBox::Critical) texts << box.Text;
    return texts;
}

// The button under aParent with that caption, or null.
template <class T = QAbstractButton>
T* ButtonByText(const QWidget* aParent, const QString& aCaption) {
    for (T* button : aParent->findChildren<T*>())
        if (button->text() == aCaption) return button;
    return nullptr;
}

} // namespace dunel
