#pragma once
// TCustomGaugeIndcr: the base of the gauges, parameter indicators that show
// the parameter's value as a position between a minimum ("min", 0 when
// unset) and a maximum ("max", 100 when unset) with coloured sections
// ("sections", records of TGaugeSectionProps), and that the user moves.
// A move changes Position at once (clamped to the range) and writes it to
// the parameter 300 ms after the last move, through the write timer: quick
// moves write once, with the final position. A value the parameter
// delivers is shown as it is, not clamped; until the first one the
// position is 3. While a write is pending the user's position stands: a
// reading of the controller that arrives meanwhile does not take it back
// (it would be written instead of the user's value); the parameter's value
// is shown again once the write is done. A write that fails shows its
// message and the parameter's value. Read-only (view mode): neither mouse
// nor wheel moves it.
//
// TCustomGaugeIndcrStyles ("_gge", a style class only) gives the section
// colours: alias records "asc", each a colour "value".
//
// The write timer is an ILyxTimer made at the first write; tests hand in
// theirs (SetWriteTimer). Main thread (the value's changes: see
// TCustomParamIndicator).

#include "foundation/timer.h"
#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/customparamindicator.h"

#include <memory>

namespace dunel {

class TCustomGaugeIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TCustomGaugeIndcrStyles, "_gge", "Измеритель\\Общий")

protected:
    void DoInitProps() override;
    // Every alias value of the section colours is a colour.
    void CreateAliasProperty(const ICustomXMLPropertyRecordItemPtr& aSender, const QString& aName,
                             const QString& aXMLName) override;
};

// One section: "min", "max" and "color" (an alias of the style's section
// colours).
class TGaugeSectionProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;

protected:
    void DoCreate() override;
};

class TCustomGaugeIndcr : public TCustomParamIndicator {
public:
    static constexpr int kWriteDelay = 300;

    explicit TCustomGaugeIndcr(QWidget* aOwner);
    ~TCustomGaugeIndcr() override;

    double Position() const { return fPosition; }
    // Clamps aValue to the range, shows it and (unless read-only, with a
    // parameter) starts the write timer anew.
    void SetPosition(double aValue);
    double Minimum();
    double Maximum();
    void SetMinimum(double aValue);
    void SetMaximum(double aValue);

    // The timer of the writes (before the first write).
    void SetWriteTimer(std::shared_ptr<ILyxTimer> aTimer) { fTimerWrite = std::move(aTimer); }
    // The name of the write timer.
    static QString WriteTimerName() { return QStringLiteral("write"); }
    bool WritePending() const { return fWritePending; }

protected:
    void DoInitProps() override;
    void DoWrite(bool& aRedraw) override;
    // Reads the parameter's value as the position (unless a write is pending).
    void DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) override;
    // One wheel event: aDelta as the wheel reports it (120 a notch).
    virtual void WheelStep(int aDelta, Qt::KeyboardModifiers aShift) {
        (void)aDelta;
        (void)aShift;
    }
    void wheelEvent(QWheelEvent* aEvent) override;

    ICustomXMLPropertyRecordsPtr Sections();

private:
    void StartWriteTimer();
    void WriteTimerFired();
    void ReadPosition();

    std::shared_ptr<ILyxTimer> fTimerWrite;
    bool fWritePending = false;
    // Until the parameter delivers a value.
    double fPosition = 3.0;
    ICustomXMLPropertyPtr fMin, fMax, fSections;
};

} // namespace dunel
