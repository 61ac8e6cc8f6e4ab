#pragma once
// TSensorParameter: a parameter whose value is one part of one sensor's
// bytes (a byte range, or single bits). It follows the sensor's change
// notifications and copies its part into the provider when the part is
// touched, then publishes its own change; it writes its value back through
// the sensor; it takes recorded values from the sensor's history when it
// records none itself; and it keeps the binding in the child "SensorInfo"
// of its element. The typed kinds (numbers, byte arrays, controller time)
// derive from it and size their provider in FitProvider.
//
// The sensor is held weakly: a sensor that goes away leaves the parameter
// unbound, and its subscription names the parameter weakly, so neither
// keeps the other. A parameter bound while its package loads (SetSensorEx)
// takes the sensor's changes synchronously, in the thread that published
// them (the connection thread for live data), and publishes its own change
// from there; one rebound through SetSensor (after the sensor was replaced)
// takes them as pool tasks.
//
// Threads: binding happens on the main thread, or in the thread that
// publishes the sensor's replacement. The sensor handler runs in the
// publishing thread or a pool task. The binding and the part are each a
// locked value; the provider orders concurrent copies by its writer lock.

#include "orn/model/parameter.h"
#include "orn/model/sensorintf.h"

namespace dunel {

class ISensorParameter : public virtual IParameter {
public:
    // The bound sensor; null when none is bound or it has gone.
    virtual ISensorPtr Sensor() = 0;
    // Binds with asynchronous delivery and copies the part in.
    virtual void SetSensor(const ISensorPtr& aValue) = 0;
    virtual TDataPart SensorDataPart() = 0;
    // Copies the new part in.
    virtual void SetSensorDataPart(const TDataPart& aValue) = 0;
    // Sets the part, binds with synchronous delivery when the sensor is
    // another one, and copies the part in (also when the sensor stayed).
    virtual void SetSensorEx(const ISensorPtr& aSensor, const TDataPart& aDataPart) = 0;
};

using ISensorParameterPtr = std::shared_ptr<ISensorParameter>;

class TSensorParameter : public TParameter, public virtual ISensorParameter {
public:
    // The class reference of the base itself; it is not registered.
    static const TParameterClass& Class();

    // The tab's sensor list (the registry's lookup error without one); null
    // once the parameter's own list is gone.
    ISensorsListPtr Sensors();

    // ISensorParameter
    ISensorPtr Sensor() override { return fSensor.Value().lock(); }
    void SetSensor(const ISensorPtr& aValue) override;
    TDataPart SensorDataPart() override { return fSensorDataPart.Value(); }
    void SetSensorDataPart(const TDataPart& aValue) override;
    void SetSensorEx(const ISensorPtr& aSensor, const TDataPart& aDataPart) override;

    // Without a record of its own, the sensor's record of that data index
    // (read once per index for all the parameters over one sensor).
    IOrnDataProviderPtr GetHistoryData(int32_t aDataIndex) override;
    // The element of TParameter, then "SensorInfo" with "s" (the sensor's
    // name in "n") and "Part" ("Start", "Size", and "Bits" for bit parts).
    // Older elements name the sensor in "Sensor"/"Name" and give bits as
    // "PartBits" (Start, Size); they are read, and written in the new form.
    void LoadFromXML(const ILyxXmlNodePtr& aNode) override;
    void SaveToXML(const ILyxXmlNodePtr& aNode) override;
    // Both over one sensor (or both unbound) with overlapping byte ranges;
    // bits do not count, and a whole-block part overlaps nothing.
    bool IsParameterCrossingWith(const IParameterPtr& aParameter) override;
    // A PIN's sensor shows its bytes masked in the log from then on.
    void SetPinEncoding(bool aValue) override;

protected:
    TSensorParameter() = default;

    void ApplyProps(const IOrnDataProviderPtr& aProvider) override;
    // Writes the provider's bytes into the sensor's part. Unbound: Done.
    // Error: the sensor's message becomes LastErrorMessage and the provider
    // shows the sensor's bytes again.
    TOperationResult DoWriteData() override;
    // Sizes aProvider from the part or the sensor; nothing in the base.
    virtual void FitProvider(const IOrnDataProviderPtr&) {}

private:
    friend struct TParameterClass;

    // Replaces the bound sensor and its subscription.
    void Bind(const ISensorPtr& aSensor, TCallType aCallType);
    void SensorEvent(const IEventPtr<ISensor>& aEvent);
    // Copies the part of the sensor's bytes into the provider; publishes
    // nothing.
    void UpdateFromSensor();
    void LoadFromSensorInfoXML(const ILyxXmlNodePtr& aInfo);
    void SaveToSensorInfoXML(const ILyxXmlNodePtr& aInfo);
    // Whether bytes of this part must not reach the log: a PIN here, or in
    // another parameter over the same sensor.
    bool IsSecret(ISensor& aSensor);

    TSync<std::weak_ptr<ISensor>> fSensor;
    TSync<TDataPart> fSensorDataPart;
};

} // namespace dunel
