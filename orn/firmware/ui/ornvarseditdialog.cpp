#include "orn/firmware/ui/ornvarseditdialog.h"

#include "controls/align.h"
#include "controls/customdialog.h"
#include "controls/modal.h"
#include "foundation/exceptions.h"
#include "orn/firmware/ornvariables.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QValidator>
#include <QVBoxLayout>
#include <algorithm>

namespace dunel {

namespace {

// What a secret row shows for a value that is set.
const QString kSecretMask = QStringLiteral("*********");

// Refuses an edit that makes the text longer than a value can be stored
// (in UTF-8 bytes). An edit that does not lengthen it passes, so an
// over-long text from an older package can still be shortened.
class TValueLengthValidator final : public QValidator {
public:
    explicit TValueLengthValidator(QLineEdit* aEdit) : QValidator(aEdit) {
        // The box holds the edited text already while it asks; the text
        // before the edit is the last one it took.
        connect(aEdit, &QLineEdit::textChanged, this, [this](const QString& aText) { fBytes = aText.toUtf8().size(); });
    }
    State validate(QString& aInput, int&) const override {
        const qsizetype size = aInput.toUtf8().size();
        return size <= kHiddenValueMaxBytes || size <= fBytes ? Acceptable : Invalid;
    }

private:
    qsizetype fBytes = 0;
};

} // namespace

TOrnVarControl::TOrnVarControl(const IOrnVarPtr& aVar, QWidget* aParent) : QWidget(aParent), fVar(aVar) {
    setFixedHeight(kRowHeight);
    SetPadding(this, QMargins(5, 8, 5, 7));
    fLabel = new QLabel(fVar->Name(), this);
    fLabel->setObjectName(QStringLiteral("Label"));
    fLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A long name takes a second line rather than being cut.
    fLabel->setWordWrap(true);
    SetAlign(fLabel, alLeft);
    SetAlignMargins(fLabel, QMargins(5, 5, 5, 5));
    fEdit = new QLineEdit(this);
    fEdit->setObjectName(QStringLiteral("Edit"));
    SetAlign(fEdit, alClient);
    SetAlignMargins(fEdit, QMargins(0, 5, 5, 5));
    fEdit->setValidator(new TValueLengthValidator(fEdit));
    if (fVar->IsSecret()) {
        fEdit->setEchoMode(QLineEdit::Password);
        fEdit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
        // The mask is a hint, not the box's text: what the user types is the
        // whole new value, never appended to the mask.
        if (!fVar->Value().isEmpty()) fEdit->setPlaceholderText(kSecretMask);
    } else {
        fEdit->setText(fVar->Value());
    }
    // Hooked up after the first text, so filling the row is no change.
    connect(fEdit, &QLineEdit::textChanged, this, [this] { fModified = true; });
}

void TOrnVarControl::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    fLabel->resize(width() / 3, fLabel->height());
}

TOrnVarsEditDialog::TOrnVarsEditDialog(QWidget* aOwner) : QDialog(aOwner) {
    setObjectName(QStringLiteral("TOrnVarsEditDialog"));
    setWindowTitle(QStringLiteral("Параметры прошивки"));
    fButtons = AddButtonPanel(this);
    fButtons->setObjectName(QStringLiteral("pBtns"));
    SetPadding(fButtons, QMargins(10, 0, 10, 10));
    fBtnCancel = AddPanelButton(fButtons, QStringLiteral("Отменить"), QMargins(6, 8, 0, 0));
    fBtnCancel->setObjectName(QStringLiteral("Button2"));
    fBtnOk = AddPanelButton(fButtons, QStringLiteral("Готово"), QMargins(0, 8, 0, 0));
    fBtnOk->setObjectName(QStringLiteral("btnOk"));
    QFont bold = fBtnOk->font();
    bold.setBold(true);
    fBtnOk->setFont(bold);
    fBtnOk->setDefault(true);

    fScrollBox = new QScrollArea(this);
    fScrollBox->setObjectName(QStringLiteral("ScrollBox1"));
    fScrollBox->setWidgetResizable(true);
    fScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetAlign(fScrollBox, alClient);
    fRowsPanel = new QWidget();
    fRowsLayout = new QVBoxLayout(fRowsPanel);
    fRowsLayout->setContentsMargins(0, 0, 0, 0);
    fRowsLayout->setSpacing(0);
    // An empty editor says why it is empty.
    fEmptyLabel = new QLabel(QStringLiteral("В этой прошивке нет переменных."), fRowsPanel);
    fEmptyLabel->setObjectName(QStringLiteral("EmptyLabel"));
    fEmptyLabel->setAlignment(Qt::AlignCenter);
    fEmptyLabel->setWordWrap(true);
    fEmptyLabel->setMargin(16);
    fEmptyLabel->hide();
    fRowsLayout->addWidget(fEmptyLabel);
    fRowsLayout->addStretch(1);
    fScrollBox->setWidget(fRowsPanel);

    connect(fBtnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(fBtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    resize(kWidth, 340);
}

void TOrnVarsEditDialog::FitToContent() {
    // As high as the rows (or the one line that says there are none) need,
    // up to two thirds of the screen, beyond which the rows scroll; the line
    // alone takes no more width than it and the buttons need.
    const int frame = 2 * fScrollBox->frameWidth();
    const int width = fRows.empty() ? std::max(kNarrowWidth, fEmptyLabel->sizeHint().width() + frame) : kWidth;
    const int content = fRowsLayout->hasHeightForWidth() ? fRowsLayout->totalHeightForWidth(width - frame)
                                                          : fRowsLayout->totalSizeHint().height();
    const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800);
    resize(width, std::min(content + frame + fButtons->height(), available.height() * 2 / 3));
}

void TOrnVarsEditDialog::ClearRows() {
    for (TOrnVarControl* row : fRows) delete row;
    fRows.clear();
}

bool TOrnVarsEditDialog::Execute(const IOrnVarsPtr& aOrnVars) {
    CheckAssigned(aOrnVars, QStringLiteral("TOrnVarsEditDialog"), QStringLiteral("aOrnVars"));
    ClearRows();
    for (const IOrnVarPtr& var : aOrnVars->ToArray()) {
        auto* row = new TOrnVarControl(var, fRowsPanel);
        // After the empty editor's word, before the closing stretch.
        fRowsLayout->insertWidget(static_cast<int>(fRows.size()) + 1, row);
        fRows.push_back(row);
    }
    fEmptyLabel->setVisible(fRows.empty());
    FitToContent();
    if (ExecModal(*this) != mrOk) return false;
    for (TOrnVarControl* row : fRows) {
        if (!row->Modified()) continue;
        row->Var()->SetCustomized(true);
        row->Var()->SetValue(row->Edit()->text());
    }
    return true;
}

} // namespace dunel
