#pragma once
// The rule actions: a line in the tab's notification window, a command to
// a sensor (write given bytes to a range of it, or read the range), and the
// read of a sensor's blocks that the set bits of a mask parameter select.
// The commands reach the controller only through the sensors, whose read
// and write requests travel over the tab's connection; the actions neither
// build packets nor wait for the outcome.
//
// The bound sensor and mask parameter are held without a count and
// followed: a deletion unbinds them, a replacement binds again, and both
// mark the rule set modified. Binding runs on the main thread (loading,
// dialogs, the objects' events); the bodies run on pool threads.

#include "orn/rules/action.h"

namespace dunel {

class ISensor;
class IParameter;

class TShowEventRuleAction : public TCustomRuleAction {
public:
    static const TRuleActionClass& Class();
    QString Msg();
    void SetMsg(const QString& aValue);

protected:
    void DoExecute(TInterfaceContainer& aInterfaceContainer) override;
    void DoInitProps() override;
};

// Follows a sensor named by a "Sensor" setting; the base of both command actions.
class TCustomSensorRuleAction : public TCustomRuleAction {
public:
    std::shared_ptr<ISensor> Sensor() { return fSensor.lock(); }
    void SetSensor(const std::shared_ptr<ISensor>& aValue);

protected:
    void DoLoadData(const ILyxXmlNodePtr& aDataNode) override;
    // Declares "Sensor" with its dialog, where the kind wants it.
    void NewSensorProperty();
    // The setting's integer, 0 without a value.
    int32_t IntProp(const QString& aName);
    // Marks the rule set modified (a bound object went or was replaced).
    void SetRulesModified();

private:
    bool ExecuteSensorDialog();
    void SensorEvent(const IEventPtr<ISensor>& aEvent);
    void BindSensorByName();

    std::weak_ptr<ISensor> fSensor;
};

class TSendCmdRuleAction : public TCustomSensorRuleAction {
public:
    static const TRuleActionClass& Class();
    // "Запись "/"Чтение " and the sensor, then the offset and size when set.
    QString DisplayText() override;
    bool WritesToController() override;

protected:
    void DoExecute(TInterfaceContainer& aInterfaceContainer) override;
    void DoInitProps() override;
};

class TMaskedCmdAction : public TCustomSensorRuleAction {
public:
    static const TRuleActionClass& Class();
    std::shared_ptr<IParameter> MaskParam() { return fMaskParam.lock(); }
    void SetMaskParam(const std::shared_ptr<IParameter>& aValue);
    int32_t BlockSize();
    void SetBlockSize(int32_t aValue);

protected:
    void DoExecute(TInterfaceContainer& aInterfaceContainer) override;
    void DoLoadData(const ILyxXmlNodePtr& aDataNode) override;
    void DoInitProps() override;

private:
    bool ExecuteMaskDialog();
    void MaskParamEvent(const IEventPtr<IParameter>& aEvent);

    std::weak_ptr<IParameter> fMaskParam;
};

} // namespace dunel
