/*
 * Builds small tabs in memory, converts them and checks what is left in their lists. The base
 * fixture supplies an empty rule set and the work processes; the derived one fills the tab with an
 * older configuration and keeps pointers to the original objects, so that tests can compare
 * identities as well as names. The main test follows one run through sensors, parameters, rules
 * and read lists, then converts again and expects the same objects. The other tests cover runs
 * that stop early and the choice of flash sensors to replace.
 */
#include "orn/firmware/convert/convert.h"

#include "block/newblocksensors.h"
#include "block/workprocess.h"
#include "formula/boundparameters.h"
#include "formula/numericparameters.h"
#include "orn/model/legacysensors.h"
#include "orn/rules/defaultactions.h"
#include "orn/rules/paramconditions.h"
#include "orn/rules/rules.h"
#include "testing/exceptiontext.h"
#include "testing/paramtab.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The class name is asked of the concrete base class, so the argument must be an object derived
// from TSensor; the overload below needs a TParameter in the same way.
QString ClassOf(const ISensorPtr& aSensor) { return std::dynamic_pointer_cast<TSensor>(aSensor)->ClassName(); }
QString ClassOf(const IParameterPtr& aParameter) { return std::dynamic_pointer_cast<TParameter>(aParameter)->ClassName(); }

// Gives each test a fresh tab with sensors, parameters, rules and work processes, plus helpers
// that fill it and list its contents as text. Tests that need only a sensor or two use it
// directly.
class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loads a rule set whose group and rule nodes are both present but empty, so the rules in
        // the list afterwards are those a test adds and those the converter makes.
        rules->LoadData(ParseXmlNode(QStringLiteral("<Rules><groups id=\"0\"/><rules id=\"0\"/></Rules>")));
        // The work tab's processes, without its connection.
        tab.Services->Add<IWorkProcesses>(processes);
    }

    // The rule gets a caption and nothing else: the converter picks the rules to remove by
    // caption, so no condition or action is needed here.
    void AddRule(const QString& aCaption) { rules->RuleItems()->NewRuleItem()->SetCaption(aCaption); }
    QStringList RuleCaptions() {
        QStringList captions;
        for (const IRuleItemPtr& rule : rules->RuleItems()->ToArray()) captions << rule->Caption();
        return captions;
    }

    // A sensor of the kind T with settings given as key and text.
    template <typename T>
    ISensorPtr Sensor(const QString& aName, std::initializer_list<std::pair<const char*, const char*>> aProps) {
        // Settings go in as text under their short keys. Offsets are read as hexadecimal and sizes
        // as decimal: "o" = "0100" with "sz" = "128" describes bytes 0x100 to 0x17F.
        const auto sensor = tab.Add<T>(aName);
        for (const auto& [key, value] : aProps) sensor->Props().SetPropValue(QString::fromLatin1(key), QString::fromLatin1(value));
        return sensor;
    }

    // "Name:Class" of every sensor, in list order.
    QStringList SensorKinds() {
        // Name and class are joined so that one list comparison covers the order, the removals and
        // the kinds together.
        QStringList kinds;
        for (const ISensorPtr& sensor : tab.Sensors->ToArray()) kinds << sensor->Name() + u':' + ClassOf(sensor);
        return kinds;
    }

    // The tab must stay declared before the two members below, because both are initialised from
    // it; being declared first, it is also destroyed last.
    TParamTab tab{{.Parts = {tpSensors, tpParameters, tpRules}}};
    const std::shared_ptr<TRules> rules = tab.Services->Rules();
    const std::shared_ptr<TWorkProcesses> processes = TWorkProcesses::Create(&tab.Registry);
};

// The older configuration of a tab: two flash parts, a flash sensor that
// is no EEPROM sensor, the "ChangeEE" sensor and parameter, and one sensor
// of each older kind.
class ConvertFixtureTab : public ConvertTest {
protected:
    // The base set-up has to run first, since the rules are added to the set it loads. Sensors
    // come before the parameters and read entries that refer to them.
    void SetUp() override {
        ConvertTest::SetUp();
        // The three parts to merge end at 256, at 0x100 + 128 = 384 and at 0x200 + 16 = 528. The
        // gaps between them belong to no part.
        flash0 = Sensor<TEEPROMSensor>(QStringLiteral("Flash0"), {{"o", "0000"}, {"sz", "256"}, {"r", "B5"}, {"w", "BE"}});
        flash0->SetGroup(QStringLiteral("EEPROM"));
        flash1 = Sensor<TEEPROMSensor>(QStringLiteral("flash1"), {{"o", "0100"}, {"sz", "128"}});
        ring = Sensor<TEEPROMRingSensor>(QStringLiteral("FLASH_ring"), {{"o", "0200"}, {"sz", "16"}});
        // The name begins with "Flash" but the kind is not an EEPROM one, so this sensor must
        // survive the merge.
        Sensor<TBlockSensor>(QStringLiteral("FlashState"), {{"sz", "8"}});
        changeSensor = Sensor<TBlockSensor>(QStringLiteral("ChangeEE"), {{"sz", "4"}});
        // A zero read command with a write command makes this one a command sensor, while "Config"
        // below has both commands and keeps its class.
        Sensor<TBlockFlashSensor>(QStringLiteral("Save"), {{"r", "00"}, {"w", "53"}});
        Sensor<TBlockFlashSensor>(QStringLiteral("Config"), {{"r", "21"}, {"w", "22"}, {"sz", "4"}});
        Sensor<TBlockVarSizeSensor>(QStringLiteral("Log"), {});
        Sensor<TEEPROMSensor>(QStringLiteral("Calibration"), {{"o", "0010"}, {"sz", "8"}, {"r", "B5"}});

        inFlash0 = tab.AddOver<TCardinalParameter>(QStringLiteral("Speed"), flash0, TDataPart(4, 2));
        inFlash1 = tab.AddOver<TCardinalParameter>(QStringLiteral("Mode"), flash1, TDataPart(2, 2));
        // An empty data part stands for the whole sensor. That meaning would change once the
        // sensor is merged into a larger one, so this case needs its own check.
        wholeFlash1 = tab.AddOver<TBufParameter>(QStringLiteral("Table"), flash1, TDataPart::Empty());
        inRing = tab.AddOver<TCardinalParameter>(QStringLiteral("Last"), ring, TDataPart(1, 1, {3}));
        changeEE = tab.AddOver<TCardinalParameter>(QStringLiteral("ChangeEE"), changeSensor, TDataPart(0, 4));

        // Two captions name "ChangeEE" in different case and one does not, which shows that the
        // match ignores case and spares other rules.
        AddRule(QStringLiteral("ChangeEE: read"));
        AddRule(QStringLiteral("Flash state"));
        AddRule(QStringLiteral("changeee write"));

        const IWorkProcessPtr process = processes->NewWorkProcess();
        process->NewSensorReadinfo(flash0, {srkAtStart}, 1);
        process->NewSensorReadinfo(flash1, {srkAtStart, srkPeriodically}, 1);
        // An entry with no read kind at all; it has to go although its sensor remains in the tab.
        process->NewSensorReadinfo(tab.Sensors->FindByName(QStringLiteral("Log")), {}, 1);
        process->NewSensorReadinfo(changeSensor, {srkPeriodically}, 4);
    }

    // "Sensor/step" of each read entry of the first process.
    QStringList Reads() {
        // An entry that lost its sensor is shown as "-" instead of being skipped, so one left
        // behind by the converter would fail the comparison.
        QStringList reads;
        for (const ISensorReadInfoPtr& entry : LockedList(processes->GetItems(0)->SensorReadList())->ToArray())
            reads << (entry->Sensor() ? entry->Sensor()->Name() : QStringLiteral("-")) + u'/' + QString::number(entry->ReadOnStep());
        return reads;
    }

    // These keep pointing at the original objects. After a run flash0, changeSensor and changeEE
    // are the replaced ones and no longer the tab's, while the other parameters are still the
    // tab's own and have only been bound anew.
    ISensorPtr flash0, flash1, ring, changeSensor;
    std::shared_ptr<ISensorParameter> inFlash0, inFlash1, wholeFlash1, inRing, changeEE;
};

// Checks the result of one complete run step by step, then repeats the run on the converted tab.
// The checks after the second run rely on the pointers collected after the first.
TEST_F(ConvertFixtureTab, ConvertsTheOlderConfigurationAndASecondRunChangesNothing) {
    // The recorders are attached to the old objects before the run, because the replacement and
    // deletion notices are sent while it is in progress.
    TCodesOf<ISensor> flash0Events(flash0->Events());
    TCodesOf<ISensor> flash1Events(flash1->Events());
    TCodesOf<IParameter> changeEEEvents(changeEE->Events());

    TConvert(tab.Registry).ConvertAll();

    // "flash1" and "FLASH_ring" are missing because they were merged. The others keep their
    // relative order, so a replacement has to go into the old place and not to the end.
    const QStringList converted{
        QStringLiteral("Flash0:TNewBlockEEPROMSensor"),  QStringLiteral("FlashState:TNewBlockSensor"),   QStringLiteral("ChangeEE:TNewBlockReadFixedSensor"),
        QStringLiteral("Save:TNewBlockCommandSensor"),   QStringLiteral("Config:TBlockFlashSensor"),     QStringLiteral("Log:TNewBlockVarSizeSensor"),
        QStringLiteral("Calibration:TNewBlockEEPROMSensor")};
    EXPECT_EQ(SensorKinds(), converted);

    // The merge target: the address from the offset, the new commands, the
    // size over both parts, the group kept.
    const ISensorPtr target = tab.Sensors->FindByName(QStringLiteral("Flash0"));
    EXPECT_EQ(target->Props().GetPropValue(QStringLiteral("a")), QStringLiteral("0000"));
    EXPECT_EQ(target->Props().GetPropValue(QStringLiteral("r")), QStringLiteral("0A"));
    EXPECT_EQ(target->Props().GetPropValue(QStringLiteral("w")), QStringLiteral("0B"));
    // The size is the furthest end of the merged parts, 0x200 + 16 = 528, and not the sum of their
    // sizes, which would be 256 + 128 + 16 = 400.
    EXPECT_EQ(target->Props().GetPropValue(QStringLiteral("sz")), QStringLiteral("528"));
    EXPECT_EQ(target->DataSize(), 528);
    EXPECT_EQ(target->Group(), QStringLiteral("EEPROM"));
    const ISensorPtr calibration = tab.Sensors->FindByName(QStringLiteral("Calibration"));
    EXPECT_EQ(calibration->Props().GetPropValue(QStringLiteral("r")), QStringLiteral("B5")) << "only the merge target gets the new commands";
    // The write command 53 becomes 17 here, whereas a later test shows 44 passing through
    // unchanged.
    EXPECT_EQ(tab.Sensors->FindByName(QStringLiteral("Save"))->Props().GetPropValue(QStringLiteral("w")), QStringLiteral("17"));
    const ISensorPtr changeNew = tab.Sensors->FindByName(QStringLiteral("ChangeEE"));
    EXPECT_EQ(changeNew->Props().GetPropValue(QStringLiteral("r")), QStringLiteral("08"));
    // The old sensor had 4 bytes and the new one has 32, which is why the parameter over it must
    // be widened as well.
    EXPECT_EQ(changeNew->Props().GetPropValue(QStringLiteral("sz")), QStringLiteral("32"));

    // The parameters of the merged parts point into "Flash0", shifted by
    // their offsets; a whole-part parameter keeps its part's bytes.
    EXPECT_EQ(inFlash0->Sensor(), target);
    // "Flash0" starts at offset 0, so its own parameters do not move.
    EXPECT_EQ(inFlash0->SensorDataPart(), TDataPart(4, 2));
    EXPECT_EQ(inFlash1->Sensor(), target);
    // Offset 0x100 of the part plus 2 within it gives 0x102; the length stays 2.
    EXPECT_EQ(inFlash1->SensorDataPart(), TDataPart(0x102, 2));
    EXPECT_EQ(wholeFlash1->Sensor(), target);
    // The whole-sensor part has become an explicit range. Left empty, it would now cover all 528
    // bytes instead of the 128 of "flash1".
    EXPECT_EQ(wholeFlash1->SensorDataPart(), TDataPart(0x100, 128));
    EXPECT_EQ(inRing->Sensor(), target);
    // Only the byte offset is shifted, 0x200 + 1; the bit number 3 counts within the byte and
    // stays.
    EXPECT_EQ(inRing->SensorDataPart(), TDataPart(0x201, 1, {3}));
    // Real data is sent through the target to show that the new bindings also decode. The low byte
    // comes first, so 34 12 at 0x102 reads as 0x1234, and 0x08 at 0x201 has bit 3 set, which reads
    // as 1.
    TBytes bytes(528);
    bytes[0x102] = 0x34;
    bytes[0x103] = 0x12;
    bytes[0x201] = 0x08;
    target->UpdateDataPart({{TDataPart::Empty(), bytes}});
    EXPECT_EQ(inFlash1->Data()->AsCardinal(), 0x1234u);
    EXPECT_EQ(inRing->Data()->AsCardinal(), 1u);

    // Holders learnt of the replacement and of the merge.
    ASSERT_EQ(flash0Events.Codes, std::vector<int32_t>{EVENT_CODE_REPLACE});
    EXPECT_EQ(EventAs<TReplaceEvent<ISensor>>(flash0Events.Events[0])->NewObject(), target);
    // A merged part is deleted, not replaced, so its holders are not led to "Flash0" by a notice;
    // its parameters have to be moved by the converter itself.
    EXPECT_EQ(flash1Events.Codes, std::vector<int32_t>{EVENT_CODE_DELETE});

    // "ChangeEE" is a byte array over the whole new sensor.
    const IParameterPtr buffer = tab.Parameters->FindByName(QStringLiteral("ChangeEE"));
    ASSERT_EQ(ClassOf(buffer), QStringLiteral("TBufParameter"));
    // Four parameters were added before "ChangeEE", so index 4 shows that the new object took the
    // old one's place.
    EXPECT_EQ(tab.Parameters->IndexOf(buffer), 4);
    EXPECT_TRUE(std::dynamic_pointer_cast<TBufParameter>(buffer)->IsArrayData());
    const auto bufferBinding = std::dynamic_pointer_cast<ISensorParameter>(buffer);
    EXPECT_EQ(bufferBinding->Sensor(), changeNew);
    EXPECT_EQ(bufferBinding->SensorDataPart(), TDataPart(0, 32));
    // Only the last code is checked, as the parameter may report other changes before it, such as
    // the replacement of its sensor.
    ASSERT_EQ(changeEEEvents.Codes.back(), EVENT_CODE_REPLACE);
    EXPECT_EQ(EventAs<TReplaceEvent<IParameter>>(changeEEEvents.Events.back())->NewObject(), buffer);

    // The rules about "ChangeEE" gave way to the one that re-reads "Flash0".
    EXPECT_EQ(RuleCaptions(), (QStringList{QStringLiteral("Flash state"), QStringLiteral("ReloadFlash on ChangeEE")}));
    EXPECT_TRUE(rules->Modified());
    const IRuleItemPtr reload = rules->RuleItems()->ToArray().back();
    const auto condition = std::dynamic_pointer_cast<TParameterRuleCondition>(reload->Condition());
    ASSERT_TRUE(condition);
    EXPECT_EQ(condition->Parameter(), buffer);
    // The name held as a property is checked besides the resolved pointer, because the two must
    // agree; the same is done for the action's mask and sensor.
    EXPECT_EQ(condition->ParameterProperty()->Value(), QStringLiteral("ChangeEE"));
    EXPECT_TRUE(condition->CompareValueExists()->AsBool());
    ASSERT_EQ(reload->Processes()->Count(), 1);
    const IRuleItemProcessPtr then = reload->Processes()->GetItems(0);
    EXPECT_EQ(then->ProcessType(), riptThen);
    ASSERT_EQ(then->Actions()->Count(), 1);
    const auto action = std::dynamic_pointer_cast<TMaskedCmdAction>(then->Actions()->GetItems(0));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->MaskParam(), buffer);
    EXPECT_EQ(action->Sensor(), target);
    EXPECT_EQ(action->BlockSize(), 32);
    EXPECT_EQ(action->Props()->GetItemsByName(QStringLiteral("MaskParam"))->Value(), QStringLiteral("ChangeEE"));
    EXPECT_EQ(action->Props()->GetItemsByName(QStringLiteral("Sensor"))->Value(), QStringLiteral("Flash0"));
    // Cleared so that the check after the second run can tell whether that run touched the rules.
    rules->SetModified(false);

    // The read of the merged part went; the others follow their sensors.
    EXPECT_EQ(Reads(), (QStringList{QStringLiteral("Flash0/1"), QStringLiteral("ChangeEE/4")}));
    const std::vector<ISensorReadInfoPtr> entries = LockedList(processes->GetItems(0)->SensorReadList())->ToArray();
    EXPECT_EQ(entries[0]->Sensor(), target);
    EXPECT_EQ(entries[1]->Sensor(), changeNew);

    // Run again: the same objects, the same settings.
    const std::vector<ISensorPtr> sensorsBefore = tab.Sensors->ToArray();
    const std::vector<IParameterPtr> parametersBefore = tab.Parameters->ToArray();
    TConvert(tab.Registry).ConvertAll();
    EXPECT_EQ(tab.Sensors->ToArray(), sensorsBefore);
    EXPECT_EQ(tab.Parameters->ToArray(), parametersBefore);
    EXPECT_EQ(target->Props().GetPropValue(QStringLiteral("sz")), QStringLiteral("528"));
    EXPECT_EQ(target->Props().GetPropValue(QStringLiteral("r")), QStringLiteral("0A"));
    EXPECT_EQ(bufferBinding->SensorDataPart(), TDataPart(0, 32));
    EXPECT_EQ(rules->RuleItems()->ToArray(), (std::vector<IRuleItemPtr>{rules->RuleItems()->GetItems(0), reload}));
    EXPECT_FALSE(rules->Modified());
    EXPECT_EQ(LockedList(processes->GetItems(0)->SensorReadList())->ToArray(), entries);
}

// The check for "Flash0" must come before the first change, so the other sensors and the parameter
// "ChangeEE" have to be found in their older kinds after the error.
TEST_F(ConvertFixtureTab, WithoutFlash0NothingChanges) {
    tab.Sensors->Remove(flash0);
    // Taken after the removal, so that any difference found later comes from the converter.
    const QStringList before = SensorKinds();
    EXPECT_EQ(ExceptionText([&] { TConvert(tab.Registry).ConvertAll(); }), QStringLiteral("Exception:\"Flash0\" not found!"));
    EXPECT_EQ(SensorKinds(), before);
    EXPECT_EQ(ClassOf(tab.Parameters->FindByName(QStringLiteral("ChangeEE"))), QStringLiteral("TCardinalParameter"));
}

// Calls the two replacement functions directly. The class has to be looked up before the list is
// touched; the old object must still be the only entry afterwards, compared by pointer.
TEST_F(ConvertTest, ReplacingByAnUnregisteredKindChangesNothing) {
    const ISensorPtr sensor = Sensor<TBlockSensor>(QStringLiteral("A"), {});
    EXPECT_EQ(ExceptionText([&] { ReplaceSensorClass(tab.Sensors, sensor, QStringLiteral("TNoSuchSensor")); }),
              QStringLiteral("Exception:Sensor class not found - TNoSuchSensor"));
    const IParameterPtr parameter = tab.AddOver<TCardinalParameter>(QStringLiteral("P"), sensor, TDataPart(0, 1));
    EXPECT_EQ(ExceptionText([&] { ReplaceParameterClass(tab.Parameters, parameter, QStringLiteral("TNoSuchParameter")); }),
              QStringLiteral("Exception:Parameter class not found - TNoSuchParameter"));
    EXPECT_EQ(tab.Sensors->ToArray(), std::vector<ISensorPtr>{sensor});
    EXPECT_EQ(tab.Parameters->ToArray(), std::vector<IParameterPtr>{parameter});
}

// A flash sensor becomes a command sensor only when it has a write command and no read command.
// "Read" has the reverse and "None" has neither, so both stay as they are.
TEST_F(ConvertTest, AFlashSensorWithAReadCommandOrWithoutAWriteCommandStays) {
    // Present because a run without it would end with an error before reaching the flash sensors.
    Sensor<TEEPROMSensor>(QStringLiteral("Flash0"), {});
    Sensor<TBlockFlashSensor>(QStringLiteral("Read"), {{"r", "10"}, {"w", "00"}});
    Sensor<TBlockFlashSensor>(QStringLiteral("None"), {});
    Sensor<TBlockFlashSensor>(QStringLiteral("Write"), {{"r", "00"}, {"w", "44"}});
    TConvert(tab.Registry).ConvertAll();
    EXPECT_EQ(SensorKinds(), (QStringList{QStringLiteral("Flash0:TNewBlockEEPROMSensor"), QStringLiteral("Read:TBlockFlashSensor"),
                                          QStringLiteral("None:TBlockFlashSensor"), QStringLiteral("Write:TNewBlockCommandSensor")}));
    EXPECT_EQ(tab.Sensors->FindByName(QStringLiteral("Write"))->Props().GetPropValue(QStringLiteral("w")), QStringLiteral("44"));
}

// The merged size must be stored in the target before a part is removed. The target here is a kind
// without the setting "sz", so storing fails, and "flash1" must still be in the list with its data
// description intact.
TEST_F(ConvertTest, AMergeThatCannotSizeItsTargetLosesNoSensor) {
    Sensor<TNewBlockCommandSensor>(QStringLiteral("Flash0"), {});
    const ISensorPtr flash1 = Sensor<TEEPROMSensor>(QStringLiteral("flash1"), {{"o", "0100"}, {"sz", "128"}});
    EXPECT_EQ(ExceptionText([&] { TConvert(tab.Registry).ConvertAll(); }), QStringLiteral("Exception:StoreName: sz - not exists!"));
    EXPECT_EQ(tab.Sensors->FindByName(QStringLiteral("flash1")), flash1);
}

} // namespace
