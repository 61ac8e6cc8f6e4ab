/*
 * Exercises single parameters and their list on a test tab that supplies the registry, data index,
 * work mode and history switch. Three probe kinds drive the hooks: one counts writes and sizes its
 * provider from a setting, one throws in the last step of creation, and one holds a text. The
 * tests make parameters through class references, attach a code collector, act, and compare the
 * collected codes, the history or the saved XML. List tests register class references for the
 * length of a scope, so loading can find them by name.
 */
#include "orn/model/parameterslist.h"
#include "orn/model/dataproviders.h"
#include "testing/exceptiontext.h"
#include "testing/paramtab.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A parameter kind whose hooks report what happened to them.
class TProbeParameter : public TParameter {
public:
    static const TParameterClass& Class() {
        // Static because the parameters made from it keep its address.
        static const TParameterClass probeClass =
            TParameterClass::Make<TProbeParameter>(QStringLiteral("TProbeParameter"), QStringLiteral("Проба"));
        return probeClass;
    }
    // Hides the base's function of the same name; Make takes the address from the kind itself, so
    // the probe gets these settings while the other two kinds fall back to the base's empty set.
    static std::unique_ptr<TProps> CreateProps() {
        std::unique_ptr<TProps> props = TParameter::CreateProps();
        // The default of 4 gives a fresh probe a provider of four bytes, which several tests below
        // rely on.
        props->NewProp(QString(), QStringLiteral("Размер"), QStringLiteral("sz"), QStringLiteral("4"), ptInt);
        props->NewProp(QString(), QStringLiteral("Заметка"), QStringLiteral("note"), QString(), ptString);
        return props;
    }

    // Tests set this to choose what the write hook answers next.
    TOperationResult WriteResult = TOperationResult::Done;
    int Writes = 0;
    QStringList ChangedProps;

protected:
    TOperationResult DoWriteData() override {
        ++Writes;
        // The message has to be stored before Error is returned, because WriteData throws with
        // whatever LastErrorMessage holds then.
        if (WriteResult == TOperationResult::Error) SetLastErrorMessage(QStringLiteral("Нет связи с блоком"));
        return WriteResult;
    }
    // Collects the store names in the order of the edits; a load is expected to add none.
    void PropChanged(TProp& aProp) override { ChangedProps << aProp.StoreName(); }
    // The provider takes its size from "sz".
    void ApplyProps(const IOrnDataProviderPtr& aProvider) override {
        // Runs for each new provider and again after a load. A negative "sz" makes SetSize throw,
        // which the failing load test uses.
        aProvider->SetSize(Props().GetPropValue(QStringLiteral("sz")).toInt());
    }
};

// A kind whose creation fails after it entered its list.
class TBrokenParameter : public TParameter {
public:
    static const TParameterClass& Class() {
        static const TParameterClass brokenClass = TParameterClass::Make<TBrokenParameter>(QStringLiteral("TBroken"), QString());
        return brokenClass;
    }

protected:
    // AfterCreate is the last step, so name, settings and provider exist and the parameter is
    // already listed when this throws.
    void AfterCreate() override { throw Exception(QStringLiteral("broken")); }
};

// A kind that holds a text: its provider takes each length.
class TTextProbe : public TParameter {
public:
    static const TParameterClass& Class() {
        static const TParameterClass textClass = TParameterClass::Make<TTextProbe>(QStringLiteral("TTextProbe"), QString());
        return textClass;
    }

protected:
    IOrnDataProviderPtr DoCreateDataProvider() override { return std::make_shared<TStringDataProvider>(); }
};

std::shared_ptr<TProbeParameter> AddProbe(TParamTab& aTab, const QString& aName, int32_t aIndex = -1) {
    // The cast holds because this class reference constructs nothing but TProbeParameter.
    return std::static_pointer_cast<TProbeParameter>(TProbeParameter::Class().Create(aTab.Parameters, aName, aIndex));
}

QString Saved(IParameter& aParameter) {
    // A fresh element each time, so the text shows just what this one save wrote.
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("p"));
    aParameter.SaveToXML(node);
    return OneLineXml(node);
}

} // namespace

TEST(Parameter, CreationEntersTheListAndPublishesNothing) {
    TParamTab tab;
    // The owner is checked before anything is constructed.
    EXPECT_EQ(ExceptionText([] { TProbeParameter::Class().Create(nullptr, QStringLiteral("a")); }),
              QStringLiteral("ENotAssigned:TProbeParameter: \"aOwner\" not assigned!"));
    // Listens before the first creation, so a code published while a parameter is made would be
    // caught.
    const TCodesOf<IParametersList> listCodes(tab.Parameters->Events());
    const auto first = AddProbe(tab, QStringLiteral("first"));
    // Index 0 inserts in front, which is why "second" leads the names below.
    const auto second = AddProbe(tab, QStringLiteral("second"), 0);
    EXPECT_EQ(tab.Names(), QStringList({"second", "first"}));
    EXPECT_TRUE(listCodes.Codes.empty());
    EXPECT_EQ(first->Owner(), tab.Parameters);
    EXPECT_EQ(first->ClassName(), QStringLiteral("TProbeParameter"));
    EXPECT_EQ(first->Data()->Size(), 4); // the settings reached the provider
    // A new provider has a size but no value yet.
    EXPECT_TRUE(first->Data()->IsUndefined());
    EXPECT_FALSE(first->IsLoaded());

    // A kind that fails while it is made does not stay in the list.
    EXPECT_EQ(ExceptionText([&] { TBrokenParameter::Class().Create(tab.Parameters, QStringLiteral("b")); }),
              QStringLiteral("Exception:broken"));
    EXPECT_EQ(tab.Names(), QStringList({"second", "first"}));
    // The list refuses a reference it already holds. Setup enters the list outside its try block,
    // so such a refusal does not remove the existing entry.
    EXPECT_EQ(ExceptionText([&] { tab.Parameters->Add(first); }), QStringLiteral("EListError:List does not allow duplicates"));
}

TEST(Parameter, ReadsAndWritesPublishTheWholeValue) {
    TParamTab tab;
    const auto parameter = AddProbe(tab, QStringLiteral("p"));
    TCodesOf<IParameter> codes(parameter->Events());

    // The base's read hook answers Done at once, which is enough to run the changed step.
    EXPECT_EQ(parameter->ReadData(), TOperationResult::Done);
    ASSERT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE}));
    const auto change = std::dynamic_pointer_cast<TDataChangeEvent<IParameter>>(codes.Events.back());
    ASSERT_TRUE(change);
    // The whole value is announced as one empty part, which equals offset 0 with length 0, and not
    // as an empty list.
    EXPECT_EQ(change->DataParts(), TDataParts({TDataPart(0, 0)}));
    EXPECT_EQ(change->Publisher(), parameter);

    EXPECT_EQ(parameter->WriteData(true), TOperationResult::Done);
    EXPECT_EQ(parameter->Writes, 1);
    // One change from the read and one from the write; the count stays at two for the rest of the
    // test.
    EXPECT_EQ(codes.Codes.size(), 2u);

    // Pending and cancelled writes are passed on without a change.
    for (TOperationResult result : {TOperationResult::Wait, TOperationResult::None, TOperationResult::Canceled}) {
        parameter->WriteResult = result;
        EXPECT_EQ(parameter->WriteData(true), result);
    }
    EXPECT_EQ(codes.Codes.size(), 2u);

    // A failed write raises with the hook's message, whatever the flag says.
    parameter->WriteResult = TOperationResult::Error;
    // The flag is ignored by the base, so both values must raise.
    for (bool raise : {true, false})
        EXPECT_EQ(ExceptionText([&] { parameter->WriteData(raise); }), QStringLiteral("Exception:Нет связи с блоком"));
    EXPECT_EQ(codes.Codes.size(), 2u);

    // In view mode nothing is written, recorded or published.
    parameter->WriteResult = TOperationResult::Done;
    // History and its switch are both turned on here, so the empty history at the end can only
    // come from view mode.
    parameter->SetNeedHistory(true);
    tab.HistoryEnabled->SetValue(true);
    tab.WorkMode->SetCurrent(wmView);
    // Six by now: one successful write, three passed on and two failed.
    const int writes = parameter->Writes;
    // Done is answered without calling the hook, as the unchanged counter shows.
    EXPECT_EQ(parameter->WriteData(true), TOperationResult::Done);
    EXPECT_EQ(parameter->Writes, writes);
    EXPECT_EQ(codes.Codes.size(), 2u);
    EXPECT_EQ(parameter->History()->Count(), 0);
}

TEST(Parameter, HistoryRecordsUnderTheCurrentDataIndex) {
    TParamTab tab;
    const auto parameter = AddProbe(tab, QStringLiteral("p"));
    EXPECT_EQ(ExceptionText([&] { parameter->History(); }), QStringLiteral("Exception:History not assigned!"));
    // Without a history the caller still gets a provider, just one without a value.
    EXPECT_TRUE(parameter->GetHistoryData(0)->IsUndefined());

    parameter->SetNeedHistory(true);
    const IHistoryPtr history = parameter->History();
    // Switching on what is already on must not replace the history, or its records would be lost.
    parameter->SetNeedHistory(true);
    EXPECT_EQ(parameter->History(), history);
    // A marker that recording cannot produce: the index is a count minus one, so it is at least
    // -1.
    parameter->SetHistoryDataIndex(-7);

    // The switch is off: the change is published, nothing recorded.
    TCodesOf<IParameter> codes(parameter->Events());
    // Setting the value publishes nothing by itself; the single code counted below comes from the
    // read.
    parameter->Data()->SetValue(H("01 00 00 00"));
    parameter->ReadData();
    EXPECT_EQ(codes.Codes.size(), 1u);
    EXPECT_EQ(history->Count(), 0);
    EXPECT_EQ(parameter->HistoryDataIndex(), -7);

    tab.HistoryEnabled->SetValue(true);
    for (uint8_t value : {0x05, 0x06}) {
        // Two indexes are opened per value but only the second gets a record. The first round
        // records 05 under index 1, the second 06 under index 3, leaving 0 and 2 as gaps.
        tab.DataIndex->BeginAppend();
        tab.DataIndex->BeginAppend();
        parameter->Data()->SetValue(TBytes{value, 0, 0, 0});
        parameter->ReadData();
    }
    EXPECT_EQ(parameter->HistoryDataIndex(), 3);
    EXPECT_EQ(history->Count(), 2);
    // Before the first record the first one answers; between records the
    // one before.
    struct Case {
        int32_t dataIndex;
        const char* value;
    };
    // With records at 1 and 3, index 0 lies before the first and gets 05, index 2 falls back to
    // record 1 and also gets 05, and index 9 gets the last one, 06.
    for (const Case& c : {Case{0, "05 00 00 00"}, Case{1, "05 00 00 00"}, Case{2, "05 00 00 00"}, Case{9, "06 00 00 00"}}) {
        const IOrnDataProviderPtr recorded = parameter->GetHistoryData(c.dataIndex);
        EXPECT_EQ(recorded->Value(), H(c.value)) << c.dataIndex;
        // The recorded value arrives in a provider of its own, so reading the past leaves the
        // current value alone.
        EXPECT_NE(recorded, parameter->Data());
    }

    // Off and on again starts an empty history.
    parameter->SetNeedHistory(false);
    EXPECT_FALSE(parameter->NeedHistory());
    parameter->SetNeedHistory(true);
    // The old history is still held by this test, so a different pointer proves that a new one was
    // made.
    EXPECT_NE(parameter->History(), history);
    EXPECT_EQ(parameter->History()->Count(), 0);
}

TEST(Parameter, ATextKeepsRecordingWhenItsLengthChanges) {
    TParamTab tab;
    const auto parameter = TTextProbe::Class().Create(tab.Parameters, QStringLiteral("t"));
    parameter->SetNeedHistory(true);
    // The text provider takes each length from the start, so the history is fitted as soon as it
    // is switched on.
    EXPECT_TRUE(parameter->History()->DataSizeVariable());
    tab.HistoryEnabled->SetValue(true);
    // The lengths grow, drop to nothing and grow again, so a history of one fixed size would fail
    // on the second record.
    const QStringList texts = {QStringLiteral("ab"), QStringLiteral("Иванов И.И."), QString(), QStringLiteral("x")};
    for (const QString& text : texts) {
        // One index per text, so text i is recorded under index i and can be asked for by its loop
        // counter.
        tab.DataIndex->BeginAppend();
        parameter->Data()->SetAsString(text);
        parameter->ReadData();
    }
    EXPECT_EQ(parameter->History()->Count(), texts.size());
    for (int32_t i = 0; i < texts.size(); ++i) EXPECT_EQ(parameter->GetHistoryData(i)->AsString(), texts[i]) << i;

    // The provider may come to take each length only after the history was
    // made: its first record still makes the history take any length.
    const auto probe = AddProbe(tab, QStringLiteral("p"));
    probe->SetNeedHistory(true);
    // The probe's provider has a fixed size at this moment, so the history starts out as a fixed
    // one.
    EXPECT_FALSE(probe->History()->DataSizeVariable());
    // Nothing refits the history here; that waits for the next append, which still finds it empty.
    probe->Data()->SetAutoSize(true);
    for (const char* value : {"01 02", "01 02 03"}) {
        tab.DataIndex->BeginAppend();
        probe->Data()->SetValue(H(value));
        probe->ReadData();
    }
    EXPECT_EQ(probe->History()->Count(), 2);
    // The data index belongs to the tab, not to the parameter: the four texts took 0 to 3, so the
    // probe's two records lie under 4 and 5, and 5 holds the longer value.
    EXPECT_EQ(probe->GetHistoryData(tab.DataIndex->Count() - 1)->Value(), H("01 02 03"));
}

TEST(Parameter, SettingsEditsPublishModifyButLoadingDoesNot) {
    TParamTab tab;
    const auto parameter = AddProbe(tab, QStringLiteral("p"));
    TCodesOf<IParameter> codes(parameter->Events());
    // An edit outside a bracket reaches the kind's hook and then publishes the modify code.
    parameter->Props().SetPropValue(QStringLiteral("note"), QStringLiteral("x"));
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_MODIFY}));
    EXPECT_EQ(parameter->ChangedProps, QStringList({"note"}));

    // The load changes both the name and "sz", yet neither the code list nor the list of changed
    // settings may grow.
    parameter->LoadFromXML(ParseXmlNode(QStringLiteral("<p Name=\"q\"><Props><p n=\"sz\">2</p></Props></p>")));
    EXPECT_EQ(codes.Codes.size(), 1u);
    EXPECT_EQ(parameter->ChangedProps.size(), 1);
    // The hook was held back during the load, so the new size can only come from the settings
    // being applied at its end.
    EXPECT_EQ(parameter->Data()->Size(), 2); // applied to the own provider
    // Renaming publishes nothing either.
    parameter->SetName(QStringLiteral("r"));
    EXPECT_EQ(codes.Codes.size(), 1u);
}

TEST(Parameter, SavesExactlyItsOwnAttributes) {
    TParamTab tab;
    const auto parameter = AddProbe(tab, QStringLiteral("Давление"));
    // The two save flags are written even when false and the hint even when empty. The other
    // optional attributes are absent, and so is "note", whose value is empty.
    EXPECT_EQ(Saved(*parameter),
              QStringLiteral("<p cn=\"TProbeParameter\" Name=\"Давление\" SaveByCommand=\"false\" csm=\"false\">"
                             "<Hint/><Props><p n=\"sz\">4</p></Props></p>"));

    parameter->SetGroup(QStringLiteral("Газ"));
    parameter->SetDefaultValueSet(true);
    parameter->SetDefaultValue(QStringLiteral("12"));
    parameter->SetSaveByCommand(true);
    parameter->SetCanSaveManual(true);
    parameter->SetPinEncoding(true);
    parameter->SetPinParamName(QStringLiteral("pin"));
    parameter->SetWriteAfterCalc(true);
    parameter->SetHint(QStringLiteral("Подсказка"));
    parameter->Props().SetPropValue(QStringLiteral("note"), QStringLiteral("n"));
    const QString full = QStringLiteral(
        "<p cn=\"TProbeParameter\" Name=\"Давление\" Group=\"Газ\" dvs=\"true\" dv=\"12\" SaveByCommand=\"true\" csm=\"true\" "
        "enc=\"1\" ppn=\"pin\" wac=\"1\"><Hint>Подсказка</Hint><Props><p n=\"sz\">4</p><p n=\"note\">n</p></Props></p>");
    EXPECT_EQ(Saved(*parameter), full);

    // What was written reads back into the same element.
    const auto copy = AddProbe(tab, QString());
    copy->LoadFromXML(ParseXmlNode(full));
    EXPECT_EQ(Saved(*copy), full);

    // Cleared values remove their attributes from an element written before.
    auto node = ParseXmlNode(full);
    // "SaveByCommand" and "csm" are left on, since they are written in either state and have no
    // removal to test.
    copy->SetGroup(QString());
    copy->SetDefaultValueSet(false);
    copy->SetDefaultValue(QString());
    copy->SetPinEncoding(false);
    copy->SetPinParamName(QString());
    copy->SetWriteAfterCalc(false);
    // Saving into the filled element, not a new one, is the point here: attributes that are merely
    // skipped would survive.
    copy->SaveToXML(node);
    EXPECT_EQ(OneLineXml(node),
              QStringLiteral("<p cn=\"TProbeParameter\" Name=\"Давление\" SaveByCommand=\"true\" csm=\"true\">"
                             "<Hint>Подсказка</Hint><Props><p n=\"sz\">4</p><p n=\"note\">n</p></Props></p>"));
}

TEST(Parameter, LoadsFlagsAsStored) {
    TParamTab tab;
    const auto parameter = AddProbe(tab, QStringLiteral("p"));
    // Each flag starts out set, so that keeping it and clearing it can be told apart after loading
    // an element that names none of them.
    parameter->SetSaveByCommand(true);
    parameter->SetCanSaveManual(true);
    parameter->SetDefaultValueSet(true);
    parameter->SetPinEncoding(true);
    parameter->SetWriteAfterCalc(true);
    parameter->SetPinParamName(QStringLiteral("old"));
    const auto element = ParseXmlNode(QStringLiteral("<p Name=\"n\"/>"));
    parameter->LoadFromXML(element);
    // Missing "SaveByCommand", "csm" and "dvs" leave their flags; missing
    // "enc", "wac" and "ppn" clear theirs.
    EXPECT_TRUE(parameter->SaveByCommand());
    EXPECT_TRUE(parameter->CanSaveManual());
    EXPECT_TRUE(parameter->DefaultValueSet());
    EXPECT_FALSE(parameter->PinEncoding());
    EXPECT_FALSE(parameter->WriteAfterCalc());
    EXPECT_EQ(parameter->PinParamName(), QString());
    EXPECT_EQ(OneLineXml(element), QStringLiteral("<p Name=\"n\"/>")); // nothing added to the document

    struct Case {
        const char* text;
        bool pin;
        bool saveByCommand;
    };
    // "enc" is compared as an integer: 1 and 0x1 switch it on, while "true" and 2 do not.
    // "SaveByCommand" is read as a boolean: TRUE in any case shown and 1 are on, 0 and "yes" are
    // off.
    for (const Case& c : {Case{"enc=\"1\" SaveByCommand=\"0\"", true, false}, Case{"enc=\"true\" SaveByCommand=\"TRUE\"", false, true},
                          Case{"enc=\"0x1\" SaveByCommand=\"1\"", true, true}, Case{"enc=\"2\" SaveByCommand=\"yes\"", false, false}}) {
        parameter->LoadFromXML(ParseXmlNode(QStringLiteral("<p ") + QString::fromLatin1(c.text) + QStringLiteral("/>")));
        EXPECT_EQ(parameter->PinEncoding(), c.pin) << c.text;
        EXPECT_EQ(parameter->SaveByCommand(), c.saveByCommand) << c.text;
    }
}

TEST(Parameter, TakesItsSettingsFromATemplateSibling) {
    TParamTab tab;
    // The first "org" differs from the template's name in letter case and must still find it; the
    // second names no sibling.
    const auto section = ParseXmlNode(QStringLiteral(
        "<Parameters><p Name=\"Шаблон\"><Props><p n=\"note\">из шаблона</p></Props></p>"
        "<p Name=\"a\" org=\"шаблон\"><Props><p n=\"note\">своё</p><p n=\"sz\">2</p></Props></p>"
        "<p Name=\"b\" org=\"никто\"><Props><p n=\"note\">своё</p></Props></p></Parameters>"));
    const auto a = AddProbe(tab, QString());
    // Child 0 is the template itself, so the two parameters under test are children 1 and 2.
    a->LoadFromXML(section->ChildNodes()->Get(1));
    EXPECT_EQ(a->Props().GetPropValue(QStringLiteral("note")), QStringLiteral("из шаблона"));
    // The element's own 2 is gone because the template's settings replace the whole "Props"
    // element; with no "sz" in the template, the default 4 remains.
    EXPECT_EQ(a->Props().GetPropValue(QStringLiteral("sz")), QStringLiteral("4"));
    const auto b = AddProbe(tab, QString());
    b->LoadFromXML(section->ChildNodes()->Get(2));
    // A template that cannot be found is no error: the element's own settings are used.
    EXPECT_EQ(b->Props().GetPropValue(QStringLiteral("note")), QStringLiteral("своё"));
}

TEST(Parameter, InitDeleteAndDestruction) {
    TParamTab tab;
    auto parameter = AddProbe(tab, QStringLiteral("p"));
    TCodesOf<IParameter> codes(parameter->Events());
    parameter->Init();
    // Init moves the value from undefined to defined but null, without publishing a change.
    EXPECT_FALSE(parameter->Data()->IsUndefined());
    EXPECT_TRUE(parameter->Data()->IsNull());
    EXPECT_FALSE(parameter->Data()->IsUpdating());
    EXPECT_TRUE(codes.Codes.empty());

    // The provider reports its own changes through the parameter...
    const IOrnDataProviderPtr provider = parameter->Data();
    // Triggers the provider's report directly, which runs the callback that the parameter
    // attached.
    std::dynamic_pointer_cast<TCustomOrnDataProvider>(provider)->DoValueUpdate();
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE}));
    // ...and a replaced one no longer does.
    parameter->RecreateDataProvider();
    EXPECT_NE(parameter->Data(), provider);
    // The new provider was configured from the settings again, hence the size of four.
    EXPECT_EQ(parameter->Data()->Size(), 4);

    parameter->Delete();
    EXPECT_TRUE(tab.Names().isEmpty());
    // Delete adds its own code and no destroy code, because this test still holds the parameter.
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE, EVENT_CODE_DELETE}));
    // Holding the event source separately lets the collector below outlive the parameter it
    // listens to.
    const auto events = parameter->Events();
    TCodesOf<IParameter> last(events);
    // The list let go in Delete, so this drops the last reference and the deleter publishes the
    // destroy code.
    parameter.reset();
    EXPECT_EQ(last.Codes, std::vector<int32_t>({EVENT_CODE_DESTROY}));
    // A provider that outlives its parameter calls back into nothing.
    std::dynamic_pointer_cast<TCustomOrnDataProvider>(provider)->DoValueUpdate();
    EXPECT_EQ(last.Codes.size(), 1u);
}

// ---- the list ---------------------------------------------------------------------

TEST(ParametersList, LoadsTheKindsRegisteredAndSkipsTheOthers) {
    TParamTab tab;
    // Both class references construct the same probe class; they differ in name and caption, which
    // is all the lookup needs.
    const TParameterClass cardinal = TParameterClass::Make<TProbeParameter>(QStringLiteral("TCardinalParameter"), QStringLiteral("C"));
    const TParameterClass floating = TParameterClass::Make<TProbeParameter>(QStringLiteral("TFloatParameter"), QStringLiteral("F"));
    const TScopedParameterClasses classes({&floating, &cardinal});

    TCodesOf<IParametersList> codes(tab.Parameters->Events());
    tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral("<Parameters/>")));
    // A load publishes code 1 twice, even for an empty section.
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE, EVENT_CODE_CHANGE}));

    AddProbe(tab, QStringLiteral("old"));
    // Forgets the codes so far, so that the next comparison covers the second load alone.
    codes.Codes.clear();
    tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Parameters>"
        "<p cn=\"TFloatParameter\" Name=\"a\"/>"
        "<!-- a note -->"
        "<p ClassName=\"TCardinalParameter\" cn=\"TFloatParameter\" Name=\"b\"/>"
        "<p cn=\"tfloatparameter\" Name=\"c\"/>"
        "<p Name=\"d &amp; e\"/>"
        "<x cn=\"TCardinalParameter\" Name=\"f\"/>"
        "<p cn=\"TParameter\" Name=\"g\"/>"
        "</Parameters>")));
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE, EVENT_CODE_CHANGE}));
    // "old" is gone because a load replaces the content. The note is passed over, "c" fails on
    // letter case, "d & e" has no class name and "g" names a class that is not registered. The
    // element name plays no part, so "f" is loaded.
    EXPECT_EQ(tab.Names(), QStringList({"a", "b", "f"}));
    // This element carries both attributes, and "ClassName" wins over "cn".
    EXPECT_EQ(std::dynamic_pointer_cast<TParameter>(tab.Parameters->GetItems(1))->ClassName(), QStringLiteral("TCardinalParameter"));
    EXPECT_EQ(tab.Log->Texts(etError),
              QStringList({"Parameter class not found - cn=\"tfloatparameter\" Name=\"c\"",
                           "Parameter class not found - Name=\"d &amp; e\"", "Parameter class not found - cn=\"TParameter\" Name=\"g\""}));

    // Only "p" children come back, one per parameter, in list order.
    const auto section = ParseXmlNode(QStringLiteral("<Parameters><old/>text</Parameters>"));
    tab.Parameters->SaveToXML(section);
    const ILyxXmlNodesPtr children = section->ChildNodes();
    ASSERT_EQ(children->Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(children->Get(i)->NodeName(), QStringLiteral("p"));
        EXPECT_EQ(children->Get(i)->GetAttrs(QStringLiteral("Name")), tab.Names()[i]);
    }
    // The class was read from "ClassName" but is written back as "cn".
    EXPECT_EQ(children->Get(1)->GetAttrs(QStringLiteral("cn")), QStringLiteral("TCardinalParameter"));
}

TEST(ParametersList, AFailingParameterStopsTheLoad) {
    TParamTab tab;
    const TParameterClass cardinal = TParameterClass::Make<TProbeParameter>(QStringLiteral("TCardinalParameter"), QString());
    const TScopedParameterClasses classes({&cardinal});
    TCodesOf<IParametersList> codes(tab.Parameters->Events());
    // "sz" is no integer: the probe's provider size fails.
    EXPECT_EQ(ExceptionText([&] {
                  // The text -1 converts to a negative integer, which the provider refuses as a
                  // size when the loaded settings are applied.
                  tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
                      "<Parameters><p cn=\"TCardinalParameter\" Name=\"a\"/>"
                      "<p cn=\"TCardinalParameter\" Name=\"b\"><Props><p n=\"sz\">-1</p></Props></p>"
                      "<p cn=\"TCardinalParameter\" Name=\"c\"/></Parameters>")));
              }),
              QStringLiteral("EArgumentOutOfRangeException:Data size must not be negative!"));
    // "b" had entered the list before its own load failed and stays there; "c" was not reached.
    EXPECT_EQ(tab.Names(), QStringList({"a", "b"}));
    // A complete load publishes twice, so a single code shows that the failure came before the
    // second.
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE}));
}

TEST(ParametersList, FindsByNameInAnyLetterCase) {
    TParamTab tab;
    const auto first = AddProbe(tab, QStringLiteral("Давление газа"));
    const auto second = AddProbe(tab, QStringLiteral("ДАВЛЕНИЕ ГАЗА"));
    const auto unnamed = AddProbe(tab, QString());
    // Both names match when letter case is ignored, and the earlier one in the list wins.
    EXPECT_EQ(tab.Parameters->FindByName(QStringLiteral("давление ГАЗА")), first);
    // An empty name is searched like any other and finds the unnamed parameter.
    EXPECT_EQ(tab.Parameters->FindByName(QString()), unnamed);
    // The whole name has to match; a beginning is not enough.
    EXPECT_EQ(tab.Parameters->FindByName(QStringLiteral("Давление")), nullptr);
    EXPECT_EQ(tab.Parameters->GetByName(QStringLiteral("давление газа")), first);
    // Where FindByName answers null, GetByName raises with the name in its text.
    EXPECT_EQ(ExceptionText([&] { tab.Parameters->GetByName(QStringLiteral("Обороты")); }),
              QStringLiteral("Exception:Параметр \"Обороты\" не найден!"));

    // Single removals publish nothing; clearing publishes code 1.
    TCodesOf<IParametersList> codes(tab.Parameters->Events());
    tab.Parameters->Remove(first);
    // With the first match removed, the same search falls through to the second.
    EXPECT_EQ(tab.Parameters->FindByName(QStringLiteral("давление газа")), second);
    EXPECT_TRUE(codes.Codes.empty());
    tab.Parameters->Clear();
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE}));
    EXPECT_EQ(first->Owner(), tab.Parameters); // still its list's, no longer found

    EXPECT_EQ(ExceptionText([] { TParametersList list(nullptr); }),
              QStringLiteral("ENotAssigned:TParametersList: \"aInterfaceContainer\" not assigned!"));
    TInterfaceContainer empty;
    // The list can be made over an empty registry; the missing data index shows up when it is
    // asked for.
    auto bare = std::make_shared<TParametersList>(&empty);
    EXPECT_EQ(ExceptionText([&] { bare->DataIndex(); }),
              QStringLiteral("EInterfaceNotFound:Interface \"IDataIndexProvider\" not found!"));
    TCodesOf<IParametersList> gone(bare->Events());
    // As with a parameter, the destroy code is published when the last reference goes, and the
    // collector receives it after the list is released.
    bare.reset();
    EXPECT_EQ(gone.Codes, std::vector<int32_t>({EVENT_CODE_DESTROY}));
}

TEST(ParametersList, ClassesKeepTheirFixedOrder) {
    const TParameterClass other = TParameterClass::Make<TProbeParameter>(QStringLiteral("TOtherParameter"), QStringLiteral("O"));
    const TParameterClass orn = TParameterClass::Make<TProbeParameter>(QStringLiteral("TOrnVarParameter"), QStringLiteral("V"));
    const TParameterClass sysVar = TParameterClass::Make<TProbeParameter>(QStringLiteral("TSysVarParameter"), QStringLiteral("S"));
    const TParameterClass buf = TParameterClass::Make<TProbeParameter>(QStringLiteral("TBufParameter"), QStringLiteral("B"));
    // Other kinds may be registered already, so the test compares counts and picks out its own
    // classes instead of expecting an empty registry.
    const size_t before = ParameterClassesList().Items().size();
    {
        // Registered out of order and with one class given twice, to show that neither the order
        // nor the repetition carries through.
        const TScopedParameterClasses classes({&other, &orn, &buf, &sysVar, &orn});
        QStringList order;
        for (const TParameterClass* item : ParameterClassesList().Items())
            if (item == &other || item == &orn || item == &sysVar || item == &buf) order << item->ClassName;
        // Three names have fixed places whatever the order of registration, a name without one
        // comes after them, and the repeated class is listed once.
        EXPECT_EQ(order, QStringList({"TSysVarParameter", "TBufParameter", "TOrnVarParameter", "TOtherParameter"}));
        EXPECT_EQ(ParameterClassesList().FindClassByClassName(QStringLiteral("TBufParameter")), &buf);
        // Class names are matched with exact letter case, unlike parameter names.
        EXPECT_EQ(ParameterClassesList().FindClassByClassName(QStringLiteral("tbufparameter")), nullptr);
    }
    // The end of the scope has taken all of the test's classes out again.
    EXPECT_EQ(ParameterClassesList().Items().size(), before);
}
