/*
 * Asks the user for one or several texts in a modal dialog. Both overloads run it through
 * ExecModal and write to the caller's variable only after it was accepted, so a cancelled dialog
 * leaves the old values in place.
 */
#include "controls/inputquery.h"

#include "controls/modal.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

namespace dunel {

bool InputQuery(const QString& aCaption, const QString& aPrompt, QString& aValue) {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(aCaption);
    dialog.setLabelText(aPrompt);
    dialog.setTextValue(aValue);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Отмена"));
    if (ExecModal(dialog) != QDialog::Accepted) return false;
    aValue = dialog.textValue();
    return true;
}

bool InputQuery(const QString& aCaption, const QStringList& aPrompts, QStringList& aValues) {
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(aCaption);
    auto* layout = new QVBoxLayout(&dialog);
    // The dialog owns the edits; these pointers keep them in prompt order and are good until it is
    // destroyed on return.
    std::vector<QLineEdit*> edits;
    for (qsizetype i = 0; i < aPrompts.size(); ++i) {
        layout->addWidget(new QLabel(aPrompts[i], &dialog));
        // A prompt without a value starts empty: three prompts with one value show two empty
        // lines, and three values come back. Values beyond the prompts are not shown and are
        // dropped on OK.
        auto* edit = new QLineEdit(i < aValues.size() ? aValues[i] : QString(), &dialog);
        edit->setMinimumWidth(260);
        layout->addWidget(edit);
        edits.push_back(edit);
    }
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (ExecModal(dialog) != QDialog::Accepted) return false;
    aValues.clear();
    for (const QLineEdit* edit : edits) aValues << edit->text();
    return true;
}

} // namespace dunel
