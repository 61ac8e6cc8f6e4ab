#include "controls/inputquery.h"

#include "controls/modal.h"

#include <QApplication>
#include <QInputDialog>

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

} // namespace dunel
