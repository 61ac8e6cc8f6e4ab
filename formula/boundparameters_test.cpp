#include "formula/boundparameters.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"
#include "orn/model/datarequests.h"
#include "testing/exceptiontext.h"
#include "testing/paramtab.h"
#include "testing/qstringprint.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

#include <map>

using namespace dunel;

namespace {

// A firmware variable as the package's list holds it: a name, a value
// (secret or not) and its events.
class TTestOrnVar final : public IOrnVar, public TInterfacedObject {
public:
    TTestOrnVar(const std::shared_ptr<IOrnVars>& aOwner, QString aName, QString aValue)
        : fOwner(aOwner), fName(std::move(aName)), fValue(std::move(aValue)) {}

    int32_t ID() override { return 0; }
    QString Value() override { return fValue; }
    void SetValue(const QString& aValue) override {
        fValue = aValue;
        fEvents->Call(EVENT_CODE_CHANGE);
    }
    QString Name() override { return fName; }
    void SetName(const QString& aValue) override {
        fName = aValue;
        fEvents->Call(EVENT_CODE_MODIFY);
    }
    bool Customized() override { return false; }
    void SetCustomized(bool) override {}
    bool IsSecret() override { return true; }
    void SetIsSecret(bool) override {}
    void LoadFromXMLNode(const ILyxXmlNodePtr&) override {}
    void SaveToXMLNode(const ILyxXmlNodePtr&) override {}
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr&) override {}
    void SaveCustomizeToXMLNode(const ILyxXmlNodePtr&) override {}
    void Delete() override {
        fEvents->Call(EVENT_CODE_DELETE);
        if (const auto owner = fOwner.lock()) owner->Remove(SelfAs<IOrnVar>());
    }
    std::shared_ptr<IEvents<IOrnVar>> Events() override { return fEvents; }

private:
    std::weak_ptr<IOrnVars> fOwner;
    QString fName;
    QString fValue;
    const std::shared_ptr<TEvents<IOrnVar>> fEvents = std::make_shared<TEvents<IOrnVar>>(static_cast<IOrnVar*>(this));
};

class TTestOrnVars final : public TInterfacedList<IOrnVar>, public IOrnVars {
public:
    TTestOrnVars() : TInterfacedList<IOrnVar>(dupAccept) {}

    using TInterfacedList<IOrnVar>::Add;
    IOrnVarPtr Add(const QString& aName, const QString& aValue) {
        auto var = std::make_shared<TTestOrnVar>(SelfAs<IOrnVars>(), aName, aValue);
        TInterfacedList<IOrnVar>::Add(var);
        return var;
    }
    IOrnVarPtr NewItem(int32_t) override { return nullptr; }
    IOrnVarPtr NewItem() override { return nullptr; }
    IOrnVarPtr FindVarByName(const QString& aName) override {
        for (const IOrnVarPtr& var : ToArray())
            if (AnsiUpperCase(var->Name()) == AnsiUpperCase(aName)) return var;
        return nullptr;
    }
    IOrnVarPtr VarByID(int32_t) override { return nullptr; }
    void LoadFromXMLNode(const ILyxXmlNodePtr&) override {}
    void SaveToXMLNode(const ILyxXmlNodePtr&) override {}
    void LoadCustomizeFromXMLNode(const ILyxXmlNodePtr&) override {}
    void SaveCustomizeToXMLNode(const ILyxXmlNodePtr&) override {}
    std::shared_ptr<IEvents<IOrnVars>> Events() override { return fEvents; }

private:
    const std::shared_ptr<TEvents<IOrnVars>> fEvents =
        std::make_shared<TEvents<IOrnVars>>(static_cast<IOrnVars*>(this));
};

// A parameter tab with the tab's system variables, the current package's
// firmware variables (none while no package is loaded) and the bound kinds.
class TBoundTab : public TParamTab {
public:
    TBoundTab() { RegFunc<IOrnVars>(Registry, [this] { return Package; }); }
    ~TBoundTab() {
        Parameters->Clear();
        Unreg<IOrnVars>(Registry);
    }

    // History on, with one record being written.
    void Record() {
        HistoryEnabled->SetValue(true);
        DataIndex->BeginAppend();
    }

    const std::shared_ptr<TSysVars> SysVars = Services->SysVars();
    std::shared_ptr<TTestOrnVars> Package;
};

// One parameter element of a package.
ILyxXmlNodePtr ParameterXml(const char* aClassName, const char* aVarName) {
    return ParseXmlNode(QStringLiteral("<Parameters><p cn=\"%1\" Name=\"v\"><Props><p n=\"vn\">%2</p></Props></p></Parameters>")
                            .arg(QString::fromUtf8(aClassName), QString::fromUtf8(aVarName)));
}

} // namespace

TEST(BoundParameters, KindsTheirSettingsAndTheirPlaceInTheRegistry) {
    TBoundTab tab;
    struct Case {
        const TParameterClass* kind;
        const char* className;
        const char* title;
        QStringList settings;
        QStringList defaults;
    };
    const Case cases[] = {
        {&TSysVarParameter::Class(), "TSysVarParameter", "Системный параметр", {"vn"}, {""}},
        {&TOrnVarParameter::Class(), "TOrnVarParameter", "Параметр прошивки", {"vn"}, {""}},
        {&TBufParameter::Class(), "TBufParameter", "Байтовый массив", {"a"}, {"0"}},
        {&TBlockTimeParameter::Class(), "TBlockTimeParameter", "Время блока", {"at", "mul"}, {"0", "1.25E-5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        EXPECT_EQ(ParameterClassesList().FindClassByClassName(QString::fromUtf8(c.className)), c.kind);
        EXPECT_EQ(c.kind->ClassTitle, QString::fromUtf8(c.title));
        const std::unique_ptr<TProps> props = c.kind->CreateProps();
        QStringList names, values;
        for (const auto& prop : props->All()) names << prop->StoreName(), values << prop->Value();
        EXPECT_EQ(names, c.settings);
        EXPECT_EQ(values, c.defaults);
    }
    QStringList order;
    for (const TParameterClass* item : ParameterClassesList().Items()) order << item->ClassName;
    // The numeric kinds of this library take their places between.
    EXPECT_EQ(order, QStringList({"TSysVarParameter", "TCardinalParameter", "TFloatParameter", "TBufParameter",
                                  "TBlockTimeParameter", "TConfigParameter", "TOrnVarParameter"}));
    EXPECT_EQ(ExceptionText([] { TTimeDataProvider(nullptr); }), QStringLiteral("Exception:aParameter not assigned!"));
}

TEST(BoundParameters, SystemVariableFollowedAndWrittenWithoutEcho) {
    TBoundTab tab;
    tab.Record();
    const ISysVarPtr client = tab.SysVars->NewOrUpdate(QStringLiteral("ClientID"), QStringLiteral("17"));
    tab.Parameters->LoadFromXML(ParameterXml("TSysVarParameter", "ClientID"));
    auto parameter = std::dynamic_pointer_cast<TSysVarParameter>(tab.Parameters->GetByName(QStringLiteral("v")));
    ASSERT_TRUE(parameter);
    EXPECT_EQ(parameter->SysVar(), client);
    EXPECT_EQ(parameter->SysVarName(), QStringLiteral("ClientID"));
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("17"));
    parameter->SetNeedHistory(true);

    // A change from elsewhere: the value, a history entry and one change.
    TCodesOf<IParameter> codes(parameter->Events());
    client->SetValue(QStringLiteral("42"));
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("42"));
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE}));
    EXPECT_EQ(parameter->GetHistoryData(0)->AsString(), QStringLiteral("42"));

    // A write sets the variable; its notification does not come back as a
    // second change of the parameter.
    int varChanges = 0;
    const auto subscriber = std::make_shared<int>(0);
    client->OnChange()->SubscribeProc(subscriber, [&] { ++varChanges; });
    parameter->Data()->SetAsString(QStringLiteral("70"));
    parameter->WriteData(true);
    EXPECT_EQ(client->Value(), QStringLiteral("70"));
    EXPECT_EQ(varChanges, 1);
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE, EVENT_CODE_CHANGE}));

    // Editing the name binds another variable; its value comes with its next
    // change. A name that is not there unbinds and a write then reaches
    // nothing.
    const ISysVarPtr sn = tab.SysVars->NewOrUpdate(QStringLiteral("SN"), QStringLiteral("A1"));
    parameter->Props().SetPropValue(QStringLiteral("vn"), QStringLiteral("SN"));
    EXPECT_EQ(parameter->SysVar(), sn);
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("70"));
    sn->SetValue(QStringLiteral("B2"));
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("B2"));
    client->SetValue(QStringLiteral("99"));
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("B2"));

    parameter->Props().SetPropValue(QStringLiteral("vn"), QStringLiteral("sn"));
    EXPECT_EQ(parameter->SysVar(), nullptr);
    parameter->Data()->SetAsString(QStringLiteral("xy"));
    EXPECT_EQ(parameter->WriteData(true), TOperationResult::Done);
    EXPECT_EQ(sn->Value(), QStringLiteral("B2"));
    sn->SetValue(QStringLiteral("C3"));
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("xy"));

    // A parameter that goes leaves no subscription behind.
    parameter->Props().SetPropValue(QStringLiteral("vn"), QStringLiteral("SN"));
    const int32_t before = sn->OnChange()->Count();
    tab.Parameters->Clear();
    parameter.reset();
    EXPECT_EQ(sn->OnChange()->Count(), before - 1);
}

TEST(BoundParameters, TextsOfAnyLengthAreRecorded) {
    TBoundTab tab;
    tab.Package = std::make_shared<TTestOrnVars>();
    tab.Package->Add(QStringLiteral("Марка"), QStringLiteral("ВАЗ"));
    const ISysVarPtr client = tab.SysVars->NewOrUpdate(QStringLiteral("ClientID"), QStringLiteral("17"));
    tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Parameters><p cn=\"TSysVarParameter\" Name=\"s\"><Props><p n=\"vn\">ClientID</p></Props></p>"
        "<p cn=\"TOrnVarParameter\" Name=\"o\"><Props><p n=\"vn\">Марка</p></Props></p></Parameters>")));
    const IParameterPtr sysVar = tab.Parameters->GetByName(QStringLiteral("s"));
    const IParameterPtr ornVar = tab.Parameters->GetByName(QStringLiteral("o"));
    ASSERT_TRUE(sysVar && ornVar);
    sysVar->SetNeedHistory(true);
    ornVar->SetNeedHistory(true);

    // The identifier changes from elsewhere, the firmware variable's text is
    // written: each a record of its own length.
    const QStringList texts = {QStringLiteral("A"), QStringLiteral("Иванов Иван"), QString()};
    tab.HistoryEnabled->SetValue(true);
    for (const QString& text : texts) {
        tab.DataIndex->BeginAppend();
        client->SetValue(text);
        ornVar->Data()->SetAsString(text + text);
        ornVar->WriteData(true);
    }
    for (int32_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(sysVar->GetHistoryData(i)->AsString(), texts[i]);
        EXPECT_EQ(ornVar->GetHistoryData(i)->AsString(), texts[i] + texts[i]);
    }
}

TEST(BoundParameters, FirmwareVariableBindsWhenItsPackageIsThere) {
    TBoundTab tab;
    tab.Package = std::make_shared<TTestOrnVars>();
    IOrnVarPtr pin = tab.Package->Add(QStringLiteral("Пин-код"), QStringLiteral("secret-4711"));

    // Loaded while the package's variables are there: bound by name in any
    // letter case, showing the value.
    tab.Parameters->LoadFromXML(ParameterXml("TOrnVarParameter", "ПИН-КОД"));
    auto parameter = std::dynamic_pointer_cast<TOrnVarParameter>(tab.Parameters->GetByName(QStringLiteral("v")));
    ASSERT_TRUE(parameter);
    EXPECT_EQ(parameter->OrnVar(), pin);
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("secret-4711"));

    // The value follows without a change event of the parameter; a write
    // stays in the parameter.
    TCodesOf<IParameter> codes(parameter->Events());
    pin->SetValue(QStringLiteral("secret-0815"));
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("secret-0815"));
    EXPECT_TRUE(codes.Codes.empty());
    parameter->Data()->SetAsString(QStringLiteral("own"));
    parameter->WriteData(true);
    EXPECT_EQ(pin->Value(), QStringLiteral("secret-0815"));
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE}));

    // A rename keeps the binding; once the variable is deleted and gone the
    // parameter no longer follows it.
    pin->SetName(QStringLiteral("Другое"));
    EXPECT_EQ(parameter->OrnVar(), pin);
    std::weak_ptr<IOrnVar> weakPin = pin;
    pin->Delete();
    pin.reset();
    EXPECT_TRUE(weakPin.expired());
    EXPECT_EQ(parameter->OrnVar(), nullptr);
    EXPECT_FALSE(tab.Log->Contains(QStringLiteral("secret")));

    // Loaded before the package: unbound until the tab initialises it.
    tab.Package.reset();
    tab.Parameters->LoadFromXML(ParameterXml("TOrnVarParameter", "key"));
    parameter = std::dynamic_pointer_cast<TOrnVarParameter>(tab.Parameters->GetByName(QStringLiteral("v")));
    EXPECT_EQ(parameter->OrnVar(), nullptr);
    tab.Package = std::make_shared<TTestOrnVars>();
    const IOrnVarPtr key = tab.Package->Add(QStringLiteral("Key"), QStringLiteral("k1"));
    parameter->Init();
    EXPECT_EQ(parameter->OrnVar(), key);
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("k1"));

    // An edited name binds; its value comes with the next change.
    const IOrnVarPtr other = tab.Package->Add(QStringLiteral("Other"), QStringLiteral("o1"));
    parameter->Props().SetPropValue(QStringLiteral("vn"), QStringLiteral("other"));
    EXPECT_EQ(parameter->OrnVar(), other);
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("k1"));
    key->SetValue(QStringLiteral("k2"));
    other->SetValue(QStringLiteral("o2"));
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("o2"));
}

TEST(BoundParameters, ByteArraySwitchesBetweenHexAndText) {
    TBoundTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "AA 01 02 FF BB");
    const auto parameter = tab.AddOver<TBufParameter>(QStringLiteral("p"), sensor, TDataPart(1, 3), {{"a", "1"}});
    EXPECT_TRUE(parameter->IsArrayData());
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("01 02 FF"));

    // Plain text: a new, empty provider of the part's size until the
    // sensor's next data.
    parameter->SetIsArrayData(false);
    EXPECT_EQ(parameter->Props().GetPropValue(QStringLiteral("a")), QStringLiteral("0"));
    const IOrnDataProviderPtr text = parameter->Data();
    EXPECT_TRUE(std::dynamic_pointer_cast<TStringDataProvider>(text));
    EXPECT_FALSE(text->AutoSize());
    EXPECT_EQ(text->Size(), 3);
    EXPECT_TRUE(text->IsUndefined());
    sensor->UpdateDataPart({{TDataPart(1, 3), H("41 42 FF")}});
    EXPECT_EQ(text->AsString(), QStringLiteral("AB"));

    // A text keeps the part's size: cut when longer, ended by FF and zeros
    // when shorter.
    text->SetAsString(QStringLiteral("WXYZ"));
    EXPECT_EQ(text->Value(), H("57 58 59"));
    text->SetAsString(QStringLiteral("W"));
    EXPECT_EQ(text->Value(), H("57 FF 00"));

    // Over the whole sensor the provider takes the sensor's length.
    const auto whole = tab.AddOver<TBufParameter>(QStringLiteral("p"), sensor, TDataPart::Empty(), {{"a", "1"}});
    EXPECT_TRUE(whole->Data()->AutoSize());
    EXPECT_EQ(whole->Data()->AsString(), QStringLiteral("AA 41 42 FF BB"));

    // A package's element sets "a" with the other settings in one go: the
    // provider follows it all the same, as hex pairs and as text.
    tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Parameters>"
        "<p cn=\"TBufParameter\" Name=\"hex\"><Props><p n=\"a\">1</p></Props>"
        "<SensorInfo><s n=\"S\"/><Part Start=\"1\" Size=\"3\"/></SensorInfo></p>"
        "<p cn=\"TBufParameter\" Name=\"text\"><Props><p n=\"a\">0</p></Props>"
        "<SensorInfo><s n=\"S\"/><Part Start=\"1\" Size=\"2\"/></SensorInfo></p>"
        "</Parameters>")));
    EXPECT_EQ(tab.Parameters->FindByName(QStringLiteral("hex"))->Data()->AsString(), QStringLiteral("41 42 FF"));
    EXPECT_EQ(tab.Parameters->FindByName(QStringLiteral("text"))->Data()->AsString(), QStringLiteral("AB"));
    tab.Parameters->FindByName(QStringLiteral("hex"))->Data()->SetAsString(QStringLiteral("0A 0B 0C"));
    EXPECT_EQ(tab.Parameters->FindByName(QStringLiteral("hex"))->Data()->Value(), H("0A 0B 0C"));
}

TEST(BoundParameters, ControllerTimeFromTheTickCounter) {
    struct Step {
        const char* counter;
        double time;
    };
    struct Case {
        const char* name;
        TDataPart part;
        const char* mul;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // The first value counts from 0.
        {"interval", TDataPart(0, 4), "0.0125", {{"E8 03 00 00 00", 12.5}, {"08 07 00 00 00", 10}}},
        {"an unchanged counter did not move", TDataPart(0, 4), "0,0125", {{"08 07 00 00 00", 22.5}, {"08 07 00 00 00", 0}}},
        {"two bytes wrap", TDataPart(0, 2), "1", {{"E8 FD 00 00 00", 65000}, {"F4 01 00 00 00", 1036}}},
        {"one byte wraps", TDataPart(1, 1), "1", {{"00 FE 00 00 00", 254}, {"00 01 00 00 00", 3}}},
        {"read unsigned", TDataPart(0, 4), "1", {{"00 FF FF FF 00", 4294967040.0}, {"10 00 00 00 00", 272}}},
        {"over 4 bytes nothing counts", TDataPart(0, 5), "1", {{"01 00 00 00 00", 0}, {"05 00 00 00 00", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBoundTab tab;
        const auto sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00 00");
        const auto parameter = tab.AddOver<TBlockTimeParameter>(QStringLiteral("p"), sensor, c.part, {{"mul", c.mul}});
        for (const Step& step : c.steps) {
            sensor->UpdateDataPart({{TDataPart::Empty(), H(step.counter)}});
            EXPECT_DOUBLE_EQ(parameter->Data()->AsFloat(), step.time) << step.counter;
        }
    }

    TBoundTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00");
    const auto parameter = tab.AddOver<TBlockTimeParameter>(QStringLiteral("p"), sensor, TDataPart(0, 4), {{"mul", "0.0125"}});
    sensor->UpdateDataPart({{TDataPart::Empty(), H("E8 03 00 00")}});
    sensor->UpdateDataPart({{TDataPart::Empty(), H("08 07 00 00")}});
    EXPECT_EQ(parameter->Data()->AsString(), QStringLiteral("10 мс"));
    EXPECT_EQ(ExceptionText([&] { parameter->Props().SetPropValue(QStringLiteral("mul"), QStringLiteral("x")); }),
              QStringLiteral("EConvertError:Значение 'x' не является числом!"));
}

TEST(BoundParameters, AbsoluteControllerTimeGrowsOnlyWhileRecording) {
    TBoundTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00");
    const auto parameter = tab.AddOver<TBlockTimeParameter>(QStringLiteral("p"), sensor, TDataPart(0, 4), {{"at", "1"}});
    EXPECT_TRUE(parameter->NeedHistory());
    const auto provider = std::dynamic_pointer_cast<TTimeDataProvider>(parameter->Data());
    ASSERT_TRUE(provider);
    uint32_t counter = 0;
    const auto tick = [&](uint32_t aTicks) {
        counter += aTicks;
        sensor->UpdateDataPart({{TDataPart::Empty(), {uint8_t(counter), uint8_t(counter >> 8), uint8_t(counter >> 16),
                                                      uint8_t(counter >> 24)}}});
    };

    // Without a record, or with recording off, the intervals are lost.
    tick(80000);
    tab.HistoryEnabled->SetValue(true);
    tick(80000);
    EXPECT_EQ(provider->TimeValue(), 0);
    tab.HistoryEnabled->SetValue(false);
    tab.DataIndex->BeginAppend();
    tick(80000);
    EXPECT_EQ(provider->TimeValue(), 0);

    tab.HistoryEnabled->SetValue(true);
    for (int i = 0; i < 3; ++i) tick(80000);
    EXPECT_DOUBLE_EQ(provider->TimeValue(), 3);
    // The parts joined by the user's time separator.
    const auto clock = [](const QStringList& aParts) { return aParts.join(DefaultFormatSettings().TimeSeparator); };
    EXPECT_EQ(provider->AsString(), clock({"0", "03.000"}));
    tick(80000 * 56 + 20000);
    EXPECT_EQ(provider->AsString(), clock({"0", "59.250"}));
    provider->SetTimeValue(3725.5);
    EXPECT_EQ(provider->AsString(), clock({"1", "02", "05.500"}));

    // The history keeps the time; a value restored from it shows that time.
    tab.DataIndex->EndAppend();
    tab.DataIndex->BeginAppend();
    tick(80000);
    EXPECT_EQ(parameter->GetHistoryData(0)->AsFloat(), 59.25);
    const IOrnDataProviderPtr recorded = parameter->GetHistoryData(1);
    EXPECT_FALSE(recorded->IsUndefined());
    EXPECT_DOUBLE_EQ(recorded->AsFloat(), 3726.5);

    // A date-time written back reads as the same time.
    const TDateTime when = provider->AsDateTime();
    EXPECT_DOUBLE_EQ(when, 3726.5 / kSecsPerDay);
    provider->SetTimeValue(0);
    provider->SetAsDateTime(when);
    EXPECT_DOUBLE_EQ(provider->TimeValue(), 3726.5);

    // The settings go back into the package; Init restarts from counter 0.
    parameter->Props().SetPropValue(QStringLiteral("mul"), QStringLiteral("0,5"));
    const ILyxXmlNodePtr node = ParseXmlNode(QStringLiteral("<p/>"));
    parameter->SaveToXML(node);
    EXPECT_TRUE(OneLineXml(node).contains(QStringLiteral("<p n=\"at\">1</p><p n=\"mul\">0.5</p>")));
    parameter->Init();
    EXPECT_EQ(provider->TimeValue(), 0);
    EXPECT_EQ(provider->PrevValue(), 0);
    tick(2);
    EXPECT_DOUBLE_EQ(provider->TimeValue(), (counter) * 0.5);
}

// The recording's time over a controller's millisecond counter (the four
// bytes of "S"), its reads made and answered by hand.
struct TCounterTime {
    TBoundTab Tab;
    std::shared_ptr<TSensor> Sensor = Tab.AddSensor(QStringLiteral("S"), "00 00 00 00");
    std::shared_ptr<TTimeDataProvider> Provider = std::dynamic_pointer_cast<TTimeDataProvider>(
        Tab.AddOver<TBlockTimeParameter>(QStringLiteral("p"), Sensor, TDataPart(0, 4), {{"at", "1"}, {"mul", "0.001"}})->Data());

    IReadDataRequestPtr Read() { return std::make_shared<TReadDataRequest>(Sensor); }
    static void Reply(const IReadDataRequestPtr& aRead, uint32_t aCounter) {
        aRead->Done({{TDataPart::Empty(),
                      {uint8_t(aCounter), uint8_t(aCounter >> 8), uint8_t(aCounter >> 16), uint8_t(aCounter >> 24)}}});
    }
};

// A read still out when the recording resumes (polling stopped and its
// thread cancelled the read) may merge its reply after the resume. That
// counter is the old run's: it counts its own ticks and never wraps, and
// the pause goes to the first value of a read made after the resume. A
// reply of a read older than the one the value before came from counts
// nothing.
TEST(BoundParameters, APauseGoesToTheFirstValueOfAReadMadeAfterTheResume) {
    struct Step {
        char read; // 'A' was made before the resume, 'B' and 'C' after it
        uint32_t counter;
        double time;
    };
    struct Case {
        const char* name;
        bool resume;
        std::vector<Step> steps;
    };
    // One tick is a millisecond; the old run stopped at the counter 10000
    // with its last read out, and the pause was 30 s.
    const Case cases[] = {
        {"a late reply, then the restarted controller", true, {{'A', 13000, 3}, {'B', 200, 33}, {'C', 1200, 34}}},
        {"a late reply, then the controller that went on", true, {{'A', 13000, 3}, {'B', 43000, 33}, {'C', 44000, 34}}},
        {"the new read first, the late reply after it", true, {{'B', 200, 30}, {'A', 13000, 30}, {'C', 1200, 31}}},
        {"a late reply below the counter before is no wrap", true, {{'A', 100, 0}, {'B', 200, 30}, {'C', 1200, 31}}},
        {"an older reply within a run", false, {{'B', 11000, 1}, {'A', 10500, 1}, {'C', 12000, 2}}},
        // 'P': the controller sends the counter by itself, no read's reply.
        {"an older reply after a value sent unasked", false, {{'B', 11000, 1}, {'P', 11500, 1.5}, {'A', 10500, 1.5}, {'C', 12000, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCounterTime counter;
        TBoundTab& tab = counter.Tab;
        const auto& provider = counter.Provider;
        ASSERT_TRUE(provider);
        const auto reply = &TCounterTime::Reply;
        const auto read = [&] { return counter.Read(); };
        reply(read(), 10000);
        tab.Record();
        std::map<char, IReadDataRequestPtr> reads{{'A', read()}};
        reads['A']->Cancel();
        if (c.resume) {
            const auto clock = std::make_shared<TVirtualClock>();
            provider->SetClock(clock);
            const int64_t stopped = clock->NowMs();
            clock->Advance(30000);
            provider->Resume(stopped);
        }
        reads['B'] = read();
        reads['C'] = read();
        for (const Step& step : c.steps) {
            if (step.read == 'P')
                counter.Sensor->UpdateDataPart({{TDataPart::Empty(), {uint8_t(step.counter), uint8_t(step.counter >> 8),
                                                                      uint8_t(step.counter >> 16), uint8_t(step.counter >> 24)}}});
            else
                reply(reads[step.read], step.counter);
            EXPECT_DOUBLE_EQ(provider->TimeValue(), step.time) << step.read << " " << step.counter;
        }
    }
}

// The pause runs from the last value counted into the recording, or from
// the moment the recording's time stopped going when that is earlier: a
// value merged after that moment (the late reply of a read the stop
// cancelled) is the controller's time from before the pause, and does not
// shorten it. Times in seconds; the recording's clock is virtual.
TEST(BoundParameters, APauseRunsFromTheLastValueCountedBeforeIt) {
    struct Case {
        const char* name;
        bool stopKnown; // the moment the time stopped going is known
        bool lateReply; // a reply merges after the stop, 30 s later
    };
    for (const Case& c : {Case{"the last value counted", false, false}, Case{"the stop, with no value after it", true, false},
                          Case{"the stop, a late reply after it", true, true}}) {
        SCOPED_TRACE(c.name);
        TCounterTime counter;
        const auto clock = std::make_shared<TVirtualClock>();
        counter.Provider->SetClock(clock);
        counter.Reply(counter.Read(), 10000);
        counter.Tab.Record();
        clock->Advance(3000);
        counter.Reply(counter.Read(), 13000);
        ASSERT_DOUBLE_EQ(counter.Provider->TimeValue(), 3);
        const IReadDataRequestPtr late = counter.Read();
        const int64_t stopped = clock->NowMs();
        late->Cancel();
        clock->Advance(30000);
        if (c.lateReply) counter.Reply(late, 13000);
        counter.Provider->Resume(c.stopKnown ? stopped : -1);
        counter.Reply(counter.Read(), 200);
        EXPECT_DOUBLE_EQ(counter.Provider->TimeValue(), 33);
    }
}
