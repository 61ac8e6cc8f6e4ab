#include "formula/formulaf.h"

#include "formula/formulacalc.h"
#include "formula/formulaconv.h"
#include "formula/formuladialogs.h"
#include "formula/formulamath.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "foundation/mainthread.h"
#include "foundation/strings.h"
#include "foundation/streamutils.h"
#include "generics/collections/registrylookup.h"

#include <QVarLengthArray>
#include <array>
#include <limits>
#include <vector>

namespace dunel::formulaf {

namespace {

void Number(TCalcItem& aResult, double aValue) { aResult = TCalcItem::Number(aValue); }

// A count or position for the string routines: truncated, then held within
// the range of int (beyond it every such routine gives the same answer).
int ClampedInt(TFormulaCalc& aCalc, int aIndex) {
    const int64_t v = fmath::TruncToInt64(aCalc.ItemN(aIndex));
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A variable's name, its handling counted against the budget.
QString VarName(TFormulaCalc& aCalc, int aIndex) {
    QString name = aCalc.ItemS(aIndex);
    aCalc.Work(name.size());
    return name;
}

// ---- variables and blocks ---------------------------------------------------------

void Set(TFormulaCalc& c, TCalcItem& r) {
    c.Context().SetVar(VarName(c, 1), c.Item(0));
    r = c.Item(0);
}
void Val(TFormulaCalc& c, TCalcItem& r) { r = c.Context().GetVar(VarName(c, 0)); }
void Define(TFormulaCalc& c, TCalcItem& r) {
    c.Context().AddVar(VarName(c, 1), c.Item(0));
    r = c.Item(0);
}
void Block(TFormulaCalc& c, TCalcItem& r) { r = c.Item(1); }
void Defines(TFormulaCalc& c, TCalcItem& r) {
    const int n = c.ArgCount();
    for (int i = 1; i <= n; ++i) c.Context().AddVar(VarName(c, i), TCalcItem::Number(0));
    Number(r, n);
}
void Inc(TFormulaCalc& c, TCalcItem& r) { Number(r, c.Context().IncVar(VarName(c, 0))); }
void Dec(TFormulaCalc& c, TCalcItem& r) { Number(r, c.Context().DecVar(VarName(c, 0))); }
void Exists(TFormulaCalc& c, TCalcItem& r) { Number(r, c.Context().FindVar(VarName(c, 0)) >= 0); }

// ---- numbers ------------------------------------------------------------------------

template <double (*F)(double)>
void One(TFormulaCalc& c, TCalcItem& r) { Number(r, F(c.ItemN(0))); }

// The arguments as numbers, read from the last to the first.
template <double (*F)(const double*, int)>
void Many(TFormulaCalc& c, TCalcItem& r) {
    const int n = c.ArgCount();
    QVarLengthArray<double, 32> args(n);
    for (int i = 1; i <= n; ++i) args[n - i] = c.ItemN(i);
    Number(r, F(args.data(), n));
}

void Rnd(TFormulaCalc&, TCalcItem& r) { Number(r, fmath::Rnd()); }
void Randomize(TFormulaCalc&, TCalcItem& r) {
    fmath::Randomize();
    Number(r, 0);
}

// NaN counts as not 0; the chosen value keeps its type.
void Iff(TFormulaCalc& c, TCalcItem& r) { r = c.ItemN(2) != 0 ? c.Item(1) : c.Item(0); }

void Trunc(TFormulaCalc& c, TCalcItem& r) {
    const double x = c.ItemN(1);
    const double p = fmath::Power(10, static_cast<double>(fmath::TruncToInt64(c.ItemN(0))));
    Number(r, fmath::Div(fmath::Int(fmath::Mul(x, p)), p));
}

// Halves away from zero.
void Round(TFormulaCalc& c, TCalcItem& r) {
    const double x = c.ItemN(1);
    const double p = fmath::Power(10, -static_cast<double>(fmath::TruncToInt64(c.ItemN(0))));
    const double half = x < 0 ? -0.5 : 0.5;
    Number(r, fmath::Mul(p, fmath::Int(fmath::Add(fmath::Div(x, p), half))));
}

void Hex(TFormulaCalc& c, TCalcItem& r) {
    const QString text = c.ItemS(0);
    c.Work(text.size());
    int64_t value;
    if (!TryStrToInt64(QStringLiteral("$") + text, value))
        throw EConvertError(Format(QStringLiteral("'%s' is not a valid integer value"), {text}));
    Number(r, static_cast<double>(value));
}

void IsNumber(TFormulaCalc& c, TCalcItem& r) {
    double ignored;
    Number(r, c.TryNumber(c.Item(0), ignored));
}

// ---- strings ------------------------------------------------------------------------

void Concat(TFormulaCalc& c, TCalcItem& r) {
    const int n = c.ArgCount();
    QString text;
    for (int i = n; i >= 1; --i) {
        const QString part = c.ItemS(i);
        TFormulaCalc::CheckLength(text.size() + part.size());
        text += part;
    }
    r = c.MakeString(std::move(text));
}

void Count(TFormulaCalc& c, TCalcItem& r) {
    const int n = c.ArgCount();
    int count = 0;
    for (int i = 1; i <= n; ++i)
        if (c.Item(i).typ == fdtnumber || !c.Item(i).str.isEmpty()) ++count;
    Number(r, count);
}

// A character of the single-byte code page the program runs with.
QChar AnsiChar(int aByte) {
    static const QString table = [] {
        uint8_t bytes[256];
        for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
        return DecodeText(bytes, sizeof bytes, AnsiEncoding);
    }();
    return table.size() == 256 ? table[aByte] : QChar(aByte);
}

void Chr(TFormulaCalc& c, TCalcItem& r) {
    r = TCalcItem::String(QString(AnsiChar(static_cast<int>(fmath::TruncToInt64(c.ItemN(0)) & 0xFF))));
}

void Length(TFormulaCalc& c, TCalcItem& r) { Number(r, static_cast<double>(c.ItemS(0).size())); }

// Reads the whole text (a trim of blanks only finds nothing to keep).
template <QString (*F)(const QString&)>
void Text(TFormulaCalc& c, TCalcItem& r) {
    const QString text = c.ItemS(0);
    c.Work(text.size());
    r = c.MakeString(F(text));
}

void MidStr(TFormulaCalc& c, TCalcItem& r) {
    const QString s = c.ItemS(2);
    const int from = ClampedInt(c, 1);
    r = c.MakeString(Copy(s, from, ClampedInt(c, 0)));
}
void LeftStr(TFormulaCalc& c, TCalcItem& r) {
    const QString s = c.ItemS(1);
    r = c.MakeString(Copy(s, 1, ClampedInt(c, 0)));
}
void RightStr(TFormulaCalc& c, TCalcItem& r) {
    const QString s = c.ItemS(1);
    const int count = ClampedInt(c, 0);
    r = c.MakeString(count <= 0 ? QString() : s.right(count));
}

// The 1-based place of aPattern in aText, 0 when absent; linear in both
// lengths whatever the texts (Knuth-Morris-Pratt).
qsizetype Find(QStringView aPattern, QStringView aText) {
    const qsizetype m = aPattern.size();
    if (m == 0) return 0;
    std::vector<qsizetype> border(static_cast<size_t>(m), 0);
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && aPattern[i] != aPattern[k]) k = border[static_cast<size_t>(k - 1)];
        if (aPattern[i] == aPattern[k]) ++k;
        border[static_cast<size_t>(i)] = k;
    }
    for (qsizetype i = 0, k = 0; i < aText.size(); ++i) {
        while (k > 0 && aText[i] != aPattern[k]) k = border[static_cast<size_t>(k - 1)];
        if (aText[i] == aPattern[k]) ++k;
        if (k == m) return i - m + 2;
    }
    return 0;
}

void Pos(TFormulaCalc& c, TCalcItem& r) {
    QString sub = c.ItemS(1);
    QString s = c.ItemS(0);
    c.Work(sub.size() + s.size());
    if (!c.Context().CaseSensitiveString()) {
        sub = UpperCase(sub);
        s = UpperCase(s);
    }
    Number(r, static_cast<double>(Find(sub, s)));
}

void Code(TFormulaCalc& c, TCalcItem& r) {
    const QString s = c.ItemS(0);
    Number(r, s.isEmpty() ? 0 : s[0].unicode());
}

void StringOfChar(TFormulaCalc& c, TCalcItem& r) {
    const QString ch = c.ItemS(1);
    const int64_t count = fmath::TruncToInt64(c.ItemN(0));
    if (ch.isEmpty() || count <= 0) {
        r = TCalcItem::String(QString());
        return;
    }
    TFormulaCalc::CheckLength(count);
    r = c.MakeString(QString(static_cast<qsizetype>(count), ch[0]));
}

// ---- dates --------------------------------------------------------------------------

// A date-time the calendar can hold (years 1 to 9999); anything else is an
// invalid operation, as converting such a value to whole days is.
TDateTime DateArg(TFormulaCalc& c, int aIndex) {
    const double d = c.ItemN(aIndex);
    if (!(d >= kMinDateTime && d < kMaxDateTime + 1e-5)) RaiseInvalidOp();
    return d;
}

void Date(TFormulaCalc& c, TCalcItem& r) {
    const QString text = c.ItemS(0);
    c.Work(text.size());
    TDateTime value;
    if (!TryStrToDateTime(text, value, c.Locale()))
        throw EConvertError(Format(QStringLiteral("'%s' is not a valid date and time"), {text}));
    Number(r, value);
}

void NowF(TFormulaCalc&, TCalcItem& r) { Number(r, Now()); }

// Monday 1 to Sunday 7.
void DayOfWeekF(TFormulaCalc& c, TCalcItem& r) { Number(r, (DayOfWeek(DateArg(c, 0)) + 5) % 7 + 1); }

enum TDatePart { dpYear, dpMonth, dpDay, dpHour, dpMinute, dpSecond, dpMillisecond };

template <TDatePart P>
void Part(TFormulaCalc& c, TCalcItem& r) {
    int parts[7];
    DecodeDateTime(DateArg(c, 0), parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]);
    Number(r, parts[P]);
}

void IsLeapYearF(TFormulaCalc& c, TCalcItem& r) {
    const int64_t y = fmath::TruncToInt64(c.ItemN(0));
    Number(r, y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
}

void EncodeDateF(TFormulaCalc& c, TCalcItem& r) {
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t v = fmath::TruncToInt64(c.ItemN(2 - i));
        parts[i] = v < 0 || v > 100000 ? 0 : static_cast<int>(v); // 0 is no year, month or day
    }
    Number(r, EncodeDate(parts[0], parts[1], parts[2]));
}

// ---- formats ------------------------------------------------------------------------

// A text written by interpreting aFormat: the format is counted before the
// work, what it wrote after.
template <typename F>
void Formatted(TFormulaCalc& c, TCalcItem& r, const QString& aFormat, F aWrite) {
    c.InterpretWork(aFormat.size());
    QString text = aWrite();
    c.InterpretWork(text.size());
    r = c.MakeString(std::move(text));
}

void FormatF(TFormulaCalc& c, TCalcItem& r) {
    const QString format = c.ItemS(1);
    Formatted(c, r, format, [&] { return FormatFloat(format, c.ItemN(0), c.Locale()); });
}

void FormatFF(TFormulaCalc& c, TCalcItem& r) {
    const QString format = c.ItemS(1);
    Formatted(c, r, format, [&] { return dunel::FormatF(format, c.ItemN(0), c.Locale()); });
}

void FormatDate(TFormulaCalc& c, TCalcItem& r) {
    const QString format = c.ItemS(1);
    Formatted(c, r, format, [&] { return FormatDateTime(format, DateArg(c, 0), c.Locale()); });
}

// ---- dialogs ------------------------------------------------------------------------

std::shared_ptr<IFormulaDialogs> Dialogs(TFormulaCalc& c) {
    if (!MainThread().IsMainThread())
        throw FormulaException(QString::fromLatin1(kFunctions[c.Function()].name) +
                               QStringLiteral(" can only be used on the main thread"));
    return Get<IFormulaDialogs>(GlobalInterfaceContainer());
}

void Input(TFormulaCalc& c, TCalcItem& r) {
    const QString caption = c.ItemS(2);
    const QString prompt = c.ItemS(1);
    QString value = c.ItemS(0);
    if (!Dialogs(c)->Input(caption, prompt, value)) value.clear();
    r = c.MakeString(std::move(value));
}

void Msg(TFormulaCalc& c, TCalcItem& r) {
    const QString text = c.ItemS(2);
    const QString caption = c.ItemS(1);
    const int flags = static_cast<int>(static_cast<uint32_t>(fmath::TruncToInt64(c.ItemN(0))));
    Number(r, Dialogs(c)->Message(text, caption, flags));
}

// ---- defaults -------------------------------------------------------------------------

constexpr TDefValue kRequired{TDefValue::Required, 0, nullptr};
constexpr TDefValue kZero{TDefValue::Number, 0, nullptr};
constexpr TDefValue kIffDefaults[] = {kRequired, kRequired, kZero};
constexpr TDefValue kDigitsDefaults[] = {kRequired, kZero};
constexpr TDefValue kFormatDateDefaults[] = {{TDefValue::String, 0, u"c"}, kRequired};
constexpr TDefValue kStringOfCharDefaults[] = {{TDefValue::String, 0, u" "}, kRequired};
constexpr TDefValue kInputDefaults[] = {
    {TDefValue::String, 0, u"Input value"}, {TDefValue::String, 0, u"Value:"}, {TDefValue::String, 0, u""}};
constexpr TDefValue kMsgDefaults[] = {kRequired, {TDefValue::String, 0, u"Message"}, kZero};

} // namespace

const FTableItem kFunctions[kFunctionCount] = {
    {"SET", 2, nullptr, Set},
    {"VAL", 1, nullptr, Val},
    {"DEFINE", 2, nullptr, Define},
    {"BLOCK", -1, nullptr, Block},
    {"DEFINES", -1, nullptr, Defines},
    {"INC", 1, nullptr, Inc},
    {"DEC", 1, nullptr, Dec},
    {"SIN", 1, nullptr, One<fmath::Sin>},
    {"COS", 1, nullptr, One<fmath::Cos>},
    {"TAN", 1, nullptr, One<fmath::Tan>},
    {"LOG", 1, nullptr, One<fmath::Log>},
    {"LG", 1, nullptr, One<fmath::Lg>},
    {"EXP", 1, nullptr, One<fmath::Exp>},
    {"SQRT", 1, nullptr, One<fmath::Sqrt>},
    {"INT", 1, nullptr, One<fmath::Int>},
    {"FRAC", 1, nullptr, One<fmath::Frac>},
    {"ABS", 1, nullptr, One<fmath::Abs>},
    {"ATAN", 1, nullptr, One<fmath::Atan>},
    {"ASIN", 1, nullptr, One<fmath::Asin>},
    {"ACOS", 1, nullptr, One<fmath::Acos>},
    {"ASINH", 1, nullptr, One<fmath::Asinh>},
    {"ACOSH", 1, nullptr, One<fmath::Acosh>},
    {"ATANH", 1, nullptr, One<fmath::Atanh>},
    {"COSH", 1, nullptr, One<fmath::Cosh>},
    {"SINH", 1, nullptr, One<fmath::Sinh>},
    {"TANH", 1, nullptr, One<fmath::Tanh>},
    {"SIGN", 1, nullptr, One<fmath::Sign>},
    {"RND", 0, nullptr, Rnd},
    {"RANDOMIZE", 0, nullptr, Randomize},
    {"MAX", -1, nullptr, Many<fmath::Max>},
    {"MIN", -1, nullptr, Many<fmath::Min>},
    {"AVG", -1, nullptr, Many<fmath::Avg>},
    {"STDDEV", -1, nullptr, Many<fmath::StdDev>},
    {"STDDEVP", -1, nullptr, Many<fmath::StdDevP>},
    {"SUM", -1, nullptr, Many<fmath::Sum>},
    {"CONCAT", -1, nullptr, Concat},
    {"SUMOFSQUARES", -1, nullptr, Many<fmath::SumOfSquares>},
    {"COUNT", -1, nullptr, Count},
    {"VARIANCE", -1, nullptr, Many<fmath::Variance>},
    {"VARIANCEP", -1, nullptr, Many<fmath::VarianceP>},
    {"IFF", 3, kIffDefaults, Iff},
    {"CHR", 1, nullptr, Chr},
    {"LENGTH", 1, nullptr, Length},
    {"TRIM", 1, nullptr, Text<Trim>},
    {"TRIMLEFT", 1, nullptr, Text<TrimLeft>},
    {"TRIMRIGHT", 1, nullptr, Text<TrimRight>},
    {"UPPERCASE", 1, nullptr, Text<AnsiUpperCase>},
    {"LOWERCASE", 1, nullptr, Text<AnsiLowerCase>},
    {"MIDSTR", 3, nullptr, MidStr},
    {"LEFTSTR", 2, nullptr, LeftStr},
    {"RIGHTSTR", 2, nullptr, RightStr},
    {"POS", 2, nullptr, Pos},
    {"DATE", 1, nullptr, Date},
    {"NOW", 0, nullptr, NowF},
    {"DAYOFWEEK", 1, nullptr, DayOfWeekF},
    {"YEAR", 1, nullptr, Part<dpYear>},
    {"MONTH", 1, nullptr, Part<dpMonth>},
    {"DAY", 1, nullptr, Part<dpDay>},
    {"HOUR", 1, nullptr, Part<dpHour>},
    {"MINUTE", 1, nullptr, Part<dpMinute>},
    {"SECOND", 1, nullptr, Part<dpSecond>},
    {"MILLISECOND", 1, nullptr, Part<dpMillisecond>},
    {"ISLEAPYEAR", 1, nullptr, IsLeapYearF},
    {"ENCODEDATE", 3, nullptr, EncodeDateF},
    {"FORMAT", 2, nullptr, FormatF},
    {"FORMATF", 2, nullptr, FormatFF},
    {"FORMATDATE", 2, kFormatDateDefaults, FormatDate},
    {"ISNUMBER", 1, nullptr, IsNumber},
    {"CODE", 1, nullptr, Code},
    {"STRINGOFCHAR", 2, kStringOfCharDefaults, StringOfChar},
    {"INPUT", 3, kInputDefaults, Input},
    {"MSG", 3, kMsgDefaults, Msg},
    {"EXISTS", 1, nullptr, Exists},
    {"TRUNC", 2, kDigitsDefaults, Trunc},
    {"ROUND", 2, kDigitsDefaults, Round},
    {"HEX", 1, nullptr, Hex},
};

std::span<const TFormulaFun> Routines() {
    static const auto routines = [] {
        std::array<TFormulaFun, kFunctionCount> r;
        for (int i = 0; i < kFunctionCount; ++i) r[static_cast<size_t>(i)] = kFunctions[i].fun;
        return r;
    }();
    return routines;
}

} // namespace dunel::formulaf
