/*
 * Carries out the built-in functions of the full engine and binds each name to its routine in one
 * table. A routine asks the calculator for its arguments by index, counted back from the last: in
 * a fixed-count call the last argument is 0, in a variable-count call it is 1 and the first is
 * ArgCount(). It converts them with ItemN or ItemS and leaves one value in aResult. Routines that
 * scan or interpret a text charge its length to the calculator through Work or InterpretWork.
 * Compiled code refers to a function by its row, so the order of kFunctions is fixed and
 * Routines() keeps it.
 */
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

// A bool passed here becomes 1 or 0, which is how EXISTS, ISNUMBER and ISLEAPYEAR answer.
void Number(TCalcItem& aResult, double aValue) { aResult = TCalcItem::Number(aValue); }

// A count or position for the string routines: truncated, then held within
// the range of int (beyond it every such routine gives the same answer).
int ClampedInt(TFormulaCalc& aCalc, int aIndex) {
    // Raises an invalid operation for NaN and for values outside the 64-bit range, so only a true
    // integer reaches the clamp.
    const int64_t v = fmath::TruncToInt64(aCalc.ItemN(aIndex));
    // A count of 1e12 becomes 2147483647; a bare cast to int would keep its low 32 bits and turn
    // it negative.
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A variable's name, its handling counted against the budget.
QString VarName(TFormulaCalc& aCalc, int aIndex) {
    QString name = aCalc.ItemS(aIndex);
    aCalc.Work(name.size());
    return name;
}

// ---- variables and blocks ---------------------------------------------------------

void Set(TFormulaCalc& aCalc, TCalcItem& aResult) {
    // In SET(name, value) the name is at index 1 and the value at index 0. The value is also the
    // result, so an assignment can stand inside a larger expression.
    aCalc.Context().SetVar(VarName(aCalc, 1), aCalc.Item(0));
    aResult = aCalc.Item(0);
}
void Val(TFormulaCalc& aCalc, TCalcItem& aResult) { aResult = aCalc.Context().GetVar(VarName(aCalc, 0)); }
void Define(TFormulaCalc& aCalc, TCalcItem& aResult) {
    aCalc.Context().AddVar(VarName(aCalc, 1), aCalc.Item(0));
    aResult = aCalc.Item(0);
}
// BLOCK(a, b, c) gives c, with whatever type c has.
void Block(TFormulaCalc& aCalc, TCalcItem& aResult) { aResult = aCalc.Item(1); }
void Defines(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const int n = aCalc.ArgCount();
    // Each name starts as the number 0, and the last written name is added first. The result is
    // how many names were given.
    for (int i = 1; i <= n; ++i) aCalc.Context().AddVar(VarName(aCalc, i), TCalcItem::Number(0));
    Number(aResult, n);
}
void Inc(TFormulaCalc& aCalc, TCalcItem& aResult) { Number(aResult, aCalc.Context().IncVar(VarName(aCalc, 0))); }
void Dec(TFormulaCalc& aCalc, TCalcItem& aResult) { Number(aResult, aCalc.Context().DecVar(VarName(aCalc, 0))); }
void Exists(TFormulaCalc& aCalc, TCalcItem& aResult) { Number(aResult, aCalc.Context().FindVar(VarName(aCalc, 0)) >= 0); }

// ---- numbers ------------------------------------------------------------------------

template <double (*F)(double)>
void One(TFormulaCalc& aCalc, TCalcItem& aResult) { Number(aResult, F(aCalc.ItemN(0))); }

// The arguments as numbers, read from the last to the first.
template <double (*F)(const double*, int)>
void Many(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const int n = aCalc.ArgCount();
    QVarLengthArray<double, 32> args(n);
    // Fills the array from its end, so F sees the arguments in written order: of three, ItemN(1)
    // goes to args[2] and ItemN(3) to args[0]. When several do not convert, the last written one
    // fails first.
    for (int i = 1; i <= n; ++i) args[n - i] = aCalc.ItemN(i);
    Number(aResult, F(args.data(), n));
}

void Rnd(TFormulaCalc&, TCalcItem& aResult) { Number(aResult, fmath::Rnd()); }
// Reseeds the generator that RND draws from; the 0 merely fills the result.
void Randomize(TFormulaCalc&, TCalcItem& aResult) {
    fmath::Randomize();
    Number(aResult, 0);
}

// NaN counts as not 0; the chosen value keeps its type.
void Iff(TFormulaCalc& aCalc, TCalcItem& aResult) { aResult = aCalc.ItemN(2) != 0 ? aCalc.Item(1) : aCalc.Item(0); }

// Shifts the wanted digits before the point, cuts, and shifts back: TRUNC(1.75, 1) goes 17.5, 17,
// 1.7. A negative digit count works to the left of the point.
void Trunc(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const double x = aCalc.ItemN(1);
    const double p = fmath::Power(10, static_cast<double>(fmath::TruncToInt64(aCalc.ItemN(0))));
    // Int passes through a 64-bit integer, so a shifted value outside that range raises an invalid
    // operation instead of coming back unchanged.
    Number(aResult, fmath::Div(fmath::Int(fmath::Mul(x, p)), p));
}

// Halves away from zero.
void Round(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const double x = aCalc.ItemN(1);
    // The exponent is negated, so p is the size of the unit rounded to: ROUND(1250, -2) has p =
    // 100, 12.5 + 0.5 = 13, and 1300 as its result.
    const double p = fmath::Power(10, -static_cast<double>(fmath::TruncToInt64(aCalc.ItemN(0))));
    // Int cuts towards zero, so the half must carry the sign of x: -2.5 becomes -3, where adding
    // 0.5 would give -2.
    const double half = x < 0 ? -0.5 : 0.5;
    Number(aResult, fmath::Mul(p, fmath::Int(fmath::Add(fmath::Div(x, p), half))));
}

void Hex(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString text = aCalc.ItemS(0);
    aCalc.Work(text.size());
    int64_t value;
    // The "$" prefix makes the integer parser read hexadecimal, so "FF" gives 255. The error
    // message shows the text as the formula gave it, without the prefix.
    if (!TryStrToInt64(QStringLiteral("$") + text, value))
        throw EConvertError(NotAnIntegerMessage(text));
    Number(aResult, static_cast<double>(value));
}

// Uses TryNumber, which reports failure in its return value, so text that is no number answers 0
// where ItemN would fail.
void IsNumber(TFormulaCalc& aCalc, TCalcItem& aResult) {
    double ignored;
    Number(aResult, aCalc.TryNumber(aCalc.Item(0), ignored));
}

// ---- strings ------------------------------------------------------------------------

void Concat(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const int n = aCalc.ArgCount();
    QString text;
    // Runs from the highest index down, because the first written argument has the highest one.
    for (int i = n; i >= 1; --i) {
        const QString part = aCalc.ItemS(i);
        // Checks the combined length before appending, so an overlong text is refused before it is
        // built.
        TFormulaCalc::CheckLength(text.size() + part.size());
        text += part;
    }
    aResult = aCalc.MakeString(std::move(text));
}

// Numbers count whatever their value, strings only when not empty: COUNT(0, "", "a") is 2. No
// argument is converted, so text that is no number does no harm here.
void Count(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const int n = aCalc.ArgCount();
    int count = 0;
    for (int i = 1; i <= n; ++i)
        if (aCalc.Item(i).typ == fdtnumber || !aCalc.Item(i).str.isEmpty()) ++count;
    Number(aResult, count);
}

// A character of the single-byte code page the program runs with.
QChar AnsiChar(int aByte) {
    // Decodes all 256 byte values in one go on first use; the table is then shared, and the
    // language makes that first initialization thread-safe.
    static const QString table = [] {
        uint8_t bytes[256];
        for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
        return DecodeText(bytes, sizeof bytes, kAnsiEncoding);
    }();
    // Only a decoding with exactly one character per byte can be indexed by byte. Otherwise the
    // byte value itself is taken as the character code.
    return table.size() == 256 ? table[aByte] : QChar(aByte);
}

// The mask keeps the low byte, so 321 gives the same character as 65 and -1 the same as 255. It
// also keeps the index inside AnsiChar's table.
void Chr(TFormulaCalc& aCalc, TCalcItem& aResult) {
    aResult = TCalcItem::String(QString(AnsiChar(static_cast<int>(fmath::TruncToInt64(aCalc.ItemN(0)) & 0xFF))));
}

// Counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as 2.
void Length(TFormulaCalc& aCalc, TCalcItem& aResult) { Number(aResult, static_cast<double>(aCalc.ItemS(0).size())); }

// Reads the whole text (a trim of blanks only finds nothing to keep).
template <QString (*F)(const QString&)>
void Text(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString text = aCalc.ItemS(0);
    aCalc.Work(text.size());
    aResult = aCalc.MakeString(F(text));
}

// Positions start at 1: MIDSTR("formula", 2, 3) is "orm".
void MidStr(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString s = aCalc.ItemS(2);
    const int from = ClampedInt(aCalc, 1);
    aResult = aCalc.MakeString(Copy(s, from, ClampedInt(aCalc, 0)));
}
void LeftStr(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString s = aCalc.ItemS(1);
    aResult = aCalc.MakeString(Copy(s, 1, ClampedInt(aCalc, 0)));
}
void RightStr(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString s = aCalc.ItemS(1);
    const int count = ClampedInt(aCalc, 0);
    // QString::right returns the whole string for a negative count, so counts of 0 and below are
    // answered here with an empty text.
    aResult = aCalc.MakeString(count <= 0 ? QString() : s.right(count));
}

// The 1-based place of aPattern in aText, 0 when absent; linear in both
// lengths whatever the texts (Knuth-Morris-Pratt).
qsizetype Find(QStringView aPattern, QStringView aText) {
    const qsizetype m = aPattern.size();
    // An empty pattern counts as absent. The loops below also rely on aPattern[0] existing.
    if (m == 0) return 0;
    // border[i] is the length of the longest proper prefix of the pattern that also ends at i; for
    // "abab" it is 0, 0, 1, 2. After a mismatch the search falls back to that length and never
    // rereads the text.
    std::vector<qsizetype> border(static_cast<size_t>(m), 0);
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && aPattern[i] != aPattern[k]) k = border[static_cast<size_t>(k - 1)];
        if (aPattern[i] == aPattern[k]) ++k;
        border[static_cast<size_t>(i)] = k;
    }
    for (qsizetype i = 0, k = 0; i < aText.size(); ++i) {
        while (k > 0 && aText[i] != aPattern[k]) k = border[static_cast<size_t>(k - 1)];
        if (aText[i] == aPattern[k]) ++k;
        // i - m + 1 is the 0-based start of the match and one more makes it 1-based: "ab" in "cab"
        // ends at i = 2 and gives 2. Returning here also keeps k below m for the next comparison.
        if (k == m) return i - m + 2;
    }
    return 0;
}

// POS(sub, s) looks for the first argument within the second. Both lengths are charged before any
// case conversion or search.
void Pos(TFormulaCalc& aCalc, TCalcItem& aResult) {
    QString sub = aCalc.ItemS(1);
    QString s = aCalc.ItemS(0);
    aCalc.Work(sub.size() + s.size());
    // Case is ignored by raising both texts to upper case, and only when the context does not ask
    // for case-sensitive strings.
    if (!aCalc.Context().CaseSensitiveString()) {
        sub = UpperCase(sub);
        s = UpperCase(s);
    }
    Number(aResult, static_cast<double>(Find(sub, s)));
}

// Gives the UTF-16 code of the first character, not its code page byte, so it does not always undo
// CHR: under code page 1252, CHR(128) is the euro sign, whose code is 8364.
void Code(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString s = aCalc.ItemS(0);
    Number(aResult, s.isEmpty() ? 0 : s[0].unicode());
}

void StringOfChar(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString ch = aCalc.ItemS(1);
    const int64_t count = fmath::TruncToInt64(aCalc.ItemN(0));
    // Only the first unit of ch is repeated, so STRINGOFCHAR("ab", 3) is "aaa". Without a unit, or
    // with a count of 0 or less, the result is empty.
    if (ch.isEmpty() || count <= 0) {
        aResult = TCalcItem::String(QString());
        return;
    }
    // The length is checked while still 64-bit and before the allocation, since the count comes
    // straight from the formula.
    TFormulaCalc::CheckLength(count);
    aResult = aCalc.MakeString(QString(static_cast<qsizetype>(count), ch[0]));
}

// ---- dates --------------------------------------------------------------------------

// A date-time the calendar can hold (years 1 to 9999); anything else is an
// invalid operation, as converting such a value to whole days is.
TDateTime DateArg(TFormulaCalc& aCalc, int aIndex) {
    const double d = aCalc.ItemN(aIndex);
    // Written as a negated range test so that NaN, which fails both comparisons, raises too.
    if (!(d >= kMinDateTime && d < kMaxDateTime + 1e-5)) RaiseInvalidOp();
    return d;
}

void Date(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString text = aCalc.ItemS(0);
    aCalc.Work(text.size());
    TDateTime value;
    if (!TryStrToDateTime(text, value, aCalc.Locale()))
        throw EConvertError(NotADateTimeMessage(text));
    Number(aResult, value);
}

void NowF(TFormulaCalc&, TCalcItem& aResult) { Number(aResult, Now()); }

// Monday 1 to Sunday 7.
void DayOfWeekF(TFormulaCalc& aCalc, TCalcItem& aResult) { Number(aResult, (DayOfWeek(DateArg(aCalc, 0)) + 5) % 7 + 1); }

// The enumerators index the parts array in Part, so their order must stay that of DecodeDateTime's
// outputs.
enum TDatePart { dpYear, dpMonth, dpDay, dpHour, dpMinute, dpSecond, dpMillisecond };

// The part is a template argument, so each instance has the plain routine signature the table
// needs. All seven parts are decoded and one is kept.
template <TDatePart P>
void Part(TFormulaCalc& aCalc, TCalcItem& aResult) {
    int parts[7];
    DecodeDateTime(DateArg(aCalc, 0), parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]);
    Number(aResult, parts[P]);
}

// The Gregorian rule: 2024 and 2000 give 1, 1900 gives 0. The year is not held to the calendar's
// range.
void IsLeapYearF(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const int64_t y = fmath::TruncToInt64(aCalc.ItemN(0));
    Number(aResult, y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
}

void EncodeDateF(TFormulaCalc& aCalc, TCalcItem& aResult) {
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        // Index 2 - i reads year, month and day in written order, each truncated to a whole
        // number.
        const int64_t v = fmath::TruncToInt64(aCalc.ItemN(2 - i));
        // The range test comes before the narrowing: 4294967297 would otherwise wrap to 1 and pass
        // for a real year, month or day.
        parts[i] = v < 0 || v > 100000 ? 0 : static_cast<int>(v); // 0 is no year, month or day
    }
    Number(aResult, EncodeDate(parts[0], parts[1], parts[2]));
}

// ---- formats ------------------------------------------------------------------------

// A text written by interpreting aFormat: the format is counted before the
// work, what it wrote after.
template <typename F>
void Formatted(TFormulaCalc& aCalc, TCalcItem& aResult, const QString& aFormat, F aWrite) {
    // aWrite runs between the two charges and reads the value argument itself, so the format is
    // charged before that value is converted.
    aCalc.InterpretWork(aFormat.size());
    QString text = aWrite();
    aCalc.InterpretWork(text.size());
    aResult = aCalc.MakeString(std::move(text));
}

void FormatF(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString format = aCalc.ItemS(1);
    Formatted(aCalc, aResult, format, [&] { return FormatFloat(format, aCalc.ItemN(0), aCalc.Locale()); });
}

void FormatFF(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString format = aCalc.ItemS(1);
    // Qualified because the unqualified name would find the FormatF routine above.
    Formatted(aCalc, aResult, format, [&] { return dunel::FormatF(format, aCalc.ItemN(0), aCalc.Locale()); });
}

// The date is checked inside the writer, after the format has been charged. An empty format
// argument has the default "c".
void FormatDate(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString format = aCalc.ItemS(1);
    Formatted(aCalc, aResult, format, [&] { return FormatDateTime(format, DateArg(aCalc, 0), aCalc.Locale()); });
}

// ---- dialogs ------------------------------------------------------------------------

std::shared_ptr<IFormulaDialogs> Dialogs(TFormulaCalc& aCalc) {
    // Checked before the dialogs are looked up. The message takes the function's name from its
    // table row, as in "INPUT can only be used on the main thread".
    if (!MainThread().IsMainThread())
        throw FormulaException(QString::fromLatin1(kFunctions[aCalc.Function()].name) +
                               QStringLiteral(" can only be used on the main thread"));
    return Get<IFormulaDialogs>(GlobalInterfaceContainer());
}

void Input(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString caption = aCalc.ItemS(2);
    const QString prompt = aCalc.ItemS(1);
    QString value = aCalc.ItemS(0);
    // value goes in as the initial text and comes back edited. When the dialog returns false the
    // result is empty, which a formula cannot tell from an empty entry.
    if (!Dialogs(aCalc)->Input(caption, prompt, value)) value.clear();
    aResult = aCalc.MakeString(std::move(value));
}

void Msg(TFormulaCalc& aCalc, TCalcItem& aResult) {
    const QString text = aCalc.ItemS(2);
    const QString caption = aCalc.ItemS(1);
    // Going through uint32_t keeps the low 32 bits, so flags with the top bit set pass as a bit
    // pattern instead of being out of range for int.
    const int flags = static_cast<int>(static_cast<uint32_t>(fmath::TruncToInt64(aCalc.ItemN(0))));
    Number(aResult, Dialogs(aCalc)->Message(text, caption, flags));
}

// ---- defaults -------------------------------------------------------------------------

constexpr TDefValue kRequired{TDefValue::Required, 0, nullptr};
constexpr TDefValue kZero{TDefValue::Number, 0, nullptr};
// The arrays follow the written order of the parameters and need one entry for each, as the table
// holds only a pointer without a length. Here the third entry makes the "else" value 0.
constexpr TDefValue kIffDefaults[] = {kRequired, kRequired, kZero};
constexpr TDefValue kDigitsDefaults[] = {kRequired, kZero};
constexpr TDefValue kFormatDateDefaults[] = {{TDefValue::String, 0, u"c"}, kRequired};
constexpr TDefValue kStringOfCharDefaults[] = {{TDefValue::String, 0, u" "}, kRequired};
constexpr TDefValue kInputDefaults[] = {
    {TDefValue::String, 0, u"Input value"}, {TDefValue::String, 0, u"Value:"}, {TDefValue::String, 0, u""}};
constexpr TDefValue kMsgDefaults[] = {kRequired, {TDefValue::String, 0, u"Message"}, kZero};

} // namespace

// The row number is the function's code, so kRowSET, kRowVAL, kRowINC and kRowDEC must keep
// pointing at their rows, and a new row changes kFunctionCount as well. The parameter count must
// cover the indexes the routine reads: 3 allows Item(2), while -1 goes with routines that read
// from 1 to ArgCount().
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
    // Built once on first call. Its static lifetime is what keeps the returned span valid for
    // callers that hold on to it.
    static const auto routines = [] {
        std::array<TFormulaFun, kFunctionCount> r;
        for (int i = 0; i < kFunctionCount; ++i) r[static_cast<size_t>(i)] = kFunctions[i].fun;
        return r;
    }();
    return routines;
}

} // namespace dunel::formulaf
