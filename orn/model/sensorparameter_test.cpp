/*
 * Checks how a parameter bound to a part of a sensor's bytes reads, follows, writes, saves and
 * recalls those bytes. The tests build a tab, add a sensor with known bytes, bind parameters
 * through AddOver or through loaded XML, then drive the sensor and compare the parameter's value,
 * its published codes and the log. Small parameter classes stand in for the real kinds, sizing
 * their data provider from the bound part, and one sensor class fails its writes on purpose. Where
 * a parameter follows its sensor in pool tasks, the test must await the sensor's events before it
 * looks at the value.
 */
#include "orn/model/sensorparameter.h"
#include "orn/model/computedsensors.h"
#include "orn/model/dataproviders.h"
#include "testing/exceptiontext.h"
#include "testing/paramtab.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dunel;

namespace {

// The bytes of a part, sized like a byte-array parameter: the part's size,
// or the whole sensor.
class TPartParameter : public TSensorParameter {
public:
    // The class object is a function-local static, so its address stays the same for the whole run
    // and can be handed to TScopedParameterClasses.
    static const TParameterClass& Class() {
        static const TParameterClass partClass = TParameterClass::Make<TPartParameter>(QStringLiteral("TPartParameter"), QString());
        return partClass;
    }

protected:
    // A part of size 0 stands for the whole sensor, so the provider takes its size from the data;
    // otherwise the size is fixed. TDataPart(2, 4) gives a 4-byte value, TDataPart::Empty() one as
    // long as the sensor's data.
    void FitProvider(const IOrnDataProviderPtr& aProvider) override {
        const TDataPart part = SensorDataPart();
        aProvider->SetAutoSize(part.Size == 0);
        if (part.Size > 0) aProvider->SetSize(part.Size);
    }

private:
    // The constructor is private, so the class object is what makes instances; Make needs this
    // friendship to reach it.
    friend struct dunel::TParameterClass;
    TPartParameter() = default;
};

// A raw number over a part, taken from the part's width as the numeric
// kinds take it.
class TNumberParameter : public TSensorParameter {
public:
    // The registered name differs from the C++ name. XML must say cn="TCardinalParameter" to get
    // this class, as the counter test does.
    static const TParameterClass& Class() {
        static const TParameterClass numberClass = TParameterClass::Make<TNumberParameter>(QStringLiteral("TCardinalParameter"), QString());
        return numberClass;
    }

protected:
    IOrnDataProviderPtr DoCreateDataProvider() override { return std::make_shared<TCardinalDataProvider>(); }
    // The part's width wins, then the sensor's data size. With neither known, the provider keeps
    // the width it was made with.
    void FitProvider(const IOrnDataProviderPtr& aProvider) override {
        // Relies on DoCreateDataProvider making this very kind; with another provider the cast
        // would give null and the calls below would fail.
        const auto cardinal = std::dynamic_pointer_cast<TCardinalDataProvider>(aProvider);
        const TDataPart part = SensorDataPart();
        const ISensorPtr sensor = Sensor();
        if (part.Size > 0) cardinal->SetMaxSize(part.Size);
        else if (sensor && sensor->DataSize() > 0) cardinal->SetMaxSize(sensor->DataSize());
    }

private:
    friend struct dunel::TParameterClass;
    TNumberParameter() = default;
};

// A sensor whose writes fail the way the controller link reports it.
class TFailingSensor final : public TSensor {
public:
    static const TSensorClass& Class() {
        static const TSensorClass sensorClass = TSensorClass::Make<TFailingSensor>(QStringLiteral("TFailingSensor"), QString());
        return sensorClass;
    }

protected:
    // The request is ignored: each write throws, which lets a test see what the parameter does
    // with its value, its log and its events when the sensor refuses.
    TOperationResult DoWriteData(const IWriteDataRequestPtr&) override { throw Exception(QStringLiteral("Блок не ответил")); }

private:
    friend struct dunel::TSensorClass;
    TFailingSensor() = default;
};

// Creates a parameter in the tab's list through its class object, then binds sensor and part in
// one call. A null sensor gives an unbound parameter that still has a part. The default name
// repeats across calls, so tests that look at names in the log pass their own.
template <typename T = TPartParameter>
std::shared_ptr<T> AddOver(TParamTab& aTab, const ISensorPtr& aSensor, const TDataPart& aPart,
                           const QString& aName = QStringLiteral("p")) {
    auto parameter = std::dynamic_pointer_cast<T>(T::Class().Create(aTab.Parameters, aName));
    parameter->SetSensorEx(aSensor, aPart);
    return parameter;
}

// Saves into a fresh node, so the text shows just what this save wrote, and returns the binding
// element alone.
QString SensorInfoOf(IParameter& aParameter) {
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("p"));
    aParameter.SaveToXML(node);
    return OneLineXml(node->ChildNodes()->FindByNodeName(QStringLiteral("SensorInfo")));
}

} // namespace

// Four parameters watch 8 bytes: high holds bytes 4-7, middle 2-5, whole all of them, and bits
// holds bits 0 and 7 of byte 1. Each should publish a change only when the updated part meets its
// own.
TEST(SensorParameter, FollowsTheChangesThatTouchItsPart) {
    TParamTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00 00 00 00 00");
    const auto high = AddOver(tab, sensor, TDataPart(4, 4));
    const auto middle = AddOver(tab, sensor, TDataPart(2, 4));
    const auto whole = AddOver(tab, sensor, TDataPart::Empty());
    const auto bits = AddOver(tab, sensor, TDataPart(1, 1, {0, 7}));
    // Subscribed after the binding, so the counts start from zero and show the updates alone.
    TCodesOf<IParameter> highCodes(high->Events()), middleCodes(middle->Events()), wholeCodes(whole->Events()),
        bitCodes(bits->Events());
    auto counts = [&] {
        return std::vector<size_t>{highCodes.Count(), middleCodes.Count(), wholeCodes.Count(), bitCodes.Count()};
    };

    // The counts are running totals in the order high, middle, whole, bits, and the sensor keeps
    // its bytes from case to case, so the order of the cases matters.
    struct Case {
        const char* name;
        TDataPartValuePairs pairs;
        std::vector<size_t> counts;
        const char *high, *middle, *whole, *bits;
    };
    // Byte 1 is followed through the cases. 81 has bits 0 and 7 set, which the bits parameter
    // packs into 03. Setting bit 3 makes it 89 and leaves that parameter alone; clearing bit 7
    // makes it 09, and the packed value falls to 01. The last case names the whole data but brings
    // one byte: byte 0 becomes FF, the rest stay, and still all four publish.
    const Case cases[] = {
        {"the low bytes", {{TDataPart(0, 4), H("01 81 03 04")}}, {0, 1, 1, 1}, "00 00 00 00", "03 04 00 00",
         "01 81 03 04 00 00 00 00", "03"},
        {"the high bytes", {{TDataPart(6, 2), H("07 08")}}, {1, 1, 2, 1}, "00 00 07 08", "03 04 00 00",
         "01 81 03 04 00 00 07 08", "03"},
        {"a bit the part does not list", {{TDataPart(1, 1, {3}), H("08")}}, {1, 1, 3, 1}, "00 00 07 08", "03 04 00 00",
         "01 89 03 04 00 00 07 08", "03"},
        {"a bit it lists", {{TDataPart(1, 1, {7}), H("00")}}, {1, 1, 4, 2}, "00 00 07 08", "03 04 00 00",
         "01 09 03 04 00 00 07 08", "01"},
        {"the whole data", {{TDataPart::Empty(), H("FF")}}, {2, 2, 5, 3}, "00 00 07 08", "03 04 00 00",
         "FF 09 03 04 00 00 07 08", "01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sensor->UpdateDataPart(c.pairs);
        // Read straight after the update with no Await, so this relies on the binding made by
        // AddOver following the sensor within the call.
        EXPECT_EQ(counts(), c.counts);
        EXPECT_EQ(high->Data()->Value(), H(c.high));
        EXPECT_EQ(middle->Data()->Value(), H(c.middle));
        EXPECT_EQ(whole->Data()->Value(), H(c.whole));
        EXPECT_EQ(bits->Data()->Value(), H(c.bits));
    }
    // A change that names no parts touches every parameter.
    sensor->Events()->Call(std::make_shared<TDataChangeEvent<ISensor>>(std::static_pointer_cast<ISensor>(sensor), TDataParts{}));
    // Each total is one more than after the last case, although no bytes changed.
    EXPECT_EQ(counts(), std::vector<size_t>({3, 3, 6, 4}));
    // The sensor's event listed no parts, yet the parameter's own event names the whole of its
    // value.
    const auto change = std::dynamic_pointer_cast<TDataChangeEvent<IParameter>>(highCodes.Events.back());
    ASSERT_TRUE(change);
    EXPECT_EQ(change->DataParts(), TDataParts({TDataPart::Empty()}));

    // A change that claims another publisher is only logged.
    const auto other = tab.AddSensor(QStringLiteral("T"), "00");
    sensor->Events()->Call(std::make_shared<TDataChangeEvent<ISensor>>(std::static_pointer_cast<ISensor>(other), TDataParts{}));
    EXPECT_EQ(counts(), std::vector<size_t>({3, 3, 6, 4}));
    // One warning from each of the four parameters subscribed to the sensor.
    EXPECT_EQ(tab.Log->Texts(etWarning).count(QStringLiteral("Unexpected sensor")), 4);
}

// Takes one parameter through its bindings: loaded from XML, moved to another sensor, given new
// parts, and at last left without a sensor. The subscription counts show that an old sensor is let
// go and that the same one is not subscribed to twice.
TEST(SensorParameter, BoundFromAPackageItFollowsInThePublishingThread) {
    TParamTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00");
    // The list creates parameters by the class name in cn, so the test's class has to be
    // registered before the load.
    const TScopedParameterClasses classes({&TPartParameter::Class()});
    tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Parameters><p cn=\"TPartParameter\" Name=\"a\"><SensorInfo><s n=\"S\"/><Part Start=\"1\" Size=\"2\"/></SensorInfo></p>"
        "</Parameters>")));
    const auto loaded = std::dynamic_pointer_cast<TSensorParameter>(tab.Parameters->GetByName(QStringLiteral("a")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Sensor(), sensor);

    // Starts as the id of no thread, so it can equal the publisher's id only if the handler ran.
    std::thread::id seen;
    const auto subscriber = std::make_shared<int>(0);
    loaded->Events()->SubscribeFunc(subscriber, [&seen](const IEventPtr<IParameter>&) { seen = std::this_thread::get_id(); });
    std::thread::id publisher;
    // The update runs in a thread of its own to tell it from the test's thread. The join comes
    // before both ids are read, so nothing is still writing them.
    std::thread([&] {
        publisher = std::this_thread::get_id();
        sensor->UpdateDataPart({{TDataPart(0, 4), H("01 02 03 04")}});
    }).join();
    EXPECT_EQ(seen, publisher);
    // Start 1 and size 2 pick the second and third of 01 02 03 04.
    EXPECT_EQ(loaded->Data()->Value(), H("02 03"));

    // Rebound through its property, it follows in pool tasks.
    auto second = tab.AddSensor(QStringLiteral("S2"), "00 00 00 00");
    // The sensor changes but the part loaded from XML stays, so two bytes are taken from the new
    // sensor at once, before it publishes anything.
    loaded->SetSensor(second);
    EXPECT_EQ(loaded->Data()->Value(), H("00 00"));
    EXPECT_EQ(sensor->Events()->Count(), 0);
    second->UpdateDataPart({{TDataPart(1, 1), H("0B")}});
    // Delivery now happens outside the publishing call; without this wait the checks below could
    // still see the old value.
    second->Events()->Await();
    EXPECT_NE(seen, std::this_thread::get_id());
    EXPECT_EQ(loaded->Data()->Value(), H("0B 00"));

    // A new part over the same sensor keeps the one subscription.
    loaded->SetSensorEx(second, TDataPart(1, 1));
    EXPECT_EQ(second->Events()->Count(), 1);
    EXPECT_EQ(loaded->Data()->Value(), H("0B"));
    // Changing the part alone reads the sensor again: byte 0 was never updated and is still 00,
    // while byte 1 held 0B.
    loaded->SetSensorDataPart(TDataPart(0, 1));
    EXPECT_EQ(loaded->Data()->Value(), H("00"));
    EXPECT_EQ(second->Events()->Count(), 1);

    // A sensor that goes away leaves the parameter unbound.
    tab.Sensors->Remove(second);
    // The list's reference is gone already and this drops the test's own. The null below shows
    // that the parameter does not keep its sensor alive.
    second.reset();
    EXPECT_EQ(loaded->Sensor(), nullptr);
}

// Follows a write from the parameter's value to the sensor's bytes, the log and the events, then
// the cases that differ: a masked value, view mode, a sensor that refuses, and no sensor at all.
TEST(SensorParameter, WritesThroughItsSensor) {
    TParamTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "11 22 33 44");
    const auto parameter = AddOver(tab, sensor, TDataPart(1, 2));
    TCodesOf<IParameter> codes(parameter->Events());
    // Changes the parameter's value alone. The sensor is untouched until WriteData, and no event
    // comes from this step, as the codes checked below show.
    parameter->Data()->SetValue(H("AA BB"));
    EXPECT_EQ(parameter->WriteData(true), TOperationResult::Done);
    // Part 1 (2) covers the middle bytes: 22 33 give way to AA BB, and 11 and 44 around them stay.
    EXPECT_EQ(sensor->Data(), H("11 AA BB 44"));
    EXPECT_TRUE(tab.Log->Texts(etInfo).contains(QStringLiteral("Параметр: p. Запись данных датчика \"S\" (1 (2)): AA BB")));
    EXPECT_TRUE(tab.Log->Texts(etDebug).contains(QStringLiteral("Параметр: p. Запись данных датчика \"S\" (1 (2)) завершена")));
    // The sensor's change, then the write's own.
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE, EVENT_CODE_CHANGE}));

    // A PIN never reaches the log, neither here nor in the sensor's lines.
    EXPECT_FALSE(sensor->IsDataMaskedInLog());
    parameter->SetPinEncoding(true);
    // The mark passes from the parameter to its sensor, which is what lets other parameters over
    // the same bytes be masked too.
    EXPECT_TRUE(sensor->IsDataMaskedInLog());
    // Drops the lines of the unmasked write, so the search below covers the masked writes alone.
    tab.Log->Clear();
    parameter->Data()->SetValue(H("12 34"));
    parameter->WriteData(true);
    EXPECT_TRUE(tab.Log->Texts(etInfo).contains(QStringLiteral("Параметр: p. Запись данных датчика \"S\" (1 (2)): ** **")));
    // Nor through another parameter whose part holds it.
    const auto whole = AddOver(tab, sensor, TDataPart::Empty(), QStringLiteral("w"));
    // Writes back the bytes it took from the sensor, 11 12 34 44. All four are starred in the log,
    // not just the two that the PIN occupies.
    whole->WriteData(true);
    EXPECT_TRUE(tab.Log->Texts(etInfo).contains(QStringLiteral("Параметр: w. Запись данных датчика \"S\" (all): ** ** ** **")));
    // Goes through the lines of every level, since the bytes could also slip out in a debug or
    // warning line.
    for (const QString& line : tab.Log->Texts()) EXPECT_FALSE(line.contains(QStringLiteral("12 34"))) << line.toStdString();

    // In view mode the sensor is left alone.
    tab.WorkMode->SetCurrent(wmView);
    parameter->Data()->SetValue(H("00 00"));
    // The result is Done even though nothing was sent; the sensor still holds 12 34 from the
    // earlier write, not 00 00.
    EXPECT_EQ(parameter->WriteData(true), TOperationResult::Done);
    EXPECT_EQ(sensor->Data(), H("11 12 34 44"));
    // Back to work mode, or the failing sensor below would not be asked to write and nothing would
    // throw.
    tab.WorkMode->SetCurrent(wmWork);

    // A failed write shows the sensor's bytes again and raises its message.
    const auto failing = tab.Add<TFailingSensor>(QStringLiteral("F"));
    failing->SetDataSize(2);
    // An update sets the sensor's bytes without going through DoWriteData, so even this sensor can
    // be given known data.
    failing->UpdateDataPart({{TDataPart::Empty(), H("05 06")}});
    const auto refused = AddOver(tab, failing, TDataPart::Empty(), QStringLiteral("r"));
    TCodesOf<IParameter> refusedCodes(refused->Events());
    refused->Data()->SetValue(H("0A 0B"));
    // The exception leaves WriteData unchanged for the caller; the checks after it cover what the
    // parameter did on the way out.
    EXPECT_EQ(ExceptionText([&] { refused->WriteData(true); }), QStringLiteral("Exception:Блок не ответил"));
    EXPECT_EQ(refused->LastErrorMessage(), QStringLiteral("Блок не ответил"));
    EXPECT_EQ(refused->Data()->Value(), H("05 06"));
    // The value went from 0A 0B back to 05 06, but the parameter publishes nothing about it.
    EXPECT_TRUE(refusedCodes.Codes.empty());
    EXPECT_TRUE(tab.Log->Texts(etError).contains(QStringLiteral("Параметр: r. Ошибка при записи данных датчика \"F\" (all)")));

    // Unbound, a write is a change of the value alone.
    const auto unbound = AddOver(tab, nullptr, TDataPart::Empty(), QStringLiteral("u"));
    TCodesOf<IParameter> unboundCodes(unbound->Events());
    // A single change follows, against two for a bound parameter, as there is no sensor to publish
    // one of its own.
    EXPECT_EQ(unbound->WriteData(true), TOperationResult::Done);
    EXPECT_EQ(unboundCodes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE}));
}

// Sends a sensor's replace and delete events by hand and checks that the parameter moves its
// binding and its subscription with them. Both are called with Sync, so the result can be checked
// at once.
TEST(SensorParameter, FollowsItsSensorsDeletionAndReplacement) {
    TParamTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "01 02");
    const auto parameter = AddOver(tab, sensor, TDataPart(0, 2));
    TCodesOf<IParameter> codes(parameter->Events());

    // Replaced: the sensor now under that name in the list is bound instead.
    const auto replacement = tab.AddSensor(QStringLiteral("S"), "0A 0B");
    // Two sensors named S exist until here. The old one must leave the list first, so that looking
    // up the name can give only the replacement.
    tab.Sensors->Remove(sensor);
    sensor->Events()->Call(std::make_shared<TReplaceEvent<ISensor>>(TUncounted<ISensor>::From(std::static_pointer_cast<ISensor>(sensor)),
                                                                   std::static_pointer_cast<ISensor>(replacement)),
                           TCallType::Sync);
    EXPECT_EQ(parameter->Sensor(), replacement);
    EXPECT_EQ(parameter->Data()->Value(), H("0A 0B"));
    // Getting another sensor is reported as MODIFY, not as a change of data, though the value went
    // from 01 02 to 0A 0B.
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_MODIFY}));
    EXPECT_EQ(sensor->Events()->Count(), 0);
    replacement->UpdateDataPart({{TDataPart(0, 1), H("0C")}});
    // After the replacement the parameter follows in pool tasks, so the update has to be awaited.
    replacement->Events()->Await();
    EXPECT_EQ(parameter->Data()->Value(), H("0C 0B"));

    // Deleted: unbound, and the parameter reports it.
    replacement->Events()->Call(EVENT_CODE_DELETE, TCallType::Sync);
    EXPECT_EQ(parameter->Sensor(), nullptr);
    EXPECT_EQ(replacement->Events()->Count(), 0);
    // In order: the replacement, the update of byte 0, the deletion.
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_MODIFY, EVENT_CODE_CHANGE, EVENT_CODE_MODIFY}));
}

// Two parameters cross when their byte ranges on the same sensor share a byte; the table holds the
// edges of that rule.
TEST(SensorParameter, CrossesParametersOverTheSameBytes) {
    TParamTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00");
    const auto other = tab.AddSensor(QStringLiteral("T"), "00 00 00 00");
    struct Case {
        ISensorPtr firstSensor;
        TDataPart first;
        ISensorPtr secondSensor;
        TDataPart second;
        bool crossing;
    };
    // Bytes 0-1 and 1-2 share byte 1 and cross; 0-1 and 2-3 merely touch and do not. In the third
    // case bit 0 and bit 7 never meet, but both parts include byte 1.
    const Case cases[] = {
        {sensor, TDataPart(0, 2), sensor, TDataPart(1, 2), true},
        {sensor, TDataPart(0, 2), sensor, TDataPart(2, 2), false},
        {sensor, TDataPart(0, 2, {0}), sensor, TDataPart(1, 1, {7}), true}, // bits do not count
        {sensor, TDataPart::Empty(), sensor, TDataPart(0, 4), false},       // the whole block crosses nothing
        {sensor, TDataPart(0, 2), other, TDataPart(0, 2), false},
        {nullptr, TDataPart(0, 2), nullptr, TDataPart(1, 2), true},          // unbound counts as the same
    };
    for (const Case& c : cases) {
        const auto first = AddOver(tab, c.firstSensor, c.first);
        const auto second = AddOver(tab, c.secondSensor, c.second);
        EXPECT_EQ(first->IsParameterCrossingWith(second), c.crossing) << c.first.ToString().toStdString();
        // Asked from the other side, the answer must be the same.
        EXPECT_EQ(second->IsParameterCrossingWith(first), c.crossing) << c.first.ToString().toStdString();
        // A parameter does not cross itself, although its bytes are the same.
        EXPECT_FALSE(first->IsParameterCrossingWith(first));
    }
    // A parameter that is no sensor parameter has no part to compare, so the answer is false.
    const auto plain = TParameter::Class().Create(tab.Parameters, QStringLiteral("plain"));
    EXPECT_FALSE(AddOver(tab, nullptr, TDataPart(0, 2))->IsParameterCrossingWith(plain));
}

// Loads bindings from several layouts and checks the sensor found, the part read and the text
// saved, which uses the short form whatever layout came in.
TEST(SensorParameter, KeepsItsBindingInSensorInfo) {
    TParamTab tab;
    tab.AddSensor(QStringLiteral("Давление"), "00 00 00 00 00 00 00 00");
    struct Case {
        const char* name;
        QString element;
        QString sensor;
        TDataPart part;
        QString saved;
    };
    // In the older layout Start 3 and Size 2 of PartBits give the bits 3 and 4. A sensor missing
    // from the list loses its name on saving, but the part stays. In the last case Start "x" reads
    // as 0, and bit 257 wraps to 1 as a byte.
    const Case cases[] = {
        {"bits", "<p><SensorInfo><s n=\"Давление\"/><Part Start=\"4\" Size=\"2\" Bits=\"1,2\"/></SensorInfo></p>", "Давление",
         TDataPart(4, 2, {1, 2}), "<SensorInfo><s n=\"Давление\"/><Part Start=\"4\" Size=\"2\" Bits=\"1,2\"/></SensorInfo>"},
        {"the older layout",
         "<p><SensorInfo><Sensor Name=\"Давление\"/><Part Start=\"3\" Size=\"1\"/><PartBits Start=\"3\" Size=\"2\"/></SensorInfo></p>",
         "Давление", TDataPart(3, 1, {3, 4}),
         "<SensorInfo><s n=\"Давление\"/><Part Start=\"3\" Size=\"1\" Bits=\"3,4\"/></SensorInfo>"},
        {"a sensor the list lacks", "<p><SensorInfo><s n=\"Нет\"/><Part Start=\"1\" Size=\"1\"/></SensorInfo></p>", QString(),
         TDataPart(1, 1), "<SensorInfo><s/><Part Start=\"1\" Size=\"1\"/></SensorInfo>"},
        {"no binding at all", "<p/>", QString(), TDataPart::Empty(), "<SensorInfo><s/><Part Start=\"0\" Size=\"0\"/></SensorInfo>"},
        {"bit numbers are bytes", "<p><SensorInfo><s n=\"Давление\"/><Part Start=\"x\" Bits=\"257, 3\"/></SensorInfo></p>",
         "Давление", TDataPart(0, 0, {1, 3}), "<SensorInfo><s n=\"Давление\"/><Part Start=\"0\" Size=\"0\" Bits=\"1,3\"/></SensorInfo>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a part that no case expects, so an element without SensorInfo must reset it
        // to the empty part.
        const auto parameter = AddOver(tab, nullptr, TDataPart(7, 1));
        const auto element = ParseXmlNode(c.element);
        parameter->LoadFromXML(element);
        const ISensorPtr sensor = parameter->Sensor();
        EXPECT_EQ(sensor ? sensor->Name() : QString(), c.sensor);
        EXPECT_EQ(parameter->SensorDataPart(), c.part);
        EXPECT_EQ(SensorInfoOf(*parameter), c.saved);
        // Writing into the element it came from drops the older bits.
        parameter->SaveToXML(element);
        EXPECT_FALSE(element->ChildNodes()->FindByNodeName(QStringLiteral("SensorInfo"))->HasChildNode(QStringLiteral("PartBits")));
    }

    // The whole element of a sensor parameter.
    const auto parameter = AddOver(tab, tab.Sensors->FindByName(QStringLiteral("Давление")), TDataPart(2, 2), QStringLiteral("P"));
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("p"));
    parameter->SaveToXML(node);
    EXPECT_EQ(OneLineXml(node),
              QStringLiteral("<p cn=\"TPartParameter\" Name=\"P\" SaveByCommand=\"false\" csm=\"false\"><Hint/><Props/>"
                             "<SensorInfo><s n=\"Давление\"/><Part Start=\"2\" Size=\"2\"/></SensorInfo></p>"));

    // A bit list that does not read stops the load.
    EXPECT_EQ(ExceptionText([&] {
                  // The empty entry between the commas is what fails. Unlike a Start that does not
                  // read, it does not fall back to 0.
                  parameter->LoadFromXML(ParseXmlNode(QStringLiteral("<p><SensorInfo><Part Bits=\"1,,2\"/></SensorInfo></p>")));
              }),
              QStringLiteral("EConvertError:Значение '' не является целым числом!"));
    // An older bit range is bounded by the bit numbers there are.
    parameter->LoadFromXML(ParseXmlNode(QStringLiteral("<p><SensorInfo><PartBits Start=\"0\" Size=\"100000000\"/></SensorInfo></p>")));
    // Bits 0 to 255, however large the size asked for.
    EXPECT_EQ(parameter->SensorDataPart().Bits.size(), 256u);
}

// Reads recorded values by index. The parameter is made after the recording and has no records of
// its own at first, so its values come from cutting its part out of the sensor's records.
TEST(SensorParameter, TakesRecordedValuesFromItsSensor) {
    TParamTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00");
    sensor->SetNeedHistory(true);
    // Both the sensor's own flag and the tab's switch are set before the updates that are to be
    // recorded.
    tab.HistoryEnabled->SetValue(true);
    for (const char* data : {"01 02 03 04", "05 06 07 08"}) {
        // Opens a new data index before each update, so the two records get the indexes 0 and 1.
        tab.DataIndex->BeginAppend();
        sensor->UpdateDataPart({{TDataPart::Empty(), H(data)}});
    }
    const auto parameter = AddOver(tab, sensor, TDataPart(1, 2));
    EXPECT_EQ(parameter->GetHistoryData(1)->Value(), H("06 07"));
    // Reading through the parameter leaves the record in the sensor's cache.
    EXPECT_EQ(sensor->CachedHistoryDataIndex(), 1);
    EXPECT_EQ(parameter->GetHistoryData(0)->Value(), H("02 03"));
    // A cached record is taken as it is, without reading the history.
    sensor->SetCachedHistoryData(5, H("AA BB CC DD"));
    // Nothing was recorded under 5, so BB CC can come only from the cached bytes.
    EXPECT_EQ(parameter->GetHistoryData(5)->Value(), H("BB CC"));
    // A record of its own comes first.
    parameter->SetNeedHistory(true);
    parameter->Data()->SetValue(H("0E 0F"));
    parameter->HistoryAppend();
    // The sensor's cache still holds index 5, yet the parameter's own record is what comes back.
    EXPECT_EQ(parameter->GetHistoryData(5)->Value(), H("0E 0F"));
}

// Runs the path from a sensor read to a parameter's event with a real counter sensor and a number
// parameter loaded from XML.
TEST(SensorParameter, ACounterReadReachesItsParameter) {
    TParamTab tab;
    const auto counter = tab.Add<TAutoIncrementSensor>(QStringLiteral("Счётчик"));
    const TScopedParameterClasses classes({&TNumberParameter::Class()});
    tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Parameters><p cn=\"TCardinalParameter\" Name=\"Проходы\"><SensorInfo><s n=\"Счётчик\"/><Part Start=\"0\" Size=\"4\"/>"
        "</SensorInfo></p></Parameters>")));
    // Found although the case differs from the loaded name; parameters are looked up without
    // regard to case.
    const IParameterPtr passes = tab.Parameters->GetByName(QStringLiteral("проходы"));
    for (const IParameterPtr& parameter : tab.Parameters->ToArray()) parameter->Init();

    std::vector<uint32_t> published;
    std::vector<TDataParts> parts;
    const auto subscriber = std::make_shared<int>(0);
    passes->Events()->SubscribeFunc(subscriber, [&](const IEventPtr<IParameter>& aEvent) {
        // The value is read inside the handler, so it shows what the parameter held when it
        // published, not what it held at the end.
        ASSERT_EQ(aEvent->Code(), EVENT_CODE_CHANGE);
        parts.push_back(EventAs<TDataChangeEvent<IParameter>>(aEvent)->DataParts());
        published.push_back(aEvent->Publisher()->Data()->AsCardinal());
    });
    for (int i = 0; i < 3; ++i) {
        const IReadDataRequestPtr request = counter->ReadData({}, true);
        // The request is already finished when ReadData returns, so the loop needs no wait between
        // the reads.
        EXPECT_EQ(request->State(), TOperationResult::Done);
    }
    // The counter starts at 0 and goes up by one a read, with one event for each.
    EXPECT_EQ(published, std::vector<uint32_t>({0, 1, 2}));
    EXPECT_EQ(parts, std::vector<TDataParts>(3, TDataParts{TDataPart::Empty()}));
    EXPECT_EQ(passes->Data()->AsCardinal(), 2u);
}
