/*
 * Converts the sensors, parameters, rules and read lists of a firmware's containers from the older
 * block kinds to the new-block kinds. TConvert takes all its lists from one interface container
 * and runs its steps in a fixed order, since later steps use objects that earlier ones have
 * replaced. An object changes its class by being replaced: a new one takes its place in the list,
 * receives its settings, and the old one announces the successor through its events. The loops
 * walk copies of the lists because their bodies add and remove items.
 */
#include "orn/firmware/convert/convert.h"

#include "block/newblocksensors.h"
#include "block/workprocessintf.h"
#include "formula/boundparameters.h"
#include "formula/numericparameters.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"
#include "foundation/tokenizer.h"
#include "foundation/utils.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventtypes.h"
#include "orn/model/legacysensors.h"
#include "orn/model/parameterslist.h"
#include "orn/model/sensorclasses.h"
#include "orn/model/sensorkeys.h"
#include "orn/model/sensorparameter.h"
#include "orn/rules/defaultactions.h"
#include "orn/rules/paramconditions.h"
#include "orn/rules/rules.h"

#include <algorithm>

namespace dunel {

namespace {

const QString kFlash0 = QStringLiteral("Flash0");
// Upper case on purpose: names and captions are put through UpperCase before they are compared
// with it, so any other spelling here would never match.
const QString kChangeEE = QStringLiteral("CHANGEEE");
// The spelling used for lookups by name and written into the new rule's settings.
const QString kChangeEEName = QStringLiteral("ChangeEE");
// Also the mark by which a later conversion knows that the rule exists. It must not begin with
// "ChangeEE", or ConvertRules would delete the rule again.
const QString kReloadRuleCaption = QStringLiteral("ReloadFlash on ChangeEE");
// The size setting of a parameter kind that has one.
const QString kParamSize = QStringLiteral("s");


// The command bytes the older generation used and their new values.
constexpr int32_t kOldEEPROMRead = 0xB5;
constexpr int32_t kNewEEPROMRead = 0x0A;
constexpr int32_t kOldEEPROMWrite = 0xBE;
constexpr int32_t kNewEEPROMWrite = 0x0B;
constexpr int32_t kChangeEECommand = 8;
constexpr int32_t kChangeEEExpectedSize = 32;
constexpr int32_t kOldSaveCommand = 0x53;
constexpr int32_t kNewSaveCommand = 0x17;
// The blocks of "Flash0" that one bit of the "ChangeEE" mask stands for.
constexpr int32_t kReloadBlockSize = 32;

// True for derived classes as well, so in a chain of such tests the order decides which one
// applies. Null gives false.
template <typename T, typename P>
bool Is(const std::shared_ptr<P>& aObject) {
    return std::dynamic_pointer_cast<T>(aObject) != nullptr;
}

// A hexadecimal setting; a malformed text counts as 0.
int32_t HexOrZero(const TProps& aProps, const QString& aKey) { return HexToIntDef(aProps.GetPropValue(aKey), 0); }

// Writes at least two hex digits, so 8 becomes "08" and 10 becomes "0A".
void SetHexByte(TProps& aProps, const QString& aKey, int32_t aValue) {
    aProps.SetPropValue(aKey, IntToHex(static_cast<uint32_t>(aValue), 2));
}

// Steps 1-3 of a replacement: the new object in the old one's place, with
// its name, group and settings; then the old one announces it (step 4).
template <typename TItem, typename TList, typename TClass>
std::shared_ptr<TItem> ReplaceByClass(const std::shared_ptr<TList>& aList, const std::shared_ptr<TItem>& aOld,
                                      const TClass& aClass) {
    // The caller must hold aOld itself, not a reference into the list, because the object is still
    // used after the list has let it go.
    CheckAssigned(aOld, QStringLiteral("ReplaceByClass"), QStringLiteral("aOld"));
    // The position can only be asked for while the old object is still in the list.
    const int32_t index = aList->IndexOf(aOld);
    aList->Remove(aOld);
    const std::shared_ptr<TItem> created = aClass.Create(aList, aOld->Name(), index);
    created->SetGroup(aOld->Group());
    created->Props().AssignPropsValues(&aOld->Props());
    // Sent last, so that listeners receive a successor that already has its group and settings.
    // The call is synchronous: they have dealt with it before the caller goes on.
    aOld->Events()->Call(std::make_shared<TReplaceEvent<TItem>>(TUncounted<TItem>::From(aOld), created), TCallType::Sync);
    return created;
}

} // namespace

// The class is looked up before the list is touched, so an unknown name throws with the old sensor
// still in place.
ISensorPtr ReplaceSensorClass(const ISensorsListPtr& aList, const ISensorPtr& aOld, const QString& aClassName) {
    const TSensorClass* sensorClass = SensorClassesList().FindClass(aClassName);
    if (!sensorClass) throw Exception(Format(QStringLiteral("Sensor class not found - %s"), {aClassName}));
    return ReplaceByClass<ISensor>(aList, aOld, *sensorClass);
}

IParameterPtr ReplaceParameterClass(const IParametersListPtr& aList, const IParameterPtr& aOld, const QString& aClassName) {
    const TParameterClass* parameterClass = ParameterClassesList().FindClass(aClassName);
    if (!parameterClass) throw Exception(Format(QStringLiteral("Parameter class not found - %s"), {aClassName}));
    return ReplaceByClass<IParameter>(aList, aOld, *parameterClass);
}

ISensorsListPtr TConvert::Sensors() { return Get<ISensorsList>(fInterfaceContainer); }

IParametersListPtr TConvert::Params() { return Get<IParametersList>(fInterfaceContainer); }

// Sensors come first because the "ChangeEE" parameter takes its size from its sensor, which may
// have just been set to 32. The rule is bound to the parameter and to "Flash0", so both must have
// reached their final objects by then. Read lists are tidied last, after sensors have been merged
// away.
void TConvert::ConvertAll() {
    ConvertSensors();
    ConvertChangeEEParameter();
    ConvertRules();
    ConvertWorkProcesses();
}

// Works in three stages: prepare "Flash0", merge the other flash sensors into it, then change the
// class of what remains. The merge needs the final target object, since parameters are bound to it
// directly.
void TConvert::ConvertSensors() {
    const ISensorsListPtr sensors = Sensors();

    // The merge target.
    ISensorPtr target = sensors->FindByName(kFlash0);
    // Checked before anything is changed, so a firmware without "Flash0" is left as it was.
    if (!target) throw Exception(QStringLiteral("\"Flash0\" not found!"));
    if (Is<TEEPROMSensor>(target)) {
        // Read from the old sensor before it is replaced, so a bad offset stops the conversion
        // early. It becomes a four-digit address: "100" gives "0100".
        const int32_t offset = HexToInt(target->Props().GetPropValue(kSensorOffset));
        target = ReplaceSensorClass(sensors, target, QStringLiteral("TNewBlockEEPROMSensor"));
        TProps& props = target->Props();
        props.SetPropValue(kSensorAddress, IntToHex(static_cast<uint32_t>(offset), 4));
        // Only the two known older command bytes are translated, B5 to 0A for reading and BE to 0B
        // for writing. Any other value stays as copied, including malformed text, which counts as
        // 0 here.
        if (HexOrZero(props, kSensorRead) == kOldEEPROMRead) SetHexByte(props, kSensorRead, kNewEEPROMRead);
        if (HexOrZero(props, kSensorWrite) == kOldEEPROMWrite) SetHexByte(props, kSensorWrite, kNewEEPROMWrite);
    }

    // The other EEPROM sensors named "flash..." become parts of the target.
    for (const ISensorPtr& sensor : sensors->ToArray()) {
        if (!Is<TEEPROMSensor>(sensor) && !Is<TEEPROMRingSensor>(sensor)) continue;
        const QString name = sensor->Name();
        // "Flash1" or "FLASH_X" is merged; an EEPROM sensor with another name is left to the last
        // loop.
        if (name == kFlash0 || !LowerCase(name).startsWith(u"flash")) continue;
        // Read before the sensor leaves the list: a setting that does not
        // convert stops the merge with nothing lost.
        const int32_t offset = HexToInt(sensor->Props().GetPropValue(kSensorOffset));
        // The first byte past the merged data. A sensor of 64 bytes at hex offset 100 (256) ends
        // at 320: a target of 256 bytes grows to 320, one of 512 keeps its size.
        const int32_t end = sensor->DataSize() + offset;
        const bool grow = IntSettingValue(target->Props().GetPropValue(kSensorSize)) < end;
        sensors->Remove(sensor);
        if (grow) target->Props().SetPropValue(kSensorSize, QString::number(end));
        // Every parameter bound to the merged sensor moves to the target and keeps pointing at the
        // same bytes.
        for (const IParameterPtr& parameter : Params()->ToArray()) {
            const auto bound = std::dynamic_pointer_cast<ISensorParameter>(parameter);
            if (!bound || bound->Sensor() != sensor) continue;
            TDataPart part = bound->SensorDataPart();
            // A part of size 0 means the whole block: here the merged
            // sensor's bytes, not the whole target.
            if (part.Size == 0) part.Size = sensor->DataSize();
            // The part counted from the start of the merged sensor and now counts from the start
            // of the target: start 4 at offset 256 becomes 260.
            part.Start += offset;
            bound->SetSensorEx(target, part);
        }
        // Announced only after the parameters have moved, so no listener finds one still bound to
        // the sensor that goes away.
        sensor->Events()->Call(EVENT_CODE_DELETE, TCallType::Sync);
    }

    // The older kinds become new-block kinds; the first matching rule applies.
    for (const ISensorPtr& sensor : sensors->ToArray()) {
        // Tested ahead of the class rules, as a "ChangeEE" of class TBlockSensor would otherwise
        // become a plain TNewBlockSensor and miss its fixed command and size.
        if (UpperCase(sensor->Name()) == kChangeEE && (Is<TNewBlockSensor>(sensor) || Is<TBlockSensor>(sensor))) {
            const ISensorPtr created = ReplaceSensorClass(sensors, sensor, QStringLiteral("TNewBlockReadFixedSensor"));
            SetHexByte(created->Props(), kSensorRead, kChangeEECommand);
            created->Props().SetPropValue(kSensorSize, QString::number(kChangeEEExpectedSize));
        } else if (Is<TBlockFlashSensor>(sensor)) {
            // Only a sensor that has a write command and no read command becomes a command sensor;
            // others of this class stay unchanged. With read "00" and write "53" it is converted
            // and its write command becomes "17".
            if (HexOrZero(sensor->Props(), kSensorRead) != 0 || HexOrZero(sensor->Props(), kSensorWrite) == 0) continue;
            const ISensorPtr created = ReplaceSensorClass(sensors, sensor, QStringLiteral("TNewBlockCommandSensor"));
            if (HexOrZero(created->Props(), kSensorWrite) == kOldSaveCommand) SetHexByte(created->Props(), kSensorWrite, kNewSaveCommand);
        } else if (Is<TBlockVarSizeSensor>(sensor)) {
            // Must stay ahead of the TBlockSensor test, so that a sensor matching both keeps its
            // variable size.
            ReplaceSensorClass(sensors, sensor, QStringLiteral("TNewBlockVarSizeSensor"));
        } else if (Is<TBlockSensor>(sensor)) {
            ReplaceSensorClass(sensors, sensor, QStringLiteral("TNewBlockSensor"));
        } else if (Is<TEEPROMSensor>(sensor)) {
            ReplaceSensorClass(sensors, sensor, QStringLiteral("TNewBlockEEPROMSensor"));
        }
    }
}

// Turns the "ChangeEE" number into a byte buffer over its whole sensor, the form in which the
// reload rule uses it as a mask.
void TConvert::ConvertChangeEEParameter() {
    const IParametersListPtr params = Params();
    for (const IParameterPtr& parameter : params->ToArray()) {
        if (UpperCase(parameter->Name()) != kChangeEE || !Is<TCardinalParameter>(parameter)) continue;
        // Taken from the old parameter before the replacement, because the new one is bound to it
        // by hand below.
        const ISensorPtr sensor = std::dynamic_pointer_cast<ISensorParameter>(parameter)->Sensor();
        const IParameterPtr created = ReplaceParameterClass(params, parameter, QStringLiteral("TBufParameter"));
        const auto buffer = std::dynamic_pointer_cast<TBufParameter>(created);
        if (!buffer) throw Exception(QStringLiteral("Invalid class typecast"));
        // A parameter without a sensor gets an empty part.
        const int32_t size = sensor ? sensor->DataSize() : 0;
        buffer->SetIsArrayData(true);
        // Covers the sensor from its first byte: with 32 bytes of data the part is (0, 32).
        buffer->SetSensorEx(sensor, TDataPart(0, size));
        // The byte-array kind keeps its size in the part; a kind with a size
        // setting gets it too.
        if (TProp* sizeProp = buffer->Props().Find(kParamSize)) sizeProp->SetValue(QString::number(size));
    }
}

// Replaces the rules whose caption begins with "ChangeEE", in any letter case, by one reload rule.
// Running it again on its own result changes nothing, as no caption matches any more and the
// reload rule is found.
void TConvert::ConvertRules() {
    const IRulesPtr rules = Get<IRules>(fInterfaceContainer);
    const IRuleItemsPtr items = rules->RuleItems();
    bool modified = false;
    for (const IRuleItemPtr& rule : items->ToArray()) {
        if (!UpperCase(rule->Caption()).startsWith(kChangeEE)) continue;
        rule->Delete();
        modified = true;
    }
    // Read again after the deletions, so that only rules still in the list are searched.
    const std::vector<IRuleItemPtr> remaining = items->ToArray();
    const auto isReload = [](const IRuleItemPtr& aRule) { return aRule->Caption() == kReloadRuleCaption; };
    if (std::none_of(remaining.begin(), remaining.end(), isReload)) {
        AddReloadFlashRule(*items);
        modified = true;
    }
    // Set only after a real change, so that an already converted firmware is not marked as
    // modified by this step.
    if (modified) rules->SetModified(true);
}

// Builds a rule that reacts to "ChangeEE" and runs a masked command on "Flash0". changeEE may be
// null; the settings then still carry the name.
void TConvert::AddReloadFlashRule(IRuleItems& aItems) {
    const IParameterPtr changeEE = Params()->FindByName(kChangeEEName);
    const IRuleItemPtr rule = aItems.NewRuleItem();
    rule->SetCaption(kReloadRuleCaption);

    const auto condition = TCustomRuleCondition::Make<TParameterRuleCondition>(rule);
    // Set inside an update: the new rule runs at the next change of
    // "ChangeEE", not while the tab is being converted.
    condition->Props()->BeginUpdate();
    condition->ParameterProperty()->SetValue(kChangeEEName);
    condition->CompareValueExists()->SetAsBool(true);
    condition->Props()->EndUpdate();
    // The settings hold only the name; the object itself is handed over separately, once the
    // update has ended.
    condition->SetParameter(changeEE);
    rule->SetCondition(condition);

    // The action belongs to a "then" process, which is created here because the rule is new.
    const auto action = TCustomRuleAction::Make<TMaskedCmdAction>(rule->Processes()->NewProcess(riptThen)->Actions());
    action->Props()->BeginUpdate();
    // Prefers the found parameter's own spelling of the name and falls back on the constant.
    action->Props()->GetItemsByName(QStringLiteral("MaskParam"))->SetValue(changeEE ? changeEE->Name() : kChangeEEName);
    action->Props()->GetItemsByName(QStringLiteral("Sensor"))->SetValue(kFlash0);
    action->SetBlockSize(kReloadBlockSize);
    action->Props()->EndUpdate();
    action->SetMaskParam(changeEE);
    // Looked up now and not earlier, as ConvertSensors may have put a new object in the place of
    // "Flash0".
    action->SetSensor(Sensors()->FindByName(kFlash0));
}

void TConvert::ConvertWorkProcesses() {
    for (const IWorkProcessPtr& process : Get<IWorkProcesses>(fInterfaceContainer)->ToArray()) {
        // The work thread locks the list for a whole pass.
        auto entries = LockedList(process->SensorReadList());
        // Removes entries that have no sensor or nothing left to read. The loop walks a copy, so
        // removing from the locked list does not disturb it, and each list is released before the
        // next process is handled.
        for (const ISensorReadInfoPtr& entry : entries->ToArray())
            if (!entry->Sensor() || entry->ReadKinds().Empty()) entries->Remove(entry);
    }
}

} // namespace dunel
