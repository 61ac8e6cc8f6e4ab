/*
 * Runs formula texts through a real engine and checks what MSG and INPUT ask of the dialogs and
 * what they return. The fixture installs two handlers, one for message boxes and one for modal
 * dialogs, which record each request and answer from fAnswer and fAccept, so no window waits for a
 * person. A test therefore sets the answer first, then runs a formula and looks at the result and
 * the records.
 */
#include "formula/ui/formuladialogsqt.h"

#include "controls/modal.h"
#include "formula/formula.h"
#include "foundation/interfacecontainer.h"
#include "foundation/ui/formutils.h"
#include "generics/collections/registrylookup.h"
#include "testing/qstringprint.h"

#include <QInputDialog>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The program's dialogs registered, and the boxes answered by the test,
// for one test.
class FormulaDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterFormulaDialogs();
        // The handlers capture this, so TearDown must put the previous ones back before the
        // fixture is destroyed.
        fPreviousBox = SetMessageBoxHandler([this](const TMessageBoxRequest& aRequest) {
            fBoxes.push_back(aRequest);
            return fAnswer;
        });
        fPreviousModal = SetModalHandler([this](QDialog& aDialog) {
            // The cast to a reference throws std::bad_cast if a dialog other than a QInputDialog
            // arrives.
            auto& input = dynamic_cast<QInputDialog&>(aDialog);
            // Recorded before the text is replaced, so the entry shows the initial value the
            // formula gave.
            fInputs << input.windowTitle() + u'|' + input.labelText() + u'|' + input.textValue();
            input.setTextValue(QStringLiteral("typed"));
            return fAccept ? QDialog::Accepted : QDialog::Rejected;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler(fPreviousBox);
        SetModalHandler(fPreviousModal);
        Unreg<IFormulaDialogs>(GlobalInterfaceContainer());
    }

    static QString Run(const QString& aText) { return TFormulaEngine().ComputeStr(aText); }

    std::vector<TMessageBoxRequest> fBoxes;
    QMessageBox::StandardButton fAnswer = QMessageBox::Ok;
    QStringList fInputs;
    bool fAccept = true;
    TMessageBoxHandler fPreviousBox;
    TModalHandler fPreviousModal;
};

} // namespace

TEST_F(FormulaDialogs, MessageBoxesTakeThePlatformsFlagsAndNumbers) {
    struct Case {
        int flags;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton answer;
        const char* result;
    };
    // The last row answers NoButton although its box offers only Yes and No: ButtonNumber's
    // default turns that into 2.
    const Case cases[] = {
        {0, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, "1"},
        {1 | 0x30, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning, QMessageBox::Cancel, "2"},
        {2 | 0x10, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Critical,
         QMessageBox::Ignore, "5"},
        {3 | 0x40, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Information, QMessageBox::No, "7"},
        {4 | 0x20, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, QMessageBox::Yes, "6"},
        {5, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoIcon, QMessageBox::Retry, "4"},
        {4, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon, QMessageBox::NoButton, "2"},
    };
    for (const Case& c : cases) {
        fAnswer = c.answer;
        EXPECT_EQ(Run(QStringLiteral("MSG('Текст', 'Заголовок', %1)").arg(c.flags)), QString::fromLatin1(c.result));
        ASSERT_FALSE(fBoxes.empty());
        EXPECT_EQ(fBoxes.back().Buttons, c.buttons) << c.flags;
        EXPECT_EQ(fBoxes.back().Icon, c.icon) << c.flags;
        EXPECT_EQ(fBoxes.back().Text, QStringLiteral("Текст"));
        EXPECT_EQ(fBoxes.back().Caption, QStringLiteral("Заголовок"));
    }
    // fAnswer still holds NoButton from the last row, hence 2; no caption is given, so the default
    // one is expected.
    EXPECT_EQ(Run(QStringLiteral("MSG('x')")), QStringLiteral("2"));
    EXPECT_EQ(fBoxes.back().Caption, QStringLiteral("Message"));
}

TEST_F(FormulaDialogs, InputBoxGivesTheTextOrNothing) {
    EXPECT_EQ(Run(QStringLiteral("INPUT('Ввод', 'Число:', 5) @ '!'")), QStringLiteral("typed!"));
    // Rejecting discards the text the handler typed, so the result is empty, yet the request is
    // still recorded with its default caption and prompt.
    fAccept = false;
    EXPECT_EQ(Run(QStringLiteral("INPUT()")), QString());
    EXPECT_EQ(fInputs, QStringList({QStringLiteral("Ввод|Число:|5"), QStringLiteral("Input value|Value:|")}));
}
