/*
 * Checks binding, event handling, replacement and evaluation of TFormula with both engines and a
 * fake for the module constants. Tests that need parameters build a TFormulaTab of their own, add
 * numbers to it, and make formulas that either follow them or just read them. Many expectations
 * are tables run in a loop or exact exception texts, so rewording a message breaks them. Some
 * events are published by hand through Events()->Call, and the tab's callbacks note what came
 * back.
 */
#include "formula/ornformula.h"
#include "formula/formulaerrors.h"
#include "formula/imodconsts.h"
#include "orn/model/dataproviders.h"
#include "testing/exceptiontext.h"
#include "testing/paramtab.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace dunel;

namespace {

// A tab with parameters holding plain numbers.
class TFormulaTab : public TParamTab {
public:
    // The tab's list keeps the parameter, so a caller may drop the result and still name it in a
    // formula.
    IParameterPtr Add(const QString& aName, double aValue) {
        const IParameterPtr parameter = TParameter::Class().Create(Parameters, aName);
        parameter->Data()->SetSize(8);
        parameter->Data()->SetAsFloat(aValue);
        return parameter;
    }

    // The callbacks capture the tab, so it must outlive the formula; the tests declare it first.
    // Changes collects the names from OnParameterChange, Modified the text as it stands when
    // OnModified runs. Reading Formula() there takes the formula's lock, so the callback has to
    // come with that lock released.
    std::shared_ptr<TFormula> Follow(const QString& aText) {
        return TFormula::Create(
            &Registry, aText, nullptr, true,
            [this](const IFormulaPtr&, const IParameterPtr& aParameter) { Changes << aParameter->Name(); },
            [this](const IFormulaPtr& aFormula) { Modified << aFormula->Formula(); });
    }
    std::shared_ptr<TFormula> Text(const QString& aText) { return TFormula::Create(&Registry, aText, nullptr, false, {}, {}); }

    QStringList Changes;
    QStringList Modified;
};

// Module constants that replace "#k" by "<k>" and count their calls.
class TFakeConsts final : public IModConsts {
public:
    ILyxXmlNodePtr GetConstXMLNode(const QString&) override { return nullptr; }
    QString GetConstValue(const QString&, const QString&, const QString& aDefValue) override { return aDefValue; }
    // "#k" becomes "7", so "2*#k" is computed as 2*7. Any other "#" stays, but the call still
    // counts, which shows the tests whether Replace came here at all.
    QString ReplaceConst(const QString& aStr) override {
        ++Calls;
        QString text = aStr;
        return text.replace(QStringLiteral("#k"), QStringLiteral("7"));
    }
    void CopyFrom(const ILyxXmlNodePtr&) override {}
    ILyxXmlNodePtr GetRoot() override { return nullptr; }
    QString GetAsCSV(const ILyxXmlNodePtr&) override { return {}; }
    void SetAsText(const ILyxXmlNodePtr&, const QString&) override {}
    QString GetAsText(const ILyxXmlNodePtr&) override { return {}; }

    int Calls = 0;
};

// Keeps the order of the list, so tests can check that parameters are bound in the order of their
// first mention.
QStringList NamesOf(const TParameterDynArray& aParameters) {
    QStringList names;
    for (const IParameterPtr& parameter : aParameters) names << parameter->Name();
    return names;
}

// What evaluating "$X+1" reports without a self parameter; with one, a line naming it comes in
// front.
const QString kUnknownX = QStringLiteral("Выражение: $X+1\rОшибка: В формуле \"$X+1\" указан не существующий "
                                         "параметр с именем: $X");

} // namespace

// Each row is computed by both engines, because a text can pass in one and fail in the other.
TEST(ParameterFormula, ReferencesBecomeValuesAsText) {
    TFormulaTab tab;
    tab.Add(QStringLiteral("T"), -3);
    tab.Add(QStringLiteral("U"), 0.1);
    tab.Add(QStringLiteral("selfx"), 4);
    tab.Add(QStringLiteral("Big"), 1e20);

    struct Case {
        const char* text;
        const char* self;
        double numeric;
        const char* full; // the full engine's text, or its error after "Ошибка: "
    };
    // "10-$T" becomes "10--3": the numeric engine reads 13, the full one refuses it, and the
    // parentheses in the next row suit both. "$selfx" is 4, the parameter's value, because the
    // longest run of characters is the name. "2,5" goes in as 2.5 and " 1.5E1 " as 15, giving 5
    // and 16.
    const Case cases[] = {
        // Inserted as text: the unary minus binds more loosely than "^".
        {"$T^2", "", -9, "-9"},
        {"10-$T", "", 13, "Syntax error"},
        {"10-($T)", "", 13, "13"},
        {"$U*10", "", 1, "1"},
        {"$t+$u", "", -2.9, "-2.9"},
        {"$Big/1E19", "", 10, "10"},
        {"$DELETED_T+1", "", 0, "0"},
        {"$SELF+$Self*$self", "2", 6, "6"},
        {"$selfx", "2", 4, "4"},
        {"$self*2", "2,5", 5, "5"},
        {"$self+1", " 1.5E1 ", 16, "16"},
        {"2*#k", "", 14, "14"},
    };
    const auto consts = std::make_shared<TFakeConsts>();
    // Needed for the "#k" row: Replace asks the registry for the constants once the text contains
    // "#".
    Reg<IModConsts>(tab.Registry, consts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto formula = tab.Text(QString::fromUtf8(c.text));
        EXPECT_DOUBLE_EQ(formula->ComputeN(QString::fromUtf8(c.self)), c.numeric);
        QString full;
        try {
            full = formula->Compute(QString::fromUtf8(c.self));
        } catch (const FormulaException& e) {
            // Keeps what follows the first "Ошибка: ", which is the engine's own message without
            // the formula's text.
            full = e.Message().section(QStringLiteral("Ошибка: "), 1);
        }
        EXPECT_EQ(full, QString::fromUtf8(c.full));
    }
    // The lone "#" survives because the fake replaces just "#k". "abc" goes in without quotes, as
    // no engine reads this text.
    EXPECT_EQ(tab.Text(QStringLiteral("$T $U $self # $DELETED_x"))->ReplaceInFormula(QStringLiteral("abc")),
              QStringLiteral("-3 0.1 abc # -1"));
    // Every text with "#" goes through the constants, references or not.
    const int calls = consts->Calls;
    EXPECT_EQ(tab.Text(QStringLiteral("a#b"))->ReplaceInFormula(QString()), QStringLiteral("a#b"));
    EXPECT_EQ(consts->Calls, calls + 1);
    EXPECT_EQ(tab.Text(QStringLiteral("ab"))->ReplaceInFormula(QString()), QStringLiteral("ab"));
    // There is no "#" in "ab", so the count stays where the previous text left it.
    EXPECT_EQ(consts->Calls, calls + 1);
    Unreg<IModConsts>(tab.Registry);
}

TEST(ParameterFormula, ConditionalTextOverParameters) {
    TFormulaTab tab;
    const IParameterPtr t = tab.Add(QStringLiteral("T"), 5);
    const auto formula = tab.Text(QStringLiteral("IF $T > 3 THEN 'Норма: ' + $T ELSE 'Мало' ENDD"));
    // T is also the self parameter here, but the text has no "$self"; 5 > 3 picks the first
    // branch.
    EXPECT_EQ(formula->Compute(t), QStringLiteral("Норма: 5"));
    // The formula is not set again. Values are read at each evaluation, so 2 > 3 now fails and the
    // ELSE text comes out.
    t->Data()->SetAsFloat(2);
    EXPECT_EQ(formula->Compute(QString()), QStringLiteral("Мало"));
    // The parameter's own value as "$self".
    EXPECT_EQ(tab.Text(QStringLiteral("IF $self < 3 THEN 'низко' ELSE 'высоко' ENDD"))->Compute(t), QStringLiteral("низко"));
    // T now holds 2, so the text becomes "2*10".
    EXPECT_DOUBLE_EQ(tab.Text(QStringLiteral("$self*10"))->ComputeN(t), 20);
}

TEST(ParameterFormula, ErrorsNameTheFormulaAndTheParameter) {
    TFormulaTab tab;
    const IParameterPtr t = tab.Add(QStringLiteral("T"), 1);
    // Creating it does not fail, as Bind just logs the unknown name; the error comes with the
    // evaluation. The blanks are trimmed off, which the expected messages rely on.
    const auto unknown = tab.Text(QStringLiteral("  $X+1 "));
    EXPECT_EQ(unknown->Formula(), QStringLiteral("$X+1"));
    const QString error = QStringLiteral("FormulaException:");
    EXPECT_EQ(ExceptionText([&] { unknown->ComputeN(QString()); }), error + kUnknownX);
    // A null parameter is handled as empty self text, so no line names a parameter.
    EXPECT_EQ(ExceptionText([&] { unknown->ComputeN(IParameterPtr()); }), error + kUnknownX);
    EXPECT_EQ(ExceptionText([&] { unknown->ComputeN(t); }),
              error + QStringLiteral("Ошибка при вычислении параметра \"T\"\r") + kUnknownX);
    EXPECT_EQ(ExceptionText([&] { unknown->Compute(QString()); }), error + kUnknownX);
    // Filling in for display does not go through Evaluate, so this is the plain Exception from
    // Replace, without the "Выражение" line.
    EXPECT_EQ(ExceptionText([&] { unknown->ReplaceInFormula(QString()); }),
              QStringLiteral("Exception:В формуле \"$X+1\" указан не существующий параметр с именем: $X"));
    EXPECT_EQ(ExceptionText([&] { tab.Text(QStringLiteral("1+"))->ComputeN(QString()); }),
              QStringLiteral("FormulaException:Выражение: 1+\rОшибка: Syntax error"));

    // Trimmed to nothing, so evaluation stops before an engine is asked and the message quotes no
    // expression.
    const auto blank = tab.Text(QStringLiteral(" \t "));
    EXPECT_TRUE(blank->IsEmpty());
    EXPECT_EQ(ExceptionText([&] { blank->ComputeN(QString()); }),
              QStringLiteral("FormulaException:Вычисляемое выражение не задано!"));
    EXPECT_EQ(ExceptionText([&] { blank->Compute(t); }),
              QStringLiteral("FormulaException:Вычисляемое выражение для параметра \"T\" не задано!"));

    // Missing services fail inside the composed message.
    EXPECT_EQ(ExceptionText([&] { tab.Text(QStringLiteral("1#2"))->ComputeN(QString()); }),
              QStringLiteral("FormulaException:Выражение: 1#2\rОшибка: Interface \"IModConsts\" not found!"));
    // "$self" needs no parameter list, neither when the text is bound nor when it is evaluated, so
    // removing the list below does not matter to this formula.
    const auto noList = TFormula::Create(&tab.Registry, QStringLiteral("$self+1"), nullptr, false, {}, {});
    Unreg<IParametersList>(tab.Registry);
    EXPECT_DOUBLE_EQ(noList->ComputeN(QStringLiteral("1")), 2); // no lookup needed
    // Fails already in Create, where Bind asks for the list, so the exception arrives bare and not
    // as a FormulaException.
    EXPECT_EQ(ExceptionText([&] { tab.Text(QStringLiteral("$T"))->ComputeN(QString()); }),
              QStringLiteral("EInterfaceNotFound:Interface \"IParametersList\" not found!"));
    Reg<IParametersList>(tab.Registry, tab.Parameters);
}

TEST(ParameterFormula, SelfValuesAreNeverCode) {
    TFormulaTab tab;
    struct Case {
        const char* text;
        const char* self;
        const char* full; // result, or the error after "Ошибка: "
    };
    // In "'a$self'" the value's quotes are doubled, so 'a'' + 100 + ''' is one string and nothing
    // is added up. At the very start, ''' + 100 + ''' first closes an empty part, so the leading
    // quote is missing from the result. "1e999" does not convert to a number and stays text, while
    // "-inf" does and is written -INF, a name the engine does not know.
    const Case cases[] = {
        {"$self", "abc", "abc"},
        {"$self + '!'", "it's", "it's!"},
        {"'<' + $self + '>'", "", "<>"},
        {"'[$self]'", "a'b\"c", "[a'b\"c]"},
        {"\"[$self]\"", "a'b\"c", "[a'b\"c]"},
        {"'$self'", "' + 100 + '", " + 100 + '"},
        {"'$self'", "'", ""},
        {"'a$self'", "' + 100 + '", "a' + 100 + '"},
        {"$self", "' + 100 + '", "' + 100 + '"},
        {"1 {$self} + 2", "} + 100 {", "3"},
        {"1 //$self\n + 2", "\n + 100", "3"},
        {"1 + $self", "MSG('x')", "1MSG('x')"},
        {"$self", "INF", "Unknown identifier 'INF'"},
        {"$self", "-inf", "Unknown identifier 'INF'"},
        {"$self", "NAN", "Unknown identifier 'NAN'"},
        {"$self", "1e999", "1e999"},
        {"$self", "'\"", "'\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString self = QString::fromUtf8(c.self);
        QString full;
        try {
            full = tab.Text(QString::fromUtf8(c.text))->Compute(self);
        } catch (const FormulaException& e) {
            full = e.Message().section(QStringLiteral("Ошибка: "), 1);
        }
        EXPECT_EQ(full, QString::fromUtf8(c.full));
    }
    // A text with a NUL ends there: the string is left open.
    EXPECT_EQ(ExceptionText([&] { tab.Text(QStringLiteral("$self"))->Compute(QString(reinterpret_cast<const QChar*>(u"a\0b"), 3)); }),
              QStringLiteral("FormulaException:Выражение: $self\rОшибка: Syntax error"));
    // The numeric engine has no strings: text is refused there.
    EXPECT_EQ(ExceptionText([&] { tab.Text(QStringLiteral("$self+1"))->ComputeN(QStringLiteral("2+2")); }),
              QStringLiteral("FormulaException:Выражение: $self+1\rОшибка: Illegal character"));
    // The numeric engine skips brace comments as well: with "}" taken out of the value the text is
    // "1 { + 100 {} + 2".
    EXPECT_DOUBLE_EQ(tab.Text(QStringLiteral("1 {$self} + 2"))->ComputeN(QStringLiteral("} + 100 {")), 3);
    // For showing, the value is put in as it is.
    EXPECT_EQ(tab.Text(QStringLiteral("[$self]"))->ReplaceInFormula(QStringLiteral("a'b")), QStringLiteral("[a'b]"));
}

TEST(ParameterFormula, NonFiniteValuesAreRefused) {
    TFormulaTab tab;
    tab.Add(QStringLiteral("P"), std::numeric_limits<double>::infinity());
    tab.Add(QStringLiteral("N"), -std::numeric_limits<double>::infinity());
    tab.Add(QStringLiteral("Q"), std::numeric_limits<double>::quiet_NaN());
    // INF, -INF or NAN lands where a number should be and is read as a name, so even "$P*0" is an
    // error and not 0.
    for (const char* text : {"$P*0", "$N+1", "$Q"}) {
        SCOPED_TRACE(text);
        const auto formula = tab.Text(QString::fromUtf8(text));
        EXPECT_TRUE(ExceptionText([&] { formula->ComputeN(QString()); }).contains(QStringLiteral("Unknown identifier")));
        EXPECT_TRUE(ExceptionText([&] { formula->Compute(QString()); }).contains(QStringLiteral("Unknown identifier")));
    }
    // No engine reads this text, so the words are simply shown.
    EXPECT_EQ(tab.Text(QStringLiteral("$P $N $Q"))->ReplaceInFormula(QString()), QStringLiteral("INF -INF NAN"));
}

TEST(ParameterFormula, BindsTheNamedParametersOnce) {
    TFormulaTab tab;
    const IParameterPtr a = tab.Add(QStringLiteral("A"), 1);
    const IParameterPtr b = tab.Add(QStringLiteral("B"), 2);
    tab.Add(QStringLiteral("C"), 3);

    // "$b" and "$B" are one parameter and count once, at the first mention; the self value and the
    // deleted name bind nothing.
    const auto formula = tab.Follow(QStringLiteral("$b+$A+$self+$DELETED_C+$B"));
    EXPECT_EQ(NamesOf(formula->Parameters()), QStringList({"B", "A"}));
    EXPECT_TRUE(formula->ExistsParams({a}));
    EXPECT_TRUE(formula->ExistsParams({a, b}));
    EXPECT_FALSE(formula->ExistsParams({}));
    // "$DELETED_C" is not reported as unknown, although no parameter has that name.
    EXPECT_EQ(tab.Log->Texts(etError), QStringList());

    // A name with no parameter stops the collection there.
    formula->SetFormula(QStringLiteral("$A+$X+$B"));
    EXPECT_EQ(NamesOf(formula->Parameters()), QStringList({"A"}));
    EXPECT_EQ(tab.Log->Texts(etError), QStringList({"Параметр \"X\" не найден (формула: $A+$X+$B)"}));
    // X comes first, so A is not reached, and the subscription that the previous text had on A is
    // gone as well.
    formula->SetFormula(QStringLiteral("$X+$A"));
    EXPECT_EQ(NamesOf(formula->Parameters()), QStringList());
    EXPECT_EQ(a->Events()->Count(), 0);

    // Following: one subscription per parameter, dropped on a new text.
    formula->SetFormula(QStringLiteral("$A*$A+$B"));
    EXPECT_EQ(a->Events()->Count(), 1);
    EXPECT_EQ(b->Events()->Count(), 1);
    formula->SetFormula(QStringLiteral("$B"));
    EXPECT_EQ(a->Events()->Count(), 0);
    // Setting the new text drops the old subscription to B before making a new one, so the count
    // stays 1.
    EXPECT_EQ(b->Events()->Count(), 1);
    // A copy made to read a text follows nothing.
    const auto copy = tab.Text(QStringLiteral("$A"));
    // Parameters are collected even without following; just the subscription is missing.
    EXPECT_EQ(NamesOf(copy->Parameters()), QStringList({"A"}));
    EXPECT_EQ(a->Events()->Count(), 0);
}

TEST(ParameterFormula, FollowsChangesRenamesAndDeletions) {
    TFormulaTab tab;
    const IParameterPtr t = tab.Add(QStringLiteral("T"), 2);
    const IParameterPtr tt = tab.Add(QStringLiteral("TT"), 10);
    // "$t" and "$T" are the same parameter and "$TT" is another; the last "$T" stands inside a
    // string and still counts as a reference.
    const auto formula = tab.Follow(QStringLiteral("$t+$TT+$T*$('t')+$'T'+'$T'"));

    t->ReadData(); // publishes code 1
    EXPECT_EQ(tab.Changes, QStringList({"T"}));

    // Only whole references to the renamed parameter change; "$(" and "$'"
    // belong to the language.
    t->SetName(QStringLiteral("U"));
    t->Events()->Call(EVENT_CODE_MODIFY);
    EXPECT_EQ(formula->Formula(), QStringLiteral("$U+$TT+$U*$('t')+$'T'+'$U'"));
    EXPECT_EQ(tab.Modified, QStringList({formula->Formula()}));
    EXPECT_DOUBLE_EQ(tab.Text(QStringLiteral("$U+$TT"))->ComputeN(QString()), 12);
    // A second code 5 with the same name calls back again.
    t->Events()->Call(EVENT_CODE_MODIFY);
    EXPECT_EQ(tab.Modified.size(), 2);

    // Deleting rewrites the references and stops following.
    tab.Modified.clear();
    // T is called U by now, so its references become "$DELETED_U"; its entry goes and that of TT
    // stays.
    t->Delete();
    EXPECT_EQ(formula->Formula(), QStringLiteral("$DELETED_U+$TT+$DELETED_U*$('t')+$'T'+'$DELETED_U'"));
    EXPECT_EQ(tab.Modified, QStringList({formula->Formula()}));
    EXPECT_EQ(NamesOf(formula->Parameters()), QStringList({"TT"}));
    EXPECT_EQ(t->Events()->Count(), 0);
    // The deleted reference counts as -1, so this is -1 + 10.
    EXPECT_DOUBLE_EQ(tab.Text(QStringLiteral("$DELETED_U+$TT"))->ComputeN(QString()), 9);

    // A replacement is followed in the old one's place; the text stays.
    const IParameterPtr next = tab.Add(QStringLiteral("Next"), 5);
    // Published by hand, with TT as the publisher and Next as the new object. Next takes over the
    // slot in the followed list, while the text goes on naming "$TT".
    tt->Events()->Call(std::make_shared<TReplaceEvent<IParameter>>(TUncounted<IParameter>::From(tt), next));
    EXPECT_EQ(NamesOf(formula->Parameters()), QStringList({"Next"}));
    EXPECT_EQ(tt->Events()->Count(), 0);
    EXPECT_EQ(next->Events()->Count(), 1);
    // Still the one entry from the deletion: a replacement does not call OnModified.
    EXPECT_EQ(tab.Modified.size(), 1);
    // The name recorded at the replacement is the one rewritten later: the
    // text still names the old parameter, so a rename changes nothing.
    const QString text = formula->Formula();
    next->SetName(QStringLiteral("N"));
    next->Events()->Call(EVENT_CODE_MODIFY);
    EXPECT_EQ(formula->Formula(), text);
}

TEST(ParameterFormula, ParametersThatGoAreForgotten) {
    TFormulaTab tab;
    IParameterPtr a = tab.Add(QStringLiteral("A"), 1);
    tab.Add(QStringLiteral("B"), 1);
    const auto formula = tab.Follow(QStringLiteral("$A+$B"));
    const std::weak_ptr<IParameter> weak = a;
    // The list lets go of A here and the test's own handle goes next. The formula and its
    // subscription hold no count, so nothing keeps the object, which weak confirms.
    tab.Parameters->Remove(a);
    a.reset();
    EXPECT_TRUE(weak.expired());
    // Parameters leaves out an entry that can no longer be locked, so A would be missing even if
    // its destruction had not been announced.
    EXPECT_EQ(NamesOf(formula->Parameters()), QStringList({"B"}));
}

TEST(ParameterFormula, SubscriberCaptionNamesTheOwner) {
    TFormulaTab tab;
    struct TOwner : ISubscriberInfo {
        QString SubscriberCaption() override { return QStringLiteral("Индикатор"); }
        std::shared_ptr<IList<ISubscriberAction>> SubscriberActions() override { return nullptr; }
    };
    // The formula holds the owner weakly, so the test has to keep it alive for its caption to
    // appear.
    const auto owner = std::make_shared<TOwner>();
    const auto formula = TFormula::Create(&tab.Registry, QStringLiteral("1+1"), owner, false, {}, {});
    EXPECT_EQ(formula->SubscriberCaption(), QStringLiteral("Индикатор (Формула: 1+1)"));
    EXPECT_EQ(tab.Text(QStringLiteral("2"))->SubscriberCaption(), QStringLiteral("Формула: 2"));
}

TEST(ParameterFormula, ExtractsReferenceNames) {
    // In "$$x" the first "$" stands alone and the second begins the reference. "$ y", "$('z')" and
    // "$'w'" have no name character after the "$", while "1F" shows that a name may start with a
    // digit.
    EXPECT_EQ(ExtractFormulaParamNames(QStringLiteral("$a+$B_1*$a-$$x $ y $1F$('z')$'w'")),
              QStringList({"a", "B_1", "a", "x", "1F"}));
    EXPECT_EQ(ExtractFormulaParamNames(QStringLiteral("$Тест")), QStringList());
    // Works with a null registry, because the text needs neither a parameter nor a constant.
    EXPECT_EQ(ReplaceParametersInFormula(nullptr, QStringLiteral("x=$self"), QStringLiteral("5")), QStringLiteral("x=5"));
}
