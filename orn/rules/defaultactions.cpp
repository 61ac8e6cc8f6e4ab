/*
 * Turns the settings of three kinds of rule action into work: a message with parameter values put
 * in, one read or write of a sensor range, and a read of the sensor blocks a bit mask selects.
 * DoInitProps declares the settings, DoLoadData fills them and then looks up the named objects,
 * and DoExecute uses what is bound at that moment. Bindings are weak references changed through
 * FollowEvents, so the event subscription moves together with the reference. A body therefore
 * locks its object once and handles a missing one by logging an error instead of reading or
 * writing.
 */
#include "orn/rules/defaultactions.h"

#include "orn/rules/condition.h"
#include "orn/model/showevents.h"
#include "orn/rules/tabselectors.h"

#include "customprops/propertyeditor.h"
#include "formula/ornformula.h"
#include "foundation/dataparts.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/parameterintf.h"
#include "orn/model/sensorintf.h"
#include "orn/model/tabstate.h"

namespace dunel {

namespace {
// These are the keys for GetItemsByName. The stored XML uses the short name given to NewProperty
// instead, so the sensor is "Sensor" in code but "s" in the settings text.
const QString kMsgProp = QStringLiteral("Msg");
const QString kSensorProp = QStringLiteral("Sensor");
const QString kWriteProp = QStringLiteral("Write");
const QString kWriteDataProp = QStringLiteral("WriteData");
const QString kBlockOffsetProp = QStringLiteral("BlockOffset");
const QString kBlockSizeProp = QStringLiteral("BlockSize");
const QString kMaskParamProp = QStringLiteral("MaskParam");

TWorkModeKind WorkModeOf(TInterfaceContainer& aInterfaceContainer) {
    return Get<IWorkMode>(aInterfaceContainer)->Current();
}

QString Quoted(const QString& aText) { return u'"' + aText + u'"'; }
} // namespace

// ---- TShowEventRuleAction

const TRuleActionClass& TShowEventRuleAction::Class() {
    // A function-local static is built on the first call, also when threads race for it, and the
    // returned reference stays valid from then on.
    static const TRuleActionClass c{"TShowEventRuleAction", QStringLiteral("se"), QStringLiteral("Показать сообщение"),
                                    [](const IRuleActionsPtr& aOwner) -> IRuleActionPtr {
                                        return Make<TShowEventRuleAction>(aOwner);
                                    }};
    return c;
}

void TShowEventRuleAction::DoInitProps() {
    TCustomRuleAction::DoInitProps();
    // CDATA lets the message hold characters such as < and & without escaping.
    Props()->NewProperty(kMsgProp, QStringLiteral("m"), cpetMemo, QStringLiteral("Текст сообщения"))
        ->SetStoreType(TValueStoreType::CDataText);
}

QString TShowEventRuleAction::Msg() { return Props()->GetItemsByName(kMsgProp)->Value(); }
void TShowEventRuleAction::SetMsg(const QString& aValue) { Props()->GetItemsByName(kMsgProp)->SetValue(aValue); }

void TShowEventRuleAction::DoExecute(TInterfaceContainer& aInterfaceContainer) {
    // Parameters are replaced at each run, so the message shows current values: with Temp at 42,
    // "$Temp" becomes "42". The stored text keeps its placeholders.
    const QString text = ReplaceParametersInFormula(&aInterfaceContainer, Msg(), QString());
    Get<IShowEvents>(aInterfaceContainer)->Info(text);
}

// ---- TCustomSensorRuleAction

void TCustomSensorRuleAction::NewSensorProperty() {
    // Declared by a separate call, not in a DoInitProps of this class, so that each kind picks its
    // place: the send command puts it first, the masked read after its mask.
    Props()
        ->NewProperty(kSensorProp, QStringLiteral("s"), cpetCustomDialog, QStringLiteral("Датчик"))
        ->Editor()
        ->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>(
            [this](const ICustomXMLPropertyPtr&) { return ExecuteSensorDialog(); }));
}

int32_t TCustomSensorRuleAction::IntProp(const QString& aName) {
    const ICustomXMLPropertyPtr property = Props()->GetItemsByName(aName);
    // A setting left empty counts as 0, so a command with neither offset nor size gets the range
    // (0, 0).
    return property->IsNull() ? 0 : property->AsInt();
}

void TCustomSensorRuleAction::SetRulesModified() {
    if (const IRulesPtr rules = Rules()) rules->SetModified(true);
}

// Null unbinds, and the sensor already held changes nothing. Only the reference and its
// subscription move here; the name in the "Sensor" setting stays as it is.
void TCustomSensorRuleAction::SetSensor(const ISensorPtr& aValue) {
    // The handler runs while the subscription holds this action.
    FollowEvents<ISensor>(fSensor, aValue, SelfAs<IRuleAction>(), [this](const IEventPtr<ISensor>& aEvent) { SensorEvent(aEvent); });
}

void TCustomSensorRuleAction::BindSensorByName() {
    // The registry is asked for only when the action has a rule set. Without a rule set, a sensor
    // list or a sensor of that name, the result is null and any earlier binding is dropped.
    TInterfaceContainer* registry = Rules() ? &InterfaceContainer() : nullptr;
    const auto list = registry ? Find<ISensorsList>(*registry) : nullptr;
    SetSensor(list ? list->FindByName(Props()->GetItemsByName(kSensorProp)->Value()) : nullptr);
}

void TCustomSensorRuleAction::DoLoadData(const ILyxXmlNodePtr& aDataNode) {
    // The base goes first because the lookup reads the sensor name from the loaded settings.
    TCustomRuleAction::DoLoadData(aDataNode);
    BindSensorByName();
}

void TCustomSensorRuleAction::SensorEvent(const IEventPtr<ISensor>& aEvent) {
    // A replacement is looked up by the name in the setting, not taken from the event. Other event
    // codes return early, so an ordinary sensor event does not mark the rule set modified.
    if (aEvent->Code() == EVENT_CODE_DELETE) SetSensor(nullptr);
    else if (aEvent->Code() == EVENT_CODE_REPLACE) BindSensorByName();
    else return;
    SetRulesModified();
}

bool TCustomSensorRuleAction::ExecuteSensorDialog() {
    // The choice comes back through SetSensor, which keeps the subscription in step with the new
    // binding.
    return PickTabObject(InterfaceContainer(), Sensor(), [this](const ISensorPtr& aChosen) { SetSensor(aChosen); },
                         Props()->GetItemsByName(kSensorProp));
}

// ---- TSendCmdRuleAction

const TRuleActionClass& TSendCmdRuleAction::Class() {
    static const TRuleActionClass c{"TSendCmdRuleAction", QStringLiteral("sc"), QStringLiteral("Передать команду блоку"),
                                    [](const IRuleActionsPtr& aOwner) -> IRuleActionPtr {
                                        return Make<TSendCmdRuleAction>(aOwner);
                                    }};
    return c;
}

void TSendCmdRuleAction::DoInitProps() {
    TCustomSensorRuleAction::DoInitProps();
    NewSensorProperty();
    // A new action writes by default; reading has to be chosen by clearing this setting.
    Props()->NewProperty(kWriteProp, QStringLiteral("w"), cpetCheckBox, QStringLiteral("Запись"))->SetAsBool(true);
    Props()->NewProperty(kWriteDataProp, QStringLiteral("wd"), cpetEdit, QStringLiteral("Данные для записи"));
    Props()->NewProperty(kBlockOffsetProp, QStringLiteral("bo"), cpetEdit, QStringLiteral("Смещение"));
    Props()->NewProperty(kBlockSizeProp, QStringLiteral("bs"), cpetEdit, QStringLiteral("Размер блока"));
}

bool TSendCmdRuleAction::WritesToController() { return Props()->GetItemsByName(kWriteProp)->AsBool(); }

QString TSendCmdRuleAction::DisplayText() {
    QString text = (WritesToController() ? QStringLiteral("Запись ") : QStringLiteral("Чтение ")) +
                   Props()->GetItemsByName(kSensorProp)->Value();
    const ICustomXMLPropertyPtr offset = Props()->GetItemsByName(kBlockOffsetProp);
    // The size appears only together with an offset: offset 16 and size 2 give "Запись Flash0 16
    // (2)", while a size alone adds nothing.
    if (offset->IsNotNull())
        text += Format(QStringLiteral(" %s (%s)"), {offset->Value(), Props()->GetItemsByName(kBlockSizeProp)->Value()});
    return text;
}

void TSendCmdRuleAction::DoExecute(TInterfaceContainer& aInterfaceContainer) {
    // The counted reference keeps the sensor alive to the end of this run, even if it is unbound
    // on the main thread meanwhile.
    const ISensorPtr sensor = Sensor();
    const IRuleItemPtr rule = OwnerRuleItem();
    const QString ruleText = rule ? rule->DisplayText() : QString();
    // Tested before the work mode, so a missing sensor is reported in view mode too.
    if (!sensor) {
        RulesLog(TLogTypeCode::Error, QStringLiteral("Правило: %s: датчик не задан!"), {ruleText}, {});
        return;
    }
    // Only view mode stops this command, whereas the masked read runs in wmWork alone.
    if (WorkModeOf(aInterfaceContainer) == wmView) return;
    const int32_t offset = IntProp(kBlockOffsetProp);
    const int32_t size = IntProp(kBlockSizeProp);
    const TDataPart range(offset, size);
    const QString tail = Quoted(sensor->Name()) + QStringLiteral(", смещение: 0x%.4X, размер: %d");
    if (WritesToController()) {
        // Converted first: data that does not convert fails before a write is logged.
        const TBytes data = HexStrToBytes(Props()->GetItemsByName(kWriteDataProp)->Value());
        RulesLog(TLogTypeCode::Info, QStringLiteral("Правило: %s: запись данных датчика ") + tail, {ruleText, offset, size}, {});
        sensor->WriteData(data, range);
    } else {
        RulesLog(TLogTypeCode::Info, QStringLiteral("Правило: %s: чтение данных датчика ") + tail, {ruleText, offset, size}, {});
        sensor->ReadData({range}, true);
    }
}

// ---- TMaskedCmdAction

const TRuleActionClass& TMaskedCmdAction::Class() {
    static const TRuleActionClass c{"TMaskedCmdAction", QStringLiteral("mc"), QStringLiteral("Чтение датчика по маске"),
                                    [](const IRuleActionsPtr& aOwner) -> IRuleActionPtr {
                                        return Make<TMaskedCmdAction>(aOwner);
                                    }};
    return c;
}

void TMaskedCmdAction::DoInitProps() {
    TCustomSensorRuleAction::DoInitProps();
    Props()
        ->NewProperty(kMaskParamProp, QStringLiteral("m"), cpetCustomDialog, QStringLiteral("Маскирующий параметр"))
        ->Editor()
        ->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>(
            [this](const ICustomXMLPropertyPtr&) { return ExecuteMaskDialog(); }));
    NewSensorProperty();
    Props()->NewProperty(kBlockSizeProp, QStringLiteral("bs"), cpetEdit, QStringLiteral("Размер блока"));
}

// An unset size comes back as 0, which DoExecute refuses.
int32_t TMaskedCmdAction::BlockSize() { return IntProp(kBlockSizeProp); }
void TMaskedCmdAction::SetBlockSize(int32_t aValue) { Props()->GetItemsByName(kBlockSizeProp)->SetAsInt(aValue); }

void TMaskedCmdAction::SetMaskParam(const IParameterPtr& aValue) {
    // The handler runs while the subscription holds this action.
    FollowEvents<IParameter>(fMaskParam, aValue, SelfAs<IRuleAction>(),
                             [this](const IEventPtr<IParameter>& aEvent) { MaskParamEvent(aEvent); });
}

void TMaskedCmdAction::MaskParamEvent(const IEventPtr<IParameter>& aEvent) {
    if (aEvent->Code() == EVENT_CODE_DELETE) {
        SetMaskParam(nullptr);
    } else if (aEvent->Code() == EVENT_CODE_REPLACE) {
        // Unlike the sensor, the new mask parameter is taken from the event itself. An event with
        // the replace code but another type unbinds the mask.
        const auto replace = std::dynamic_pointer_cast<TReplaceEvent<IParameter>>(aEvent);
        SetMaskParam(replace ? replace->NewObject() : nullptr);
    } else {
        return;
    }
    SetRulesModified();
}

void TMaskedCmdAction::DoLoadData(const ILyxXmlNodePtr& aDataNode) {
    // Loads the settings and binds the sensor; the mask name read below is among those settings.
    TCustomSensorRuleAction::DoLoadData(aDataNode);
    TInterfaceContainer* registry = Rules() ? &InterfaceContainer() : nullptr;
    const auto list = registry ? Find<IParametersList>(*registry) : nullptr;
    SetMaskParam(list ? list->FindByName(Props()->GetItemsByName(kMaskParamProp)->Value()) : nullptr);
}

bool TMaskedCmdAction::ExecuteMaskDialog() {
    return PickTabObject(InterfaceContainer(), MaskParam(), [this](const IParameterPtr& aChosen) { SetMaskParam(aChosen); },
                         Props()->GetItemsByName(kMaskParamProp));
}

void TMaskedCmdAction::DoExecute(TInterfaceContainer& aInterfaceContainer) {
    // Comes before the checks of the settings, so outside wmWork an incomplete action stays
    // silent.
    if (WorkModeOf(aInterfaceContainer) != wmWork) return;
    // These names become the log prefix, such as "[action] [Правило_1]", so the texts below leave
    // the rule out.
    const QStringList names = LogModuleNames();
    const IParameterPtr mask = MaskParam();
    if (!mask) {
        RulesLog(TLogTypeCode::Error, QStringLiteral("маскирующий параметр не задан!"), {}, names);
        return;
    }
    const ISensorPtr sensor = Sensor();
    if (!sensor) {
        RulesLog(TLogTypeCode::Error, QStringLiteral("датчик не задан!"), {}, names);
        return;
    }
    const int32_t size = BlockSize();
    // With size 0 each set bit would give the same empty range at offset 0.
    if (size == 0) {
        RulesLog(TLogTypeCode::Error, QStringLiteral("размер блока не задан!"), {}, names);
        return;
    }
    // Bit 0 is the lowest bit of the first byte: the value 05 00 gives bits 0 and 2, logged as
    // "0,2", while 0F gives "0-3".
    const std::vector<int32_t> bits = GetSetBitNumbers(mask->Data()->Value());
    const QString what = Quoted(sensor->Name()) + QStringLiteral(" по маске ") +
                         Quoted(IntegersToRangesStr(bits, QStringLiteral(","), QStringLiteral("-")));
    RulesLog(TLogTypeCode::Info, QStringLiteral("чтение данных датчика %s (размер блока: %d)"), {what, size}, names);
    TDataParts ranges;
    for (const int32_t n : bits) {
        RulesLog(TLogTypeCode::Info, QStringLiteral("- смещение (бит: %d): 0x%.4X"), {n, n * size}, names);
        // Bit n selects block n: with size 32, bit 2 reads 32 bytes from offset 64 (0x0040).
        ranges.emplace_back(n * size, size);
    }
    // A mask without set bits is not an error; it ends with a warning and no request.
    if (ranges.empty()) {
        RulesLog(TLogTypeCode::Warning, QStringLiteral("чтение данных датчика %s - нет заданий для чтения"), {what}, names);
        return;
    }
    // All blocks go into one request. A read can fail in two ways, each with its own message:
    // ReadData throws when it cannot start, or it returns a request already in the error state. A
    // request still under way passes without a message, since nothing here waits for it.
    try {
        const IReadDataRequestPtr request = sensor->ReadData(ranges, true);
        if (request && request->State() == TOperationResult::Error)
            RulesLog(TLogTypeCode::Error, QStringLiteral("Ошибка чтения данных датчика %s"), {what}, names);
    } catch (const std::exception&) {
        // The exception ends here, so the log names the sensor and the bits instead of the
        // exception's text.
        RulesLog(TLogTypeCode::Error, QStringLiteral("чтение данных датчика %s"), {what}, names);
    }
}

} // namespace dunel
