#pragma once
// TBtnIndcr ("btn"): a push button that writes fixed bytes to sensors of
// the tab. A press (a click released inside it, or its short-cut key),
// after an optional question, writes the bytes of each record of its list
// "Sensors" (TBtnIndcrProps: a sensor and hexadecimal data) to that
// sensor, one after the other, in list order. It draws itself as a flat
// button with hover and pushed looks, an optional marker figure, its
// caption and, while hovered or pushed, a badge with its short-cut key;
// its style set is TBtnIndcrStyles ("bs").
//
// Every record's data is read before the first write: data that is no
// hexadecimal byte list stops the press with "Ошибочные данные для
// записи: ..." and nothing reaches the controller. A write that fails
// shows its message at the button and in the message window. In view
// mode the sensors complete the writes at once without writing.
//
// Main thread; a record follows its sensor's events in the sensor's
// thread (a locked reference).

#include "customprops/properties.h"
#include "generics/collections/sync.h"
#include "generics/events/events.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorstyles.h"

namespace dunel {

class ISensor;

class TBtnIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TBtnIndcrStyles, "bs", "Кнопка")

protected:
    void DoInitProps() override;
};

// One write of a button: the sensor and the bytes.
class TBtnIndcrProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;
    ~TBtnIndcrProps() override;

    std::shared_ptr<ISensor> Sensor() { return fSensor.Value().lock(); }
    // Follows aValue's events (delete, replace) instead of the old sensor's.
    void SetSensor(const std::shared_ptr<ISensor>& aValue);
    // The bytes of "Data"; none without a value. EConvertError for a text
    // that is no list of hexadecimal bytes.
    TBytes GetData();

protected:
    void DoCreate() override;
    void DoAfterLoad() override;
    void DoBeforeSave() override;

private:
    void SensorNotification(const IEventPtr<ISensor>& aEvent);

    TSync<std::weak_ptr<ISensor>> fSensor;
    TSync<ISubscriptionPtr<ISensor>> fSensorSub;
};

enum class TBtnIndcrState { bisNormal, bisHover, bisPushed };
using enum TBtnIndcrState;

class TBtnIndcr : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TBtnIndcr, "btn")
    explicit TBtnIndcr(QWidget* aOwner);

    TBtnIndcrState State() const { return fState; }
    // Stores a different look and redraws.
    void SetState(TBtnIndcrState aValue);
    // The press: the question (when asked for), the log line, the writes;
    // a failure is shown at the button.
    void Press();
    void ShortCutExecute() override;

protected:
    void DoInitProps() override;
    void DoCreate() override;
    void DrawBackground(QPainter& aCanvas) override;
    void DoWrite(bool& aRedraw) override;
    void IndicatorMouseLeave() override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    void DrawShortCutBadge(QPainter& aCanvas, const QRect& aCaptionRect, int aOffset, int aCorner);

    bool fMLeaveEn = true;
    TBtnIndcrState fState = bisNormal;
};

} // namespace dunel
