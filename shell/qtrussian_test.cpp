#include "shell/qtrussian.h"

#include "testing/qstringprint.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Qt's standard buttons and its own file dialog speak Russian once the
// texts are loaded, whatever the locale the tests run under.
TEST(QtRussianTexts, StandardButtonsAndTheFileDialogSpeakRussian) {
    const TQtRussianTexts texts;
    ASSERT_TRUE(texts.Loaded()) << TQtRussianTexts::Folder().toStdString();
    QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("Открыть"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(dialog.labelText(QFileDialog::LookIn), QStringLiteral("Перейти к:"));
    EXPECT_EQ(dialog.labelText(QFileDialog::FileName), QStringLiteral("&Имя файла:"));
}

} // namespace
