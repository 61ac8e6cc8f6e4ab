/*
 * Tests the numeric parameter kinds end to end: settings go in as text, bytes come from a sensor,
 * and values are read and written through the parameter's data provider. Each case builds its own
 * tab, adds a sensor from a hex string and lays parameters over parts of its bytes. Expected
 * numbers follow one path: raw bytes, linear scale, read formula, then the recalculation where the
 * kind has one. Later cases add what crosses parameters, namely change events, renames, deletions,
 * package loading, cycles and a parameter that outlives its tab. The numeric classes are
 * registered only while a tab lives, so each case that looks up a class or loads a package creates
 * the tab first.
 */
#include "formula/numericparameters.h"
#include "formula/ornformula.h"
#include "foundation/formatsettings.h"
#include "testing/exceptiontext.h"
#include "testing/localerun.h"
#include "testing/paramtab.h"
#include "testing/qstringprint.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace dunel;

namespace {

// A parameter tab; the numeric kinds are registered while it lives.
using TNumericTab = TParamTab;

// Displayed values use the locale's separator while saved settings use ".", so expectations for
// shown text are built with this and those for XML are literal.
QString Sep() { return QString(DefaultFormatSettings().DecimalSeparator); }

// The cast is to a reference, so a parameter whose provider is of another kind, such as a plain
// cardinal one, throws std::bad_cast instead of yielding null. The result owns nothing and is
// meant for use while the parameter still holds its provider.
TFormulaFloatDataProvider& FloatData(const IParameterPtr& aParameter) {
    return dynamic_cast<TFormulaFloatDataProvider&>(*aParameter->Data());
}

} // namespace

TEST(NumericParameters, TheLocaleRunIsReallyAnotherLocale) { ExpectTheLocaleRunIsReal(Sep()); }

TEST(NumericParameters, KindsAndTheirSettings) {
    TNumericTab tab;
    struct Case {
        const TParameterClass* kind;
        const char* className;
        const char* title;
        QStringList settings;
    };
    const QStringList cardinal{"min", "max", "i"};
    // Order matters here, because the string lists are compared element by element. Each derived
    // kind appends its own settings after the inherited ones, and the saved XML checked further
    // down comes out in the same order.
    const QStringList floating = cardinal + QStringList{"fr", "fw", "mul", "div", "sh", "fmt"};
    const Case cases[] = {
        {&TCardinalParameter::Class(), "TCardinalParameter", "Числовой параметр (4 байта)", cardinal},
        {&TFloatParameter::Class(), "TFloatParameter", "Float parameter", floating},
        {&TConfigParameter::Class(), "TConfigParameter", "Вычисляемый параметр (старый)", floating + QStringList{"rf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        // Compares addresses: the registry has to return the very object that Class() returns, not
        // an equal copy.
        EXPECT_EQ(ParameterClassesList().FindClassByClassName(QString::fromUtf8(c.className)), c.kind);
        EXPECT_EQ(c.kind->ClassTitle, QString::fromUtf8(c.title));
        const std::unique_ptr<TProps> props = c.kind->CreateProps();
        QStringList names;
        for (const auto& prop : props->All()) names << prop->StoreName();
        EXPECT_EQ(names, c.settings);
    }
    const std::unique_ptr<TProps> props = TFloatParameter::CreateProps();
    EXPECT_EQ(props->GetPropValue(QStringLiteral("mul")), QStringLiteral("1"));
    EXPECT_EQ(props->GetPropValue(QStringLiteral("div")), QStringLiteral("1"));
    EXPECT_EQ(props->GetPropValue(QStringLiteral("sh")), QStringLiteral("0"));
    EXPECT_EQ(props->GetPropValue(QStringLiteral("fmt")), QStringLiteral("%.3f"));
    EXPECT_EQ(props->Find(QStringLiteral("min"))->Group(), QStringLiteral("Диапазон значений"));
    EXPECT_EQ(ExceptionText([] { TFormulaFloatDataProvider::Create(nullptr); }),
              QStringLiteral("ENotAssigned:TFormulaFloatDataProvider: \"aParameter\" not assigned!"));
}

TEST(NumericParameters, RawValuesTakeThePartsWidth) {
    TNumericTab tab;
    // The bytes are little-endian, lowest first: the whole sensor reads as 0x0080FFFF and its
    // first two bytes as 0xFFFF.
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "FF FF 80 00");
    struct Case {
        const char* name;
        TDataPart part;
        const char* isSigned;
        double value;
    };
    // The sign bit is taken from the part's top byte, not from bit 31. FF FF is therefore -1
    // signed and 65535 unsigned, and 80 alone is -128, while the whole sensor stays positive when
    // signed because its top byte is 00. The flag "1 " with a trailing blank counts as unsigned,
    // as "i" is not trimmed the way the bounds are.
    const Case cases[] = {
        {"two bytes signed", TDataPart(0, 2), "1", -1},
        {"two bytes unsigned", TDataPart(0, 2), "", 65535},
        {"\"i\" must be exactly 1", TDataPart(0, 2), "1 ", 65535},
        {"one byte signed", TDataPart(2, 1), "1", -128},
        {"the whole sensor", TDataPart::Empty(), "1", 0x0080FFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parameter = tab.AddOver<TCardinalParameter>(QStringLiteral("p"), sensor, c.part, {{"i", c.isSigned}});
        EXPECT_EQ(parameter->Data()->AsFloat(), c.value);
        // Every round reuses the name "p", so the parameter leaves the list before the next one is
        // added.
        tab.Parameters->Remove(parameter);
    }
}

TEST(NumericParameters, RangesFromTheSettings) {
    TNumericTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00");
    // Only the lower bound is given; the missing upper one appears as "-нет-" in the error text
    // and limits nothing.
    const auto parameter = tab.AddOver<TCardinalParameter>(QStringLiteral("p"), sensor, TDataPart(0, 4), {{"min", "10"}});
    const IOrnDataProviderPtr data = parameter->Data();
    EXPECT_EQ(ExceptionText([&] { data->SetAsFloat(5); }),
              QStringLiteral("EDataIsNotValid:Невозможно установить значение 5 - разрешенный диапазон значений от 10 до -нет- !"));
    data->SetAsFloat(1000);
    EXPECT_EQ(data->AsFloat(), 1000);
    // Switching signedness on a live parameter must leave the lower bound working, so the same
    // value is written and read again.
    parameter->Props().SetPropValue(QStringLiteral("i"), QStringLiteral("1"));
    data->SetAsFloat(1000);
    EXPECT_EQ(data->AsFloat(), 1000);

    // Blanks trimmed, "," read as ".", empty removes the bound.
    parameter->Props().SetPropValue(QStringLiteral("min"), QStringLiteral("  2,5 "));
    parameter->Props().SetPropValue(QStringLiteral("max"), QStringLiteral("2000"));
    // The same provider is kept across setting changes, so this reference sees each new bound
    // without being fetched again.
    const auto& cardinal = dynamic_cast<TCardinalDataProvider&>(*data);
    EXPECT_EQ(cardinal.MinValue(), 2.5);
    EXPECT_EQ(ExceptionText([&] { data->SetAsFloat(2001); }),
              QStringLiteral("EDataIsNotValid:Невозможно установить значение 2001 - разрешенный диапазон значений от 2.5 до 2000 !"));
    // The refused 2001 never reached the sensor, which still holds the earlier 1000.
    EXPECT_EQ(data->AsFloat(), 1000);
    parameter->Props().SetPropValue(QStringLiteral("max"), QStringLiteral(" "));
    EXPECT_FALSE(cardinal.MaxValueAssigned());
    // The same value that was refused above now passes; an exception here would fail the test.
    data->SetAsFloat(2001);

    // A bad bound raises to the editor.
    EXPECT_EQ(ExceptionText([&] { parameter->Props().SetPropValue(QStringLiteral("min"), QStringLiteral("x")); }),
              QStringLiteral("EConvertError:Значение 'x' не является числом!"));

    // Stored back as the numbers, with ".".
    parameter->Props().SetPropValue(QStringLiteral("min"), QStringLiteral("2,5"));
    // The blank "max" is left out of the saved node, whereas "min" appears as the normalised 2.5
    // although it was typed as "2,5".
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("p"));
    parameter->SaveToXML(node);
    EXPECT_EQ(OneLineXml(node->ChildNodes()->FindByNodeName(QStringLiteral("Props"))),
              QStringLiteral("<Props><p n=\"min\">2.5</p><p n=\"i\">1</p></Props>"));
}

// Follows one value through both directions. Reading computes raw * mul / div + sh and then
// applies "fr"; writing undoes the linear scale first and applies "fw" to that result, so "fw"
// works on raw units and not on the displayed ones.
TEST(NumericParameters, LinearScaleAndFormulas) {
    TNumericTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "F4 01 00 00"); // 500
    const auto parameter = tab.AddOver<TFloatParameter>(QStringLiteral("p"), sensor, TDataPart(0, 4),
                                                        {{"mul", "0,1"}, {"div", "1"}, {"sh", "-40"}});
    const IOrnDataProviderPtr data = parameter->Data();
    // 500 * 0.1 / 1 - 40 = 10.
    EXPECT_DOUBLE_EQ(data->AsFloat(), 10);
    EXPECT_EQ(data->AsString(), QStringLiteral("10") + Sep() + QStringLiteral("000"));

    // The read formula refines the value; the write formula is not its inverse.
    parameter->Props().SetPropValue(QStringLiteral("fr"), QStringLiteral("$self*2"));
    EXPECT_DOUBLE_EQ(data->AsFloat(), 20);
    data->SetAsFloat(20);
    // With no write formula only the scale is undone: (20 + 40) / 0.1 = 600. That raw value reads
    // back as 40, not 20, because "fr" still doubles it.
    EXPECT_EQ(data->AsCardinal(), 600u);
    parameter->Props().SetPropValue(QStringLiteral("fw"), QStringLiteral("$self/2"));
    data->SetAsFloat(20);
    // The inverse scale gives 600 as before, and "$self/2" then halves it to 300. Applying the
    // formula before the scale would give 500 instead.
    EXPECT_EQ(data->AsCardinal(), 300u);

    // The range check judges the value after the read formula.
    parameter->Props().SetPropValue(QStringLiteral("max"), QStringLiteral("100"));
    EXPECT_EQ(ExceptionText([&] { data->SetAsFloat(200); }),
              QStringLiteral("EDataIsNotValid:Невозможно установить значение 160") + Sep() +
                  QStringLiteral("00 - разрешенный диапазон значений от -нет- до 100 !"));
    // Writing 200 gives (200 + 40) / 0.1 = 2400, halved to 1200. That would read back as 1200 *
    // 0.1 - 40 = 80, doubled to 160, which is over 100. The message therefore names 160 and not
    // the 200 passed in, and the raw value stays at 300.
    EXPECT_EQ(data->AsCardinal(), 300u);

    // A formula that fails reaches the reader with the formula's text.
    parameter->Props().SetPropValue(QStringLiteral("fr"), QStringLiteral("$self+"));
    EXPECT_EQ(ExceptionText([&] { data->AsFloat(); }),
              QStringLiteral("FormulaException:Выражение: $self+\rОшибка: Syntax error"));

    // A bad number is logged and the provider keeps its setting.
    parameter->Props().SetPropValue(QStringLiteral("fr"), QString());
    parameter->Props().SetPropValue(QStringLiteral("mul"), QStringLiteral("abc"));
    EXPECT_EQ(tab.Log->Texts(etError).last(), QStringLiteral("Параметр \"p\": Значение 'abc' не является числом!"));
    // The rejected text stays out of the provider, so reads go on with the earlier factor 0.1.
    EXPECT_DOUBLE_EQ(FloatData(parameter).Mul(), 0.1);

    // Saved with ".", whatever the locale.
    parameter->Props().SetPropValue(QStringLiteral("mul"), QStringLiteral("0,25"));
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("p"));
    parameter->SaveToXML(node);
    // The empty "fr" and the unset "min" are omitted, while "i" is written as 0 even though the
    // test never set it.
    EXPECT_EQ(OneLineXml(node->ChildNodes()->FindByNodeName(QStringLiteral("Props"))),
              QStringLiteral("<Props><p n=\"max\">100</p><p n=\"i\">0</p><p n=\"fw\">$self/2</p><p n=\"mul\">0.25</p>"
                             "<p n=\"div\">1</p><p n=\"sh\">-40</p><p n=\"fmt\">%.3f</p></Props>"));
}

TEST(NumericParameters, RecalculationOnlyChangesTheValueShown) {
    TNumericTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "0A 00 00 00");
    const auto parameter = tab.AddOver<TConfigParameter>(QStringLiteral("p"), sensor, TDataPart(0, 4),
                                                         {{"fr", "$self*2"}, {"rf", "$self+1"}, {"max", "25"}, {"fmt", ""}});
    const IOrnDataProviderPtr data = parameter->Data();
    // Raw 10 is doubled to 20 by "fr", and "rf" then adds 1 to that result, giving 21.
    EXPECT_DOUBLE_EQ(data->AsFloat(), 21);
    // With "fmt" empty the number is shown without fixed decimals, unlike the three places of the
    // default format.
    EXPECT_EQ(data->AsString(), QStringLiteral("21"));
    // 12 reads as 24 after "fr" (within the range) and 25 after "rf".
    data->SetAsFloat(12);
    EXPECT_EQ(data->AsCardinal(), 12u);
    EXPECT_DOUBLE_EQ(data->AsFloat(), 25);
    // 13 would read as 26 after "fr", already above the limit of 25 before "rf" is considered.
    EXPECT_TRUE(ExceptionText([&] { data->SetAsFloat(13); }).startsWith(QStringLiteral("EDataIsNotValid:")));

    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("p"));
    parameter->SaveToXML(node);
    EXPECT_TRUE(OneLineXml(node).contains(QStringLiteral("<p n=\"rf\">$self+1</p>")));
}

TEST(NumericParameters, NamedParametersDriveTheValue) {
    TNumericTab tab;
    // History is switched on for the tab here and for the parameter below, so that the recorded
    // change can be counted.
    tab.HistoryEnabled->SetValue(true);
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "02 03");
    const auto base = tab.AddOver<TFloatParameter>(QStringLiteral("Base"), sensor, TDataPart(0, 1));
    const auto shown = tab.AddOver<TFloatParameter>(QStringLiteral("Shown"), sensor, TDataPart(1, 1),
                                                    {{"fr", "$self*$Base"}, {"fw", "$self+$base"}});
    // The codes are collected only from here on, so events raised while the parameters were being
    // set up do not count.
    shown->SetNeedHistory(true);
    TCodesOf<IParameter> codes(shown->Events());
    EXPECT_DOUBLE_EQ(shown->Data()->AsFloat(), 6);

    // A change of the named parameter alone makes this one publish and record.
    sensor->UpdateDataPart({{TDataPart(0, 1), H("04")}});
    // "Base" is named in both formulas, yet one change is published: only a parameter named in the
    // read formula updates the provider. The byte under "Shown" itself is untouched.
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE}));
    EXPECT_EQ(shown->History()->Count(), 1);
    EXPECT_DOUBLE_EQ(shown->Data()->AsFloat(), 12);

    // A rename rewrites both settings and is logged.
    base->SetName(QStringLiteral("Root"));
    base->Props().SetPropValue(QStringLiteral("sh"), QStringLiteral("0")); // publishes code 5
    EXPECT_EQ(shown->Props().GetPropValue(QStringLiteral("fr")), QStringLiteral("$self*$Root"));
    // The text said "$base" in lower case and is still rewritten, so names in formulas match
    // without regard to case.
    EXPECT_EQ(shown->Props().GetPropValue(QStringLiteral("fw")), QStringLiteral("$self+$Root"));
    EXPECT_TRUE(tab.Log->Texts(etDebug).contains(QStringLiteral("Shown: formula read changed: $self*$Root")));
    EXPECT_TRUE(tab.Log->Texts(etDebug).contains(QStringLiteral("Shown: formula write changed: $self+$Root")));
    EXPECT_EQ(codes.Codes, std::vector<int32_t>({EVENT_CODE_CHANGE})); // the settings changed silently

    // A deletion turns the references into -1.
    base->Delete();
    EXPECT_EQ(shown->Props().GetPropValue(QStringLiteral("fr")), QStringLiteral("$self*$DELETED_Root"));
    // The deleted name evaluates to -1, so the result is 3 * -1 = -3 and the read does not fail.
    EXPECT_DOUBLE_EQ(shown->Data()->AsFloat(), -3);
}

TEST(NumericParameters, LoadedFromAPackage) {
    TNumericTab tab;
    tab.AddSensor(QStringLiteral("S"), "0A 00 14 00");
    tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Parameters>"
        "<p cn=\"TFloatParameter\" Name=\"a\"><Props><p n=\"mul\">0,5</p></Props>"
        "<SensorInfo><s n=\"S\"/><Part Start=\"0\" Size=\"2\"/></SensorInfo></p>"
        "<p cn=\"TConfigParameter\" Name=\"b\"><Props><p n=\"fr\">$self+$a</p><p n=\"rf\">$self*10</p></Props>"
        "<SensorInfo><s n=\"S\"/><Part Start=\"2\" Size=\"2\"/></SensorInfo></p>"
        "</Parameters>")));
    EXPECT_EQ(tab.Names(), QStringList({"a", "b"}));
    // Bytes 0A 00 are 10, times 0.5 is 5.
    EXPECT_DOUBLE_EQ(tab.Parameters->GetByName(QStringLiteral("a"))->Data()->AsFloat(), 5);
    // Bytes 14 00 are 20; "fr" adds the 5 of "a" to make 25, and "rf" multiplies that by 10.
    EXPECT_DOUBLE_EQ(tab.Parameters->GetByName(QStringLiteral("b"))->Data()->AsFloat(), 250);
    // A bad number in a package fails the load of that parameter.
    EXPECT_ANY_THROW(tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Parameters><p cn=\"TFloatParameter\" Name=\"c\"><Props><p n=\"div\">x</p></Props></p></Parameters>"))));
}

TEST(NumericParameters, AFormulaNamingALaterParameterOfThePackageFollowsIt) {
    // A package lists its parameters in any order: "sum" names "late",
    // which comes after it.
    TNumericTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "0A 00 14 00");
    tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Parameters>"
        "<p cn=\"TFloatParameter\" Name=\"sum\"><Props><p n=\"fr\">$self+$late</p></Props>"
        "<SensorInfo><s n=\"S\"/><Part Start=\"0\" Size=\"2\"/></SensorInfo></p>"
        "<p cn=\"TFloatParameter\" Name=\"late\"><SensorInfo><s n=\"S\"/><Part Start=\"2\" Size=\"2\"/></SensorInfo></p>"
        "</Parameters>")));
    // No error may be logged for "late", although it did not exist yet when "sum" was read from
    // the package.
    EXPECT_EQ(tab.Log->Texts(etError), QStringList());
    const IParameterPtr sum = tab.Parameters->GetByName(QStringLiteral("sum"));
    const IParameterPtr late = tab.Parameters->GetByName(QStringLiteral("late"));
    // The formula must hold the actual parameter object; this link is what carries the change
    // events and the rename below.
    EXPECT_EQ(FloatData(sum).FormulaRead()->Parameters(), TParameterDynArray{late});
    // 10 from the first two bytes plus 20 from the last two.
    EXPECT_DOUBLE_EQ(sum->Data()->AsFloat(), 30);

    // A change of "late" alone is a change of "sum".
    TCodesOf<IParameter> sumCodes(sum->Events());
    sensor->UpdateDataPart({{TDataPart(2, 2), H("1E 00")}});
    EXPECT_EQ(sumCodes.Codes, std::vector<int32_t>{EVENT_CODE_CHANGE});
    EXPECT_DOUBLE_EQ(sum->Data()->AsFloat(), 40);
    // A rename reaches the formula's text.
    late->SetName(QStringLiteral("later"));
    // The renamed parameter raises an event before the text is checked, as the formula learns of
    // changes through the events of the parameters it follows.
    late->Events()->Call(EVENT_CODE_MODIFY);
    EXPECT_EQ(sum->Props().GetPropValue(QStringLiteral("fr")), QStringLiteral("$self+$later"));

    // A name that no parameter of the package has is still reported, once
    // the whole list has loaded.
    tab.Parameters->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Parameters><p cn=\"TFloatParameter\" Name=\"x\"><Props><p n=\"fr\">$nowhere</p></Props></p></Parameters>")));
    // The whole error list is compared, so a repeated report of the same name would fail as well.
    EXPECT_EQ(tab.Log->Texts(etError), QStringList({"Параметр \"nowhere\" не найден (формула: $nowhere)"}));
}

TEST(NumericParameters, CyclesEndInsteadOfRecursing) {
    TNumericTab tab;
    const auto sensor = tab.AddSensor(QStringLiteral("S"), "01 02 03");
    // A read formula naming its own parameter, and two naming each other.
    const auto self = tab.AddOver<TFloatParameter>(QStringLiteral("A"), sensor, TDataPart(0, 1), {{"fr", "$A+1"}});
    const auto b = tab.AddOver<TFloatParameter>(QStringLiteral("B"), sensor, TDataPart(1, 1));
    const auto c = tab.AddOver<TFloatParameter>(QStringLiteral("C"), sensor, TDataPart(2, 1), {{"fr", "$B"}});
    // "C" already names "B", so this assignment closes the loop.
    b->Props().SetPropValue(QStringLiteral("fr"), QStringLiteral("$C"));
    TCodesOf<IParameter> selfCodes(self->Events()), bCodes(b->Events()), cCodes(c->Events());

    EXPECT_TRUE(ExceptionText([&] { self->Data()->AsFloat(); }).endsWith(QStringLiteral("Ошибка: Circular reference")));
    EXPECT_TRUE(ExceptionText([&] { b->Data()->AsFloat(); }).endsWith(QStringLiteral("Ошибка: Circular reference")));

    // Each change is published a bounded number of times.
    sensor->UpdateDataPart({{TDataPart(0, 1), H("05")}});
    // The sensor's change publishes once. The formula follows its own parameter and publishes a
    // second time, and when that comes round again the provider is already updating on this
    // thread, so it stops.
    EXPECT_EQ(selfCodes.Count(), 2u);
    sensor->UpdateDataPart({{TDataPart(1, 1), H("06")}});
    EXPECT_EQ(bCodes.Count(), 2u);
    // "B" publishes for the sensor, "C" follows it and publishes, and "B" follows "C" and
    // publishes again. That last event finds "C" still updating and ends there, which leaves two
    // for "B" and one for "C".
    EXPECT_EQ(cCodes.Count(), 1u);

    // Other threads are not held back by this thread's guard.
    const auto d = tab.AddOver<TFloatParameter>(QStringLiteral("D"), sensor, TDataPart(2, 1), {{"fr", "$self*2"}});
    // The lambda captures locals by reference, so the thread is joined at once, before they can go
    // out of scope. Raw 3 doubled is 6.
    std::thread([&] { EXPECT_DOUBLE_EQ(d->Data()->AsFloat(), 6); }).join();
}

TEST(NumericParameters, AParameterThatOutlivesItsTabNoLongerReachesIt) {
    // Declared outside the inner block so that this pointer keeps the parameter alive after the
    // tab and its list are destroyed.
    ISensorParameterPtr kept;
    {
        TNumericTab tab;
        const auto sensor = tab.AddSensor(QStringLiteral("S"), "01 02");
        tab.AddOver<TFloatParameter>(QStringLiteral("a"), sensor, TDataPart(0, 1));
        kept = tab.AddOver<TFloatParameter>(QStringLiteral("b"), sensor, TDataPart(1, 1), {{"fr", "$a+$self"}});
        EXPECT_DOUBLE_EQ(kept->Data()->AsFloat(), 3);
    }
    // The formula still names "$a", but the list it looks names up in is gone, so the read ends in
    // a formula error that carries the text.
    EXPECT_EQ(ExceptionText([&] { kept->Data()->AsFloat(); }),
              QStringLiteral("FormulaException:Выражение: $a+$self\rОшибка: Interface \"IParametersList\" not found!"));
    // Destroys the parameter while no tab exists, so its teardown must also manage without the
    // list.
    kept.reset();
}
