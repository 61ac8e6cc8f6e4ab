#include "controls/inputquery.h"

#include "controls/modal.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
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
    auto* layout = new QFormLayout(&dialog);
    std::vector<QLineEdit*> edits;
    for (int i = 0; i < aPrompts.size(); ++i) {
        auto* edit = new QLineEdit(i < aValues.size() ? aValues[i] : QString(), &dialog);
        layout->addRow(aPrompts[i], edit);
        edits.push_back(edit);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    if (ExecModal(dialog) != QDialog::Accepted) return false;
    aValues.clear();
    for (const QLineEdit* edit : edits) aValues << edit->text();
    return true;
}

} // namespace dunel
