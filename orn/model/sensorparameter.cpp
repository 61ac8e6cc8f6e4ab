/*
 * Keeps a parameter's provider in step with one part of a sensor's bytes and writes the provider's
 * value back through that sensor. A change of binding or part is stored first, then FitProvider
 * sizes the provider and UpdateFromSensor copies the bytes in. Later changes arrive in
 * SensorEvent, which copies again and then publishes the parameter's own change. Loading from XML
 * ends in SetSensorEx, so it takes the same path. The bound sensor and the part are separate
 * values, and the order in which they are set matters because a notification may arrive between
 * the two.
 */
#include "orn/model/sensorparameter.h"
#include "orn/model/xmlattrs.h"

#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/logtext.h"

#include <algorithm>

namespace dunel {

namespace {

const QString kSensorInfoNode = QStringLiteral("SensorInfo");
const QString kPartNode = QStringLiteral("Part");
// An older element may list at most this many bits: more would only repeat
// bit numbers, which are bytes.
constexpr int32_t kMaxPartBits = 256;

// The older layout's bits: Start, Start + 1, ... for Size bits.
TBytes PartBitsOf(const ILyxXmlNodePtr& aPartBits) {
    // Start 6 and Size 3 give bits 6, 7 and 8. Numbers past 255 wrap, so Start 254 and Size 4 give
    // 254, 255, 0 and 1. A zero or negative Size gives an empty list, since the loop never runs.
    const int32_t start = aPartBits->GetAttrInt(QStringLiteral("Start"));
    const int32_t size = std::min(aPartBits->GetAttrInt(QStringLiteral("Size")), kMaxPartBits);
    TBytes bits;
    for (int32_t i = 0; i < size; ++i) bits.push_back(static_cast<uint8_t>(start + i));
    return bits;
}

// "1,2" to bits 1 and 2; EConvertError for a piece that is no integer.
TBytes BitsOf(const QString& aText) {
    TBytes bits;
    // Splitting an empty text would yield one empty piece, which StrToInt rejects, so a part
    // without bits has to return here.
    if (aText.isEmpty()) return bits;
    for (const QString& piece : aText.split(u','))
        bits.push_back(static_cast<uint8_t>(StrToInt(piece)));
    return bits;
}

} // namespace

const TParameterClass& TSensorParameter::Class() {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // safe when several threads arrive together.
    static const TParameterClass parameterClass =
        TParameterClass::Make<TSensorParameter>(QStringLiteral("TSensorParameter"), QString());
    return parameterClass;
}

ISensorsListPtr TSensorParameter::Sensors() {
    TInterfaceContainer* registry = InterfaceContainer();
    return registry ? Get<ISensorsList>(*registry) : nullptr;
}

void TSensorParameter::ApplyProps(const IOrnDataProviderPtr& aProvider) {
    TParameter::ApplyProps(aProvider);
    // Runs after the base has applied its settings, so that a derived kind's sizing has the last
    // word. It works on the provider passed in, which need not be Data().
    FitProvider(aProvider);
}

// ---- binding ----------------------------------------------------------------------

void TSensorParameter::Bind(const ISensorPtr& aSensor, TCallType aCallType) {
    // Yields null while no shared pointer owns the object, so binding cannot be done from a
    // constructor.
    const TSubscriberRef self = weak_from_this().lock();
    // Without this the old sensor would go on notifying the parameter, and SensorEvent would log a
    // warning for each of its changes.
    if (const ISensorPtr old = Sensor()) old->Events()->Unsubscribe(self);
    // Stored before subscribing, because SensorEvent compares the publisher with Sensor(). An
    // event that came in right after Subscribe would otherwise be dropped as unexpected.
    fSensor.SetValue(aSensor);
    if (!aSensor) return;
    aSensor->Events()->Subscribe(self, TNotifyEvent<ISensor>::Of(this, &TSensorParameter::SensorEvent), {}, aCallType);
    // Covers a PIN flag set before the sensor was bound; SetPinEncoding covers the opposite order.
    // Unbinding or clearing the flag does not lift the sensor's mask.
    if (PinEncoding()) aSensor->MaskDataInLog();
}

void TSensorParameter::SetSensor(const ISensorPtr& aValue) {
    // Setting the same sensor again changes nothing, not even the delivery: one bound through
    // SetSensorEx stays synchronous.
    if (aValue == Sensor()) return;
    Bind(aValue, TCallType::Async);
    // Also reached when aValue is null, so an override of FitProvider must cope with Sensor()
    // being null.
    FitProvider(Data());
    UpdateFromSensor();
}

void TSensorParameter::SetSensorEx(const ISensorPtr& aSensor, const TDataPart& aDataPart) {
    // The part goes in before the binding: with synchronous delivery a change may run SensorEvent
    // as soon as Bind has subscribed, and it would copy the old part's bytes.
    fSensorDataPart.SetValue(aDataPart);
    if (aSensor != Sensor()) Bind(aSensor, TCallType::Sync);
    FitProvider(Data());
    UpdateFromSensor();
}

void TSensorParameter::SetSensorDataPart(const TDataPart& aValue) {
    fSensorDataPart.SetValue(aValue);
    FitProvider(Data());
    UpdateFromSensor();
}

void TSensorParameter::SetPinEncoding(bool aValue) {
    TParameter::SetPinEncoding(aValue);
    if (const ISensorPtr sensor = Sensor(); sensor && aValue) sensor->MaskDataInLog();
}

void TSensorParameter::UpdateFromSensor() {
    const ISensorPtr sensor = Sensor();
    // An unbound parameter keeps the bytes it last had; nothing here clears the provider.
    if (!sensor) return;
    const IOrnDataProviderPtr provider = Data();
    // An auto-sized provider takes the size of the sensor's whole data, not of the part. This must
    // come before the next line, which passes the provider's current value to Extract.
    if (provider->AutoSize()) provider->SetSize(sensor->DataSize());
    provider->SetValue(SensorDataPart().Extract(provider->Value(), sensor->Data()));
}

bool TSensorParameter::IsSecret(ISensor& aSensor) {
    // Another parameter's PIN may lie inside this one's part.
    return PinEncoding() || aSensor.IsDataMaskedInLog();
}

void TSensorParameter::SensorEvent(const IEventPtr<ISensor>& aEvent) {
    switch (aEvent->Code()) {
    case EVENT_CODE_CHANGE: {
        const ISensorPtr sensor = Sensor();
        // With asynchronous delivery an event of the former sensor can still arrive after a
        // rebind. Copying then would publish a change that the present sensor never made.
        if (!sensor || aEvent->PublisherRaw() != sensor.get()) {
            GetLogger()->Warn(QStringLiteral("Unexpected sensor"));
            return;
        }
        const auto change = EventAs<TDataChangeEvent<ISensor>>(aEvent);
        const TDataPart part = SensorDataPart();
        // A change that misses this part ends here, so parameters over other bytes of the same
        // sensor neither copy nor notify.
        if (!part.IsIntersect(change->DataParts())) return;
        // The level is checked first so that the data is fetched and turned into hex only when the
        // trace is written.
        if (LogLevelOn(TLogTypeCode::Trace))
            GetLogger()->Trace(QStringLiteral("%s: %s"),
                               {Name(), LoggedHex(part.Get(sensor->Data(), {TDataPart::gfUseBits}), IsSecret(*sensor))},
                               {QStringLiteral("param"), LogModuleName(sensor->Name())});
        // The copy comes before Changed(), so a subscriber that reads the value on that
        // notification finds the new bytes.
        UpdateFromSensor();
        Changed();
        break;
    }
    case EVENT_CODE_DELETE:
        // Drops the binding, and UpdateFromSensor then returns early without copying from the
        // deleted sensor.
        SetSensor(nullptr);
        Modified();
        break;
    case EVENT_CODE_REPLACE: {
        // The replacement already stands in the list under the old name.
        const ISensorPtr sensor = Sensor();
        if (!sensor) return;
        const ISensorsListPtr sensors = Sensors();
        // The old sensor is still bound and supplies the name to look up. The new one is bound
        // with asynchronous delivery, and when no sensor has that name the parameter becomes
        // unbound.
        SetSensor(sensors ? sensors->FindByName(sensor->Name()) : nullptr);
        Modified();
        break;
    }
    default:
        break;
    }
}

// ---- writing and history ----------------------------------------------------------

TOperationResult TSensorParameter::DoWriteData() {
    const ISensorPtr sensor = Sensor();
    if (!sensor) return TOperationResult::Done;
    const TDataPart part = SensorDataPart();
    const QString partText = part.ToString();
    // Taken once, so that the log line and the write use the same bytes even if the provider
    // changes meanwhile.
    const TBytes bytes = Data()->Value();
    GetLogger()->Info(QStringLiteral("Параметр: %s. Запись данных датчика \"%s\" (%s): %s"),
                      {Name(), sensor->Name(), partText, LoggedHex(bytes, IsSecret(*sensor))}, {});
    const TOperationResult result = sensor->WriteData(bytes, part);
    // A result other than Done or Error is returned as it is, with no closing log line and with
    // the provider left alone.
    if (result == TOperationResult::Done) {
        GetLogger()->Debug(QStringLiteral("Параметр: %s. Запись данных датчика \"%s\" (%s) завершена"),
                           {Name(), sensor->Name(), partText}, {});
    } else if (result == TOperationResult::Error) {
        SetLastErrorMessage(sensor->LastErrorMessage());
        GetLogger()->Error(QStringLiteral("Параметр: %s. Ошибка при записи данных датчика \"%s\" (%s)"),
                           {Name(), sensor->Name(), partText}, {});
        UpdateFromSensor();
    }
    return result;
}

IOrnDataProviderPtr TSensorParameter::GetHistoryData(int32_t aDataIndex) {
    IOrnDataProviderPtr result = TParameter::GetHistoryData(aDataIndex);
    const ISensorPtr sensor = Sensor();
    // The parameter's own record wins. The sensor's is consulted only when that is undefined and
    // the sensor records history.
    if (!result->IsUndefined() || !sensor || !sensor->NeedHistory()) return result;
    TBytes block;
    if (sensor->CachedHistoryDataIndex() == aDataIndex) {
        block = sensor->CachedHistoryData();
    } else {
        int32_t position = -1;
        int32_t dataIndex = 0;
        const IHistoryPtr history = sensor->History();
        // Find supplies the position that Read needs, so the order of the two calls is fixed. If
        // either fails, the result goes back still undefined and the cache keeps its former
        // record.
        if (!history->Find(aDataIndex, position) || !history->Read(position, dataIndex, block)) return result;
        // The next parameter over this sensor finds the record here.
        sensor->SetCachedHistoryData(aDataIndex, block);
    }
    // Cuts the part out of the recorded block the same way as out of live data, so each parameter
    // over the sensor gets its own bytes from one cached record.
    result->SetValue(SensorDataPart().Extract(result->Value(), block));
    return result;
}

bool TSensorParameter::IsParameterCrossingWith(const IParameterPtr& aParameter) {
    const auto other = std::dynamic_pointer_cast<TSensorParameter>(aParameter);
    if (!other || other.get() == this || other->Sensor() != Sensor()) return false;
    const TDataPart a = SensorDataPart();
    const TDataPart b = other->SensorDataPart();
    // The ranges are half-open: (0, 4) and (3, 2) give from 3 and to 4 and cross, while (0, 4) and
    // (4, 2) give 4 and 4 and do not. A size of 0 can never cross. The sums are 64-bit so that a
    // large start plus size cannot overflow.
    const int64_t from = std::max<int64_t>(a.Start, b.Start);
    const int64_t to = std::min(int64_t{a.Start} + a.Size, int64_t{b.Start} + b.Size);
    return from < to;
}

// ---- XML --------------------------------------------------------------------------

void TSensorParameter::LoadFromXML(const ILyxXmlNodePtr& aNode) {
    TParameter::LoadFromXML(aNode);
    // The sensor is looked up by name during this call, so the tab's sensors must be loaded before
    // its parameters. A name that is not found leaves the parameter unbound.
    LoadFromSensorInfoXML(aNode->ChildNodes()->FindByNodeName(kSensorInfoNode));
}

void TSensorParameter::LoadFromSensorInfoXML(const ILyxXmlNodePtr& aInfo) {
    // A missing element reads as an empty one: unbound, over the whole block.
    ILyxXmlNodePtr sensorNode;
    ILyxXmlNodePtr partNode;
    ILyxXmlNodePtr partBitsNode;
    if (aInfo) {
        const ILyxXmlNodesPtr children = aInfo->ChildNodes();
        sensorNode = children->FindByNodeName(QStringLiteral("Sensor"));
        if (!sensorNode) sensorNode = children->FindByNodeName(QStringLiteral("s"));
        partNode = children->FindByNodeName(kPartNode);
        partBitsNode = children->FindByNodeName(QStringLiteral("PartBits"));
    }
    ISensorPtr sensor;
    // An element with neither attribute counts as naming no sensor; when both are present, "Name"
    // wins over "n".
    if (sensorNode && (sensorNode->HasAttribute(QStringLiteral("Name")) || sensorNode->HasAttribute(QStringLiteral("n")))) {
        const QString name = sensorNode->HasAttribute(QStringLiteral("Name")) ? sensorNode->GetAttrs(QStringLiteral("Name"))
                                                                              : sensorNode->GetAttrs(QStringLiteral("n"));
        if (const ISensorsListPtr sensors = Sensors()) sensor = sensors->FindByName(name);
    }
    // "PartBits" takes precedence over the "Bits" attribute, while start and size come from "Part"
    // in either case.
    const TBytes bits = partBitsNode ? PartBitsOf(partBitsNode) : BitsOf(partNode ? AttrText(partNode, QStringLiteral("Bits")) : QString());
    const int32_t start = partNode ? partNode->GetAttrInt(QStringLiteral("Start")) : 0;
    const int32_t size = partNode ? partNode->GetAttrInt(QStringLiteral("Size")) : 0;
    // Called even when no sensor was found, so that loading over a bound parameter releases the
    // earlier sensor.
    SetSensorEx(sensor, TDataPart(start, size, bits));
}

void TSensorParameter::SaveToXML(const ILyxXmlNodePtr& aNode) {
    TParameter::SaveToXML(aNode);
    SaveToSensorInfoXML(aNode->ChildNodes()->GetItems(kSensorInfoNode));
}

void TSensorParameter::SaveToSensorInfoXML(const ILyxXmlNodePtr& aInfo) {
    const ILyxXmlNodesPtr children = aInfo->ChildNodes();
    const ILyxXmlNodePtr sensorNode = children->GetItems(QStringLiteral("s"));
    // When unbound, an "n" left in a reused element has to go, or the next load would bind the
    // parameter to that sensor again.
    if (const ISensorPtr sensor = Sensor()) sensorNode->SetAttrs(QStringLiteral("n"), sensor->Name());
    else sensorNode->Attributes()->DeleteByName(QStringLiteral("n"));
    const TDataPart part = SensorDataPart();
    const ILyxXmlNodePtr partNode = children->GetItems(kPartNode);
    partNode->SetAttrInt(QStringLiteral("Start"), part.Start);
    partNode->SetAttrInt(QStringLiteral("Size"), part.Size);
    // The same holds for "Bits": a leftover list would turn a byte range into a bit part on
    // loading. Bits 1 and 2 are written as "1,2", the form that BitsOf reads.
    if (part.Bits.empty()) {
        partNode->Attributes()->DeleteByName(QStringLiteral("Bits"));
    } else {
        QStringList bits;
        for (uint8_t bit : part.Bits) bits << QString::number(bit);
        partNode->SetAttrs(QStringLiteral("Bits"), bits.join(u','));
    }
    // Loading prefers "PartBits" to "Bits", so an old element left here would override the bits
    // just written.
    children->DeleteByName(QStringLiteral("PartBits"));
}

} // namespace dunel
