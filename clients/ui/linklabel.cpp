/*
 * Draws labels that behave as links and lines them up as a set of choices. A change of the link or
 * enabled state goes through ApplyLook, which derives font, colour and cursor from both.
 * AddPeriodLabels passes a clicked label's tag to one callback but marks nothing;
 * RestylePeriodLabels has to be called to show which choice is in force.
 */
#include "clients/ui/linklabel.h"

#include "foundation/ui/guard.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMouseEvent>

namespace dunel {

TLinkLabel::TLinkLabel(const QString& aName, const QString& aCaption, int aTag, QWidget* aParent)
    : QLabel(aCaption, aParent), fTag(aTag) {
    setObjectName(aName);
    // fIsLink starts as true, so SetLink(true) would return early; the first look has to be
    // applied here.
    ApplyLook();
}

QColor TLinkLabel::LinkColor() { return QColor(0x00, 0x66, 0xCC); }

void TLinkLabel::SetLink(bool aValue) {
    if (fIsLink == aValue) return;
    fIsLink = aValue;
    ApplyLook();
}

void TLinkLabel::ApplyLook() {
    QFont f = font();
    f.setBold(!fIsLink);
    f.setUnderline(fIsLink && isEnabled());
    setFont(f);
    // The window-text colour is the surrounding panel's.
    QPalette p = parentWidget() ? parentWidget()->palette() : QPalette();
    // The disabled colour group keeps the panel's colour, so a disabled link does not look
    // clickable.
    if (fIsLink) {
        p.setColor(QPalette::Active, QPalette::WindowText, LinkColor());
        p.setColor(QPalette::Inactive, QPalette::WindowText, LinkColor());
    }
    setPalette(p);
    setCursor(fIsLink && isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TLinkLabel::changeEvent(QEvent* aEvent) {
    QLabel::changeEvent(aEvent);
    if (aEvent->type() == QEvent::EnabledChange) ApplyLook();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* aEvent) {
    QLabel::mouseReleaseEvent(aEvent);
    // Releasing the button outside the label abandons the click.
    if (aEvent->button() != Qt::LeftButton || !fIsLink || !isEnabled() || !rect().contains(aEvent->position().toPoint()))
        return;
    if (fOnClick) RunGuarded([this] { fOnClick(this); });
}

void AddPeriodLabels(QWidget* aPanel, QBoxLayout* aLayout, std::initializer_list<TPeriodChoice> aChoices,
                     const std::function<void(int aTag)>& aOnChoose) {
    for (const TPeriodChoice& choice : aChoices) {
        auto* label = new TLinkLabel(QString::fromLatin1(choice.Name), QString::fromUtf8(choice.Caption), choice.Tag, aPanel);
        // The callback is captured by copy because the label outlives this call.
        label->SetOnClick([aOnChoose](TLinkLabel* aSender) { aOnChoose(aSender->Tag()); });
        aLayout->addWidget(label);
    }
}

void RestylePeriodLabels(QWidget* aPanel, int aTag) {
    for (TLinkLabel* label : aPanel->findChildren<TLinkLabel*>())
        if (label->objectName().startsWith(QStringLiteral("labf"))) label->SetLink(label->Tag() != aTag);
}

} // namespace dunel
