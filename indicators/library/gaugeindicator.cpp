/*
 * Turns the user's moves into delayed writes and the parameter's changes back into a position. A
 * move passes through SetPosition, which starts the timer; WriteTimerFired then calls Write, which
 * leads to DoWrite, and DoParamChanged brings values the other way. The two directions share
 * fPosition and fWritePending, and the flag decides which of them wins. The properties must exist
 * (DoInitProps) before the range is set.
 */
#include "indicators/library/gaugeindicator.h"

#include "controls/formmsg.h"
#include "foundation/exceptions.h"
#include "foundation/ui/guard.h"
#include "orn/model/parameterintf.h"

#include <QWheelEvent>
#include <algorithm>

namespace dunel {

namespace {

const QString kValue = QStringLiteral("value");

} // namespace

// ---- styles and section records ------------------------------------------------------

void TCustomGaugeIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    // The callback goes through the virtual CreateAliasProperty, so a derived style class can
    // change what an alias record holds.
    NewAliasRecords(QStringLiteral("asc"), QStringLiteral("asc"), QStringLiteral("Цвета секций"),
                    [this](const ICustomXMLPropertyRecordItemPtr& aItem) { CreateAliasProperty(aItem, kValue, QStringLiteral("v")); });
}

void TCustomGaugeIndcrStyles::CreateAliasProperty(const ICustomXMLPropertyRecordItemPtr& aSender, const QString& aName,
                                                  const QString& aXMLName) {
    NewColorProperty(aSender->Props(), aName, aXMLName, QStringLiteral("Цвет"));
}

void TGaugeSectionProps::DoCreate() {
    TCustomXMLProperties::DoCreate();
    NewProperty(QStringLiteral("max"), QStringLiteral("max"), cpetEditNumber, QStringLiteral("Максимум"));
    NewProperty(QStringLiteral("min"), QStringLiteral("min"), cpetEditNumber, QStringLiteral("Минимум"));
    NewProperty(QStringLiteral("color"), QStringLiteral("c"), cpetEdit, QStringLiteral("Цвет"));
}

// ---- the gauge -----------------------------------------------------------------------

TCustomGaugeIndcr::TCustomGaugeIndcr(QWidget* aOwner) : TCustomParamIndicator(aOwner) {}

TCustomGaugeIndcr::~TCustomGaugeIndcr() {
    // No write once the indicator goes.
    if (fTimerWrite) fTimerWrite->StopAll();
}

void TCustomGaugeIndcr::DoInitProps() {
    TCustomParamIndicator::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    fMax = props->NewProperty(QStringLiteral("max"), QStringLiteral("max"), cpetEditNumber, QStringLiteral("Максимум"));
    fMin = props->NewProperty(QStringLiteral("min"), QStringLiteral("min"), cpetEditNumber, QStringLiteral("Минимум"));
    fSections = props->NewProperty(QStringLiteral("sections"), QStringLiteral("scs"), cpetPage, QStringLiteral("Секции"));
    fSections->SetNeedRecords(true);
    fSections->Records()->SetPropertiesClass(PropertiesClassOf<TGaugeSectionProps>());
}

ICustomXMLPropertyRecordsPtr TCustomGaugeIndcr::Sections() { return fSections ? fSections->Records() : nullptr; }

double TCustomGaugeIndcr::Minimum() { return fMin && fMin->HasAnyValue() ? fMin->AsFloat() : 0; }
double TCustomGaugeIndcr::Maximum() { return fMax && fMax->HasAnyValue() ? fMax->AsFloat() : 100; }
// Unlike the getters, which fall back to 0 and 100, the setters need DoInitProps to have run.
void TCustomGaugeIndcr::SetMinimum(double aValue) { fMin->SetAsFloat(aValue); }
void TCustomGaugeIndcr::SetMaximum(double aValue) { fMax->SetAsFloat(aValue); }

// With a range of 0 to 100, 130 becomes 100 and -5 becomes 0. If the ends are reversed the minimum
// wins: 30 in a range from 50 to 20 gives 50.
void TCustomGaugeIndcr::SetPosition(double aValue) {
    if (aValue == fPosition) return;
    // At most the maximum, then at least the minimum.
    fPosition = std::max(std::min(aValue, Maximum()), Minimum());
    if (!ReadOnly() && Parameter()) StartWriteTimer();
    Redraw();
}

void TCustomGaugeIndcr::StartWriteTimer() {
    if (!fTimerWrite) fTimerWrite = CreateLyxTimer();
    // Set before the run starts, so that from here on DoParamChanged leaves the user's position
    // alone.
    fWritePending = true;
    fTimerWrite->Run(WriteTimerName(), [this] { WriteTimerFired(); }, kWriteDelay, false);
}

void TCustomGaugeIndcr::WriteTimerFired() {
    // Cleared before the write, so DoParamChanged takes readings again even when the write throws.
    fWritePending = false;
    if (Destroying()) return;
    try {
        Write();
    } catch (const std::exception& e) {
        // The controller keeps its value: the gauge shows it again.
        ReadPosition();
        Redraw();
        AddErrorMsg(QStringLiteral("Ошибка"), ExceptionMessage(e), msmBalloon, nullptr, this);
    }
}

void TCustomGaugeIndcr::DoWrite(bool& aRedraw) {
    TCustomParamIndicator::DoWrite(aRedraw);
    const IParameterPtr param = Parameter();
    if (!param) return;
    // The value goes into the parameter's data first, since WriteData takes no value of its own.
    param->Data()->SetAsFloat(fPosition);
    param->WriteData(true);
    // What the parameter holds now (a whole number rounds the position).
    ReadPosition();
}

void TCustomGaugeIndcr::ReadPosition() {
    if (const IParameterPtr param = Parameter()) fPosition = param->Data()->AsFloat();
}

void TCustomGaugeIndcr::DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) {
    TCustomParamIndicator::DoParamChanged(aParam, aNeedRedraw);
    if (aParam != Parameter() || fWritePending) return;
    ReadPosition();
    aNeedRedraw = true;
}

void TCustomGaugeIndcr::wheelEvent(QWheelEvent* aEvent) {
    // Accepted even when read-only, so Qt does not pass the wheel on to the parent widget.
    aEvent->accept();
    if (ReadOnly()) return;
    // A purely horizontal scroll gives 0 here.
    const int delta = aEvent->angleDelta().y();
    RunGuarded([&] { WheelStep(delta, aEvent->modifiers()); });
}

} // namespace dunel
