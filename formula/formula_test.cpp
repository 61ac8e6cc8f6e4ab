/*
 * Checks the engine from outside, mostly by tables that pair a formula with its expected outcome.
 * Outcome compiles and runs a text and folds a number, a string or an exception into one string,
 * so a single comparison covers success and failure alike. The tables get a fresh engine for each
 * row, while other tests keep one engine to see what settings, constants and variables carry over
 * between runs. The last test also registers dialogs in the global container and calls the engine
 * from a second thread.
 */
#include "formula/formula.h"

#include "formula/formuladialogs.h"
#include "foundation/formatsettings.h"
#include "generics/collections/registrylookup.h"
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

// A locale unlike the fixed settings, so that the tests see which one a
// built-in uses.
const TFormatSettings& TestLocale() {
    // The lambda runs once, on the first call, and later calls share the result. The comma and the
    // blank make the locale visible in results: FORMAT('#,##0.0', 1234567.25) must give '1 234
    // 567,3', whereas numbers turned into text by the operators keep the point.
    static const TFormatSettings settings = [] {
        TFormatSettings s;
        s.DecimalSeparator = u',';
        s.ThousandSeparator = u' ';
        s.DateSeparator = u'.';
        s.TimeSeparator = u':';
        s.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
        s.LongDateFormat = QStringLiteral("d mmmm yyyy");
        s.ShortTimeFormat = QStringLiteral("hh:nn");
        s.LongTimeFormat = QStringLiteral("hh:nn:ss");
        for (int m = 1; m <= 12; ++m) s.LongMonthNames << QStringLiteral("M%1").arg(m);
        return s;
    }();
    return settings;
}

// The result as the tables write it: a number in the general format, a
// string between single quotes, or the error as "Class:message".
QString Outcome(TFormulaEngine& aEngine, const QString& aText) {
    // The quotes keep a string apart from a number with the same digits: "2 + 3 @ 4" gives '54' in
    // quotes, "2 @ 3 + 4" gives a bare 27. Compiling and running share one lambda, so an error
    // from either step is reported the same way, and out counts only when nothing was raised.
    QString out;
    const QString error = ExceptionText([&] {
        aEngine.Compile(aText);
        const TCalcItem r = aEngine.ComputeItem();
        out = r.typ == fdtstring ? u'\'' + r.str + u'\'' : FloatToStr(r.data);
    });
    return error == u"no exception" ? out : error;
}

// A new engine for each text keeps rows independent. Many rows declare 'x' or 'i', and on a shared
// engine the second such row would fail because the variable is already declared.
QString Outcome(const QString& aText) {
    TFormulaEngine engine;
    engine.SetLocaleSettings(TestLocale());
    return Outcome(engine, aText);
}

struct Case {
    const char* text;
    const char* outcome;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row, with its
// formula printed beside it. Both columns are read as UTF-8, which the Cyrillic texts and messages
// need.
void Check(const Case* aCases, size_t aCount) {
    for (size_t i = 0; i < aCount; ++i)
        EXPECT_EQ(Outcome(QString::fromUtf8(aCases[i].text)), QString::fromUtf8(aCases[i].outcome)) << aCases[i].text;
}

// The row count is deduced from the array, so rows can be added without keeping a number in step.
template <size_t N>
void Check(const Case (&aCases)[N]) { Check(aCases, N); }

} // namespace

// Operators of one level group from the left: 2^3^2 is 8^2 = 64, and 2 @ 3 + 4 joins to '23' first
// and then adds 4, giving 27. As AND binds like "*", "2 = 2 AND 3 = 3" reads as (2 = (2 AND 3)) =
// 3, that is (2 = 1) = 3, then 0 = 3, which is 0. The row with parentheses gives 1.
TEST(FormulaEngine, TokensMacrosAndPrecedence) {
    // A doubled "!" is the bitwise not even with a blank between the two, so NOT NOT 5 is -6, not
    // 1. Shifts work on 64 bits and take the count modulo 64: 1 << 64 leaves 1, 1 << -1 shifts by
    // 63 and gives the lowest 64-bit integer, and -1 >> 60 fills with zeros and gives 15.
    const Case cases[] = {
        // strings: quotes doubled inside, parts joined, codes
        {"'It''s'", "'It's'"}, {"'a'#65\"b\"", "'aAb'"}, {"#13#10", "'\r\n'"}, {"\"a\"\"b\"", "'a\"b'"},
        {"''''", "''"}, {"#65#66 @ 'c'", "'ABc'"},
        // "$" with a digit is hexadecimal, otherwise the variable sign
        {"$1F", "31"}, {"$7FFFFFFF", "2147483647"}, {"$FFFFFFFF", "FormulaException:Переменная 'FFFFFFFF' не объявлена"},
        {"$FF", "FormulaException:Переменная 'FF' не объявлена"},
        // doubled characters are read across blanks
        {"1 - -1", "FormulaException:Syntax error"}, {"1 + +1", "FormulaException:Syntax error"}, {"1-(-1)", "2"},
        {"1 -{x} -1", "FormulaException:Syntax error"}, {"1-+1", "0"}, {"+-+-+1", "1"},
        {"NOT 0", "1"}, {"NOT NOT 5", "-6"}, {"!!0", "-1"}, {"!0+1", "2"},
        {"1 SHR 2", "4"}, {"8 SHL 2", "2"}, {"1 << 64", "1"}, {"-1 >> 60", "15"}, {"1 << -1", "-9.22337203685478E18"},
        {"4 >>= 1", "FormulaException:Syntax error"}, {"1 <<= 1", "FormulaException:Syntax error"},
        {"1 <>= 1", "FormulaException:Syntax error"}, {"1 <= = 1", "FormulaException:Syntax error"},
        {"5 BAND 3", "1"}, {"5 && 3", "1"}, {"5 BOR 3", "7"}, {"5 || 3", "7"}, {"5 BXOR 3", "6"},
        {"1 XOR 0", "1"}, {"2 XOR 3", "0"}, {"'abc' LIKE '?b?'", "1"},
        // levels: AND binds like "*", OR looser than "+" and tighter than comparisons
        {"2^3^2", "64"}, {"-2^2", "-4"}, {"2*3+4", "10"}, {"2+3*4", "14"}, {"1+2*3=7", "1"}, {"1<2=1", "1"},
        {"2 = 2 AND 3 = 3", "0"}, {"(2 = 2) AND (3 = 3)", "1"}, {"1 + 1 OR 0", "1"}, {"0 OR 0 = 0", "1"},
        {"7 DIV 2 * 2", "6"}, {"2 @ 3 + 4", "27"}, {"2 + 3 @ 4", "'54'"}, {"10 - 4 - 3", "3"},
        // macros, keywords
        {"TRUE + TRUE", "2"}, {"FALSE", "0"}, {"PI", "3.14159265358979"}, {"pi * 0", "0"}, {"LN(1)", "0"},
        {"BEGIN 1; 2; END", "2"}, {"BLOCK(1;)", "1"}, {"BLOCK(1;2)", "2"},
        // comments
        {"{note}1+1", "2"}, {"1 // to the end of the line\n+ 1", "2"}, {"1//2", "1"}, {"// a\n// b\n{c} 1", "1"},
        {"{a}//b\n1", "1"}, {"{a}{b}1", "FormulaException:Illegal character '{'"},
        // numbers
        {"1e3", "1000"}, {"1.5E-1", "0.15"}, {"1.", "1"}, {"1/3", "0.333333333333333"}, {"2^70", "1.18059162071741E21"},
        {"1e", "FormulaException:Syntax error"}, {"1e999", "FormulaException:Syntax error"},
        {".5", "FormulaException:Syntax error"}, {"$123456789", "FormulaException:Syntax error"},
        // a NUL ends the text
        {"", "FormulaException:Syntax error"},
    };
    Check(cases);
    // This text cannot stand in the table, because a C string would end at the NUL itself. If the
    // engine read on past it, the unknown identifier x would make the compile fail.
    EXPECT_EQ(Outcome(QStringLiteral("1") + QChar(0) + QStringLiteral("+x")), QStringLiteral("1"));
}

// "+" adds when both sides read as numbers with a point as separator, and joins them otherwise, so
// '12' + 1 is 13 but '1,5' + 1 is '1,51'. Comparisons choose the same way: '10' < '9' compares 10
// with 9 and gives 0, while '10' < '9x' compares characters and gives 1. "==" matches the left
// text against the mask on its right.
TEST(FormulaEngine, NumbersAndStringsUnderOperators) {
    // "&" and "|" convert the right operand only if the left one does not settle the result, hence
    // 0 & 'x' is 0 but 1 & 'x' raises. DIV and MOD cut both operands to integers first: 7.9 MOD 3
    // is 7 MOD 3 = 1, and 5 MOD 0.5 divides by zero. The lowest 64-bit integer DIV -1 must give
    // 2^63 as a floating-point number, since that quotient does not fit the integer type.
    const Case cases[] = {
        {"'12' + 1", "13"}, {"'a' + 1", "'a1'"}, {"1 @ 2", "'12'"}, {"'' + 1", "'1'"}, {"'1.5' + '1'", "2.5"},
        {"'1,5' + 1", "'1,51'"}, {"0.5 @ ''", "'0.5'"}, {"1E20 @ ''", "'1E20'"},
        {"'12' = 12", "1"}, {"'abc' = 'ABC'", "0"}, {"'a' < 'b'", "1"}, {"'B' < 'a'", "1"}, {"'b' >= 'b'", "1"},
        {"'10' < '9'", "0"}, {"'10' < '9x'", "1"}, {"'x' <> 'x'", "0"}, {"2 <= '2'", "1"},
        {"'x' - 1", "EConvertError:Значение 'x' не является числом!"},
        {"'5' * '4'", "20"}, {"- '3'", "-3"}, {"NOT 'x'", "EConvertError:Значение 'x' не является числом!"},
        {"0 & 'x'", "0"}, {"1 & 'x'", "EConvertError:Значение 'x' не является числом!"},
        {"1 | 'x'", "1"}, {"0 | 'x'", "EConvertError:Значение 'x' не является числом!"}, {"2 & 3", "1"},
        {"7 DIV 2", "3"}, {"-7 DIV 2", "-3"}, {"-7 MOD 2", "-1"}, {"7.9 MOD 3", "1"}, {"5 DIV 0", "EDivByZero:Целочисленное деление на ноль"},
        {"5 MOD 0.5", "EDivByZero:Целочисленное деление на ноль"}, {"5/0", "EZeroDivide:Деление на ноль"},
        {"0/0", "EInvalidOp:Недопустимая операция с плавающей точкой"}, {"1e300*1e300", "EOverflow:Переполнение при вычислении с плавающей точкой"},
        {"-9223372036854775808 DIV -1", "9.22337203685478E18"}, {"1e19 DIV 1", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"'abc' == 'a*'", "1"}, {"'abc' == 'A*'", "0"}, {"'a[b' == 'a[b'", "EMaskException:'a[b' is an invalid mask at (4)"},
        {"12 == '1?'", "1"},
    };
    Check(cases);
}

// CONDITION runs just the branch it picks, so a 1/0 in the other one does no harm, whereas IFF is
// a built-in whose arguments are computed before the call, and the same 1/0 raises. In these rows
// a loop used as a value gives its number of passes: 3 for the WHILE, 4 for the FOR from 1 to 4, 1
// for the REPEAT and 0 when the body is skipped.
TEST(FormulaEngine, BlocksConditionsLoopsAndVariables) {
    // $x++ yields the value after the step, so with x = 2 the sum $x++ + $x is 3 + 3 = 6. Brackets
    // build a variable name from computed parts joined by "_": $a[1, 2] is the variable a1_2, and
    // $a[2 - 1] is a1. RETURN ends the whole run, even from inside a condition in a loop.
    const Case cases[] = {
        {"IF 1 THEN 'a' ENDIF", "'a'"}, {"IF 0 THEN 'a' ENDIF", "0"}, {"IF 0 THEN 'a' ELSE 'b' ENDD", "'b'"},
        {"IF 0 THEN 'a' ELSE 'b' ENDIF", "FormulaException:\")\" expected"},
        {"CONDITION(1, 2, 1/0)", "2"}, {"CONDITION(0, 1/0, 3)", "3"}, {"CONDITION('NAN', 'nan', 'no')", "'nan'"},
        {"IFF(1, 2, 1/0)", "EZeroDivide:Деление на ноль"},
        {"BEGIN DEFINE('i', 0); WHILE $i < 3 DO $i++ WEND; $i END", "3"},
        {"BEGIN DEFINE('i', 0); WHILE $i < 3 DO $i++ WEND END", "3"},
        {"WHILE 0 DO 1/0 WEND", "0"},
        {"BEGIN VAR 'i', 's' END; FOR $i := 1, $i <= 4, $i++ DO $s := $s + $i NEXT; $s END", "10"},
        {"BEGIN VAR 'i' END; FOR $i := 1, $i <= 4, $i++ DO 0 NEXT END", "4"},
        {"BEGIN DEFINE('n', 0); REPEAT $n := $n + 3 UNTIL $n > 10 END; $n END", "12"},
        {"BEGIN DEFINE('n', 0); REPEAT $n++ UNTIL 1 END END", "1"},
        {"BEGIN RETURN(5); 6 END", "5"},
        {"BEGIN DEFINE('i', 0); WHILE 1 DO IF $i = 3 THEN RETURN('three') ENDIF; $i++ WEND END", "'three'"},
        {"BEGIN DEFINE('x', 2); $x++ + $x END", "6"}, {"BEGIN DEFINE('x', 2); $x-- END", "1"},
        {"BEGIN DEFINE('x', 1); $('x') := 5; $'X' END", "5"}, {"BEGIN DEFINE('a1_2', 7); $a[1, 2] END", "7"},
        {"BEGIN DEFINE('a1', 'z'); $a[1] @ $a[2 - 1] END", "'zz'"}, {"BEGIN DEFINE('a', 1); $a[1] END", "FormulaException:Переменная 'a1' не объявлена"},
        {"BEGIN VAR 'a', 'b' END; $a := $b := 4; $a + $b END", "8"}, {"BEGIN DEFINE(1, 'one'); VAL(1) END", "'one'"},
        {"BLOCK(DEFINE('a', 5), INC('a'), VAL('a'))", "6"}, {"BLOCK(DEFINE('a', 5), EXISTS('a'))", "1"}, {"EXISTS('a')", "0"},
        {"DEFINES('p', 'q')", "2"}, {"BLOCK(DEFINES('p', 'q'), DEFINE('Q', 1))", "FormulaException:Переменная 'Q' уже объявлена"},
        {"BEGIN DEFINE('s', 'x'); INC('s') END", "EConvertError:Значение 'x' не является числом!"},
        {"SET('x', 1)", "FormulaException:Переменная 'x' не объявлена"}, {"$x := 1", "FormulaException:Переменная 'x' не объявлена"},
        {"BEGIN DEFINE('x', 1); DEFINE('x', 2) END", "FormulaException:Переменная 'x' уже объявлена"},
        {"$PI", "FormulaException:Syntax error"}, {"$SIN", "FormulaException:Syntax error"}, {"$TRUE", "FormulaException:Syntax error"},
        {"$1 := 2", "FormulaException:Syntax error"}, {"$a[1", "FormulaException:Syntax error"},
        {"CONDITION(1, 2)", "FormulaException:Not enough parameters"}, {"CONDITION(1, 2, 3, 4)", "FormulaException:\")\" expected"},
        {"CONDITION 1", "FormulaException:\"(\" expected"}, {"LOOP(1)", "FormulaException:Not enough parameters"},
        {"SERIES(1, 0, 1)", "FormulaException:Not enough parameters"}, {"TILL(1, 1, 1)", "FormulaException:\")\" expected"},
        {"RETURN(1, 2)", "FormulaException:\")\" expected"}, {"SUB", "FormulaException:Syntax error"},
        {"GLOBAL", "FormulaException:Syntax error"},
    };
    Check(cases);
}

// VARIANCE and STDDEV divide by n - 1: for 2, 4, 4 the squared deviations sum to 8/3, and half of
// that is 1.333. With the single value 7 this becomes 0/0 and raises, while STDDEVP divides by n
// and gives 0. COUNT passes over empty strings but counts a zero. ROUND takes halves away from
// zero, and a negative digit count rounds before the point, so ROUND(1234, -2) is 1200.
TEST(FormulaEngine, BuiltInFunctions) {
    // String positions start at 1, and 0 from POS means not found. The searches for 'aab' in
    // 'aaab' and 'abab' in 'abaabab' need a partial match to be given up and restarted inside the
    // characters already read. CHR keeps the low byte of its argument, so 321 becomes 65 and gives
    // 'A', while CODE returns a full 16-bit unit, as 1046 for 'Ж' shows.
    const Case cases[] = {
        {"CONCAT('a', 1, 2.5)", "'a12.5'"}, {"COUNT('a', '', 0)", "2"}, {"SUM(1, '2', 3)", "6"}, {"MAX(1, 3, 2)", "3"},
        {"MIN(3, 1, 2)", "1"}, {"AVG(2, 4, 4)", "3.33333333333333"}, {"VARIANCE(2, 4, 4)", "1.33333333333333"},
        {"STDDEVP(7)", "0"}, {"SUMOFSQUARES(1, 2, 3)", "14"}, {"STDDEV(7)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        // the arguments are read from the last to the first
        {"MAX(1, 'a', 'b')", "EConvertError:Значение 'b' не является числом!"},
        {"TRUNC(2.567, 2)", "2.56"}, {"ROUND(2.5)", "3"}, {"ROUND(-2.5)", "-3"}, {"ROUND(2.567, 2)", "2.57"},
        {"TRUNC(-2.7)", "-2"}, {"ROUND(1234, -2)", "1200"}, {"ROUND(1e300)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"IFF(0, 'yes')", "0"}, {"IFF(1, 'yes')", "'yes'"}, {"IFF('NAN', 'a', 'b')", "'a'"}, {"'NAN' = 'NAN'", "0"},
        {"SIN(0) + COS(0)", "1"}, {"INT(-2.7)", "-2"}, {"FRAC(2.5)", "0.5"}, {"SIGN(-3)", "-1"}, {"SQRT('16')", "4"},
        {"ATANH(1)", "INF"}, {"SQRT(-1)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"RANDOMIZE", "0"}, {"RND() < 1", "1"}, {"RND >= 0", "1"}, {"RND(1)", "FormulaException:\")\" expected"},
        {"MIDSTR('abcdef', 2, 3)", "'bcd'"}, {"MIDSTR('abc', 0, 2)", "'ab'"}, {"MIDSTR('abc', 5, 1)", "''"},
        {"MIDSTR('abc', 2, 1e12)", "'bc'"}, {"LEFTSTR('abc', 5)", "'abc'"}, {"LEFTSTR('abc', -1)", "''"},
        {"RIGHTSTR('abcdef', 2)", "'ef'"}, {"RIGHTSTR('abc', 9)", "'abc'"}, {"POS('c', 'abc')", "3"}, {"POS('C', 'abc')", "0"},
        {"POS('', 'abc')", "0"}, {"POS('aab', 'aaab')", "2"}, {"POS('abab', 'abaabab')", "4"},
        {"LENGTH('Жук')", "3"}, {"LENGTH(12.5)", "4"}, {"UPPERCASE('жук a')", "'ЖУК A'"}, {"LOWERCASE('ЖУК A')", "'жук a'"},
        {"TRIM(' \ta ')", "'a'"}, {"TRIMLEFT(' a ')", "'a '"}, {"TRIMRIGHT(' a ')", "' a'"},
        {"CHR(65)", "'A'"}, {"CHR(192)", "'А'"}, {"CHR(321)", "'A'"}, {"CODE('A')", "65"}, {"CODE('Ж')", "1046"},
        {"CODE('')", "0"}, {"STRINGOFCHAR('ab', 3)", "'aaa'"}, {"STRINGOFCHAR(, 2)", "'  '"}, {"STRINGOFCHAR('', 3)", "''"},
        {"STRINGOFCHAR('x', -1)", "''"},
        {"HEX('ff')", "255"}, {"HEX('FFFFFFFFFFFFFFFF')", "-1"}, {"HEX('zz')", "EConvertError:Значение 'zz' не является целым числом!"},
        {"HEX('')", "EConvertError:Значение '' не является целым числом!"}, {"ISNUMBER('1.5')", "1"}, {"ISNUMBER('1,5')", "0"},
        {"ISNUMBER(5)", "1"}, {"ISNUMBER('')", "0"},
        {"TRUNC()", "FormulaException:Not enough parameters"}, {"TRUNC(1, 2, 3)", "FormulaException:\")\" expected"},
        {"TRUNC(1 2)", "FormulaException:\")\" expected"}, {"IFF(1)", "FormulaException:Not enough parameters"},
        {"IFF(, 1, 2)", "FormulaException:Not enough parameters"}, {"MAX()", "FormulaException:Syntax error"},
        {"MAX(1,,2)", "FormulaException:Syntax error"}, {"SIN 1", "FormulaException:\"(\" expected"},
        {"SIN+1", "FormulaException:\"(\" expected"}, {"(1+2", "FormulaException:\")\" expected"},
    };
    Check(cases);
}

// A date is a count of days with the time as its fraction: 45356 is 5 March 2024, and 45356.75 is
// 18:00 on that day. DAYOFWEEK counts from Monday as 1, so that Tuesday gives 2 and Sunday 10
// March gives 7. With the format left out, FORMATDATE writes the time only when there is a
// fraction.
TEST(FormulaEngine, DatesAndFormats) {
    // The last row checks a long picture: "1,", 59 zeros and "E+00" make 2 + 59 + 4 = 65
    // characters, so nothing may be cut off.
    const Case cases[] = {
        {"ENCODEDATE(2024, 3, 5)", "45356"}, {"ENCODEDATE(2024, 2, 30)", "EConvertError:Недопустимые год, месяц или день даты!"},
        {"ENCODEDATE(1e9, 1, 1)", "EConvertError:Недопустимые год, месяц или день даты!"},
        {"ISLEAPYEAR(1900)", "0"}, {"ISLEAPYEAR(2000)", "1"}, {"ISLEAPYEAR(2024.9)", "1"},
        {"YEAR(45356.75) @ MONTH(45356.75) @ DAY(45356.75)", "'202435'"}, {"HOUR(45356.75)", "18"},
        {"MINUTE(0.5 + 7 / 1440)", "7"}, {"SECOND(9 / 86400)", "9"}, {"MILLISECOND(0.5 + 0.25 / 86400)", "250"},
        {"DAYOFWEEK(45356)", "2"}, {"DAYOFWEEK(ENCODEDATE(2024, 3, 10))", "7"}, {"YEAR(-1.5)", "1899"},
        {"YEAR(1e10)", "EInvalidOp:Недопустимая операция с плавающей точкой"}, {"FORMATDATE('yyyy', 'NAN')", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"FORMATDATE('yyyy-mm-dd hh:nn:ss', DATE('05.03.2024 14:07:09'))", "'2024-03-05 14:07:09'"},
        {"DATE('05.03.2024') = ENCODEDATE(2024, 3, 5)", "1"}, {"HOUR(DATE('2:30 PM'))", "14"},
        {"DATE('31.02.2024')", "EConvertError:Значение '31.02.2024' не является датой и временем!"},
        {"DATE('2024-03-05')", "EConvertError:Значение '2024-03-05' не является датой и временем!"},
        {"FORMATDATE(, 45356)", "'05.03.2024'"}, {"FORMATDATE(, 45356.5)", "'05.03.2024 12:00:00'"},
        {"FORMATDATE('d mmmm', 45356)", "'5 M3'"}, {"FORMATDATE('yyyy', 1e7)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        // the locale's separators
        {"FORMAT('0.00', 1.5)", "'1,50'"}, {"FORMAT('#,##0.0', 1234567.25)", "'1 234 567,3'"}, {"FORMAT('0.##', 2)", "'2'"},
        {"FORMAT('0.00E+00', 12345)", "'1,23E+04'"}, {"FORMAT('0;(0);zero', -5) @ FORMAT('0;(0);zero', 0)", "'(5)zero'"},
        {"FORMAT('', 0.5)", "'0,5'"}, {"FORMAT('\"V=\"0', '7')", "'V=7'"},
        {"FORMATF('%.2f V', 12.345)", "'12,35 V'"}, {"FORMATF('%8.3e', -1)", "'-1,00E+000'"}, {"FORMATF('100%% = %g', 1)", "'100% = 1'"},
        {"FORMATF('%-6n|', 1234.5)", "'1 234,50|'"},
        {"LENGTH(FORMAT('0.' @ STRINGOFCHAR('0', 59) @ 'E+00', 1))", "65"},
    };
    Check(cases);

    TFormulaEngine engine;
    // The clock is read before and after the formula, and NOW must fall between the two readings,
    // so the test needs no tolerance for a slow machine.
    const TDateTime before = Now();
    const double now = engine.ComputeStrN(QStringLiteral("NOW"));
    EXPECT_GE(now, before);
    EXPECT_LE(now, Now());
}

TEST(FormulaEngine, FormatfTakesExactlyOneFloatConversion) {
    // Format texts from a firmware package never reach a printf: anything
    // but text, "%%" and one floating-point conversion is refused.
    const char* hostile[] = {"%s", "%d", "%x", "%p", "%n %n", "%f %f", "no conversion", "%%", "%", "%5", "%*f",
                             "%1:f", "%.1000f", "%1000f", "%lf", "%f%", "%n%s", "%#f", "%+f", "%0:s"};
    // One arg call places the format into the formula. Text that arg inserts is not searched for
    // markers again, so the "%1" inside "%1:f" survives; a second arg call on the result would
    // replace it.
    for (const char* format : hostile) {
        TFormulaEngine engine;
        const QString text = QStringLiteral("FORMATF('%1', 1)").arg(QString::fromLatin1(format));
        EXPECT_EQ(Outcome(engine, text),
                  QStringLiteral("FormulaException:Format '%1' is not one floating-point conversion with text")
                      .arg(QString::fromLatin1(format)))
            << format;
    }
    // 999 is the largest width and precision accepted, as "%1000f" and "%.1000f" are refused
    // above. Comparing with '' only shows that the call ends without an error and yields some
    // text; the next check pins the padded length.
    EXPECT_EQ(Outcome(QStringLiteral("FORMATF('%999.999f', 1) = ''")), QStringLiteral("0"));
    EXPECT_EQ(Outcome(QStringLiteral("LENGTH(FORMATF('%999f', 1))")), QStringLiteral("999"));
}

TEST(FormulaEngine, ErrorTextsNameTheCulprit) {
    const Case cases[] = {
        {"ABC", "FormulaException:Unknown identifier 'ABC'"}, {"abc + 1", "FormulaException:Unknown identifier 'abc'"},
        {"1 ? 2", "FormulaException:Illegal character '?'"}, {"1 + Ж", "FormulaException:Illegal character 'Ж'"},
        {"'abc", "FormulaException:Syntax error"}, {"#", "FormulaException:Syntax error"}, {"#x", "FormulaException:Syntax error"},
        {"#99999999999", "FormulaException:Syntax error"}, {"1 2", "FormulaException:Syntax error"},
        {"'a' 'b'", "FormulaException:Syntax error"}, {"1 : 2", "FormulaException:Syntax error"},
        {"1 := 2", "FormulaException:Syntax error"}, {"[1]", "FormulaException:Syntax error"}, {"()", "FormulaException:Syntax error"},
        {"1 +", "FormulaException:Syntax error"}, {"12)", "FormulaException:Syntax error"},
    };
    Check(cases);

    TFormulaEngine engine;
    // The failing character is the fifth one, and positions count from 1. Test reports failure by
    // its result and keeps the details, where Compile would raise them.
    EXPECT_FALSE(engine.Test(QStringLiteral("1 + ?")));
    EXPECT_EQ(engine.Error(), ER_ILLEGAL);
    EXPECT_EQ(engine.ErrPos(), 5);
    EXPECT_EQ(engine.ErrorMessage(), QStringLiteral("Illegal character '?'"));
    EXPECT_TRUE(engine.Compiled().empty());
    // There is no code to run after the failed Test, so Compute raises the message that compile
    // left behind.
    EXPECT_EQ(ExceptionText([&] { engine.Compute(); }), QStringLiteral("FormulaException:Illegal character '?'"));
}

TEST(FormulaEngine, BudgetCapsAndNesting) {
    const QString stepLimit = QStringLiteral("FormulaException:Formula step limit exceeded");
    const QString lengthLimit = QStringLiteral("FormulaException:Formula string length limit exceeded");
    EXPECT_EQ(Outcome(QStringLiteral("WHILE 1 DO 0 WEND")), stepLimit);
    EXPECT_EQ(Outcome(QStringLiteral("REPEAT 0 UNTIL 0 END")), stepLimit);
    EXPECT_EQ(Outcome(QStringLiteral("BEGIN VAR 'i' END; FOR $i := 0, 1, $i++ DO 0 NEXT END")), stepLimit);
    // A loop over a long string runs out after a few hundred passes.
    EXPECT_EQ(Outcome(QStringLiteral("BEGIN DEFINE('s', STRINGOFCHAR('x', 60000)); WHILE 1 DO POS('y', $s) WEND END")), stepLimit);
    EXPECT_EQ(Outcome(QStringLiteral("BEGIN DEFINE('s', STRINGOFCHAR('x', 60000)); WHILE 1 DO $s == '*y' WEND END")), stepLimit);
    // String built-ins cost what they read and write, so a loop over long
    // texts ends within the budget's time too: a picture or a date format
    // costs one unit per character, as each is interpreted, and 20 calls
    // with 65535 characters are too many; other built-ins cost one unit per
    // 32 characters read, so 1000 trims of 65535 blanks are too many.
    auto loop = [](const char* aDefine, int aCount, const char* aBody) {
        // Each arg call fills the lowest marker still present, so the order must stay definition,
        // count, body. A definition may contain '%f', which is not a numbered marker and passes
        // through untouched.
        return QStringLiteral("BEGIN VAR 'i' END; DEFINE('s', %1); FOR $i := 0, $i < %2, $i++ DO %3 NEXT END")
            .arg(QString::fromLatin1(aDefine))
            .arg(aCount)
            .arg(QString::fromLatin1(aBody));
    };
    // 20 passes over 65535 characters at one unit each come to about 1.3 million units. At one
    // unit per 32 characters a trim costs some 2048 units, so it takes the 1000 passes below to
    // reach about 2 million.
    EXPECT_EQ(Outcome(loop("STRINGOFCHAR('\"', 65535)", 20, "FORMATDATE($s, 0)")), stepLimit);
    EXPECT_EQ(Outcome(loop("STRINGOFCHAR('#', 65535)", 20, "FORMAT($s, 1)")), stepLimit);
    EXPECT_EQ(Outcome(loop("STRINGOFCHAR('x', 65530) @ '%f'", 20, "FORMATF($s, 1)")), stepLimit);
    EXPECT_EQ(Outcome(loop("STRINGOFCHAR(' ', 65535)", 1000, "TRIM($s)")), stepLimit);
    // A single call with the same long format stays within the budget, which shows that it is the
    // repetition above that is refused. Quotes only delimit literal text, so the result is empty.
    EXPECT_EQ(Outcome(QStringLiteral("LENGTH(FORMATDATE(STRINGOFCHAR('\"', 65535), 0))")), QStringLiteral("0"));
    // Sane loops are far from it.
    EXPECT_EQ(Outcome(QStringLiteral("BEGIN VAR 'i', 's' END; FOR $i := 0, $i < 10000, $i++ DO $s := $s + $i NEXT; $s END")),
              QStringLiteral("49995000"));

    // The string doubles from 2 characters to 65536 in 15 passes, which is still allowed, and the
    // 16th would make 131072. The length limit must therefore stop the loop well before the step
    // limit does.
    EXPECT_EQ(Outcome(QStringLiteral("BEGIN DEFINE('s', 'ab'); WHILE 1 DO $s := $s @ $s WEND END")), lengthLimit);
    EXPECT_EQ(Outcome(QStringLiteral("STRINGOFCHAR('x', 1e15)")), lengthLimit);
    // Each part is within the limit and only the joined 80000 characters exceed it, so the check
    // has to cover results as well as arguments. Exactly 65536 characters still pass, and joining
    // an empty string to them does too.
    EXPECT_EQ(Outcome(QStringLiteral("CONCAT(STRINGOFCHAR('x', 40000), STRINGOFCHAR('x', 40000))")), lengthLimit);
    EXPECT_EQ(Outcome(QStringLiteral("LENGTH(STRINGOFCHAR('x', 65536))")), QStringLiteral("65536"));
    EXPECT_EQ(Outcome(QStringLiteral("LENGTH(STRINGOFCHAR('x', 65536) @ '')")), QStringLiteral("65536"));
    EXPECT_EQ(Outcome(QStringLiteral("'") + QString(70000, u'x') + QStringLiteral("'")), lengthLimit);

    const int limit = TFormulaEngine::kMaxNesting;
    // The closing part is a parenthesis whatever the opening is. That suits "(" and "ABS("; for
    // the IF chain below it does not matter, since the depth error comes before any closing is
    // read.
    auto nested = [](const QString& aOpen, int aLevels) {
        return aOpen.repeated(aLevels) + QStringLiteral("1") + QStringLiteral(")").repeated(aLevels);
    };
    // The pair at limit and limit + 1 fixes the exact boundary. The far larger counts that follow
    // must end in the same error, which requires the depth to be checked on the way in, before the
    // nesting can exhaust the thread's stack.
    EXPECT_EQ(Outcome(nested(QStringLiteral("("), limit)), QStringLiteral("1"));
    EXPECT_EQ(Outcome(nested(QStringLiteral("ABS("), limit)), QStringLiteral("1"));
    const QString tooDeep = QStringLiteral("FormulaException:Nesting too deep");
    EXPECT_EQ(Outcome(nested(QStringLiteral("("), limit + 1)), tooDeep);
    EXPECT_EQ(Outcome(nested(QStringLiteral("IF 1 THEN "), 100000)), tooDeep);
    EXPECT_EQ(Outcome(QStringLiteral("$a := ").repeated(100000) + QStringLiteral("1")), tooDeep);
    EXPECT_EQ(Outcome(QStringLiteral("(").repeated(1000000)), tooDeep);
    // Chains of operators and signs compile in a loop.
    EXPECT_EQ(Outcome(QStringLiteral("1") + QStringLiteral("+1").repeated(99999)), QStringLiteral("100000"));
    // The 50000 minus signs are an even number and cancel out, leaving 1.
    EXPECT_EQ(Outcome(QStringLiteral("+-").repeated(50000) + QStringLiteral("1")), QStringLiteral("1"));
    EXPECT_EQ(Outcome(QStringLiteral("BLOCK(") + QStringLiteral("1;").repeated(99999) + QStringLiteral("2)")), QStringLiteral("2"));

    TFormulaEngine engine;
    // The constant's value is its own name, so each replacement produces another one to replace.
    // The bound on expansions ends this, with the same message as for deep nesting.
    engine.AddUserConstant(QStringLiteral("again"), QStringLiteral("AGAIN"));
    EXPECT_EQ(Outcome(engine, QStringLiteral("again")), tooDeep);
}

TEST(FormulaEngine, SettingsGivenVariablesAndConstants) {
    const QStringList vars = {QStringLiteral("a"), QStringLiteral("b")};
    const TCalcItem values[] = {TCalcItem::Number(3), TCalcItem::String(QStringLiteral("x"))};
    {
        TFormulaEngine engine;
        // With a = 3 and b = 'x' the product 6 is joined to 'x'. Given variables can be read by
        // bare name, by "$" or through VAL, and by default in either case. The results have no
        // quotes here because ComputeStr is called directly, not through Outcome.
        EXPECT_EQ(engine.ComputeStr(QStringLiteral("A * 2 @ b"), values, vars), QStringLiteral("6x"));
        EXPECT_EQ(engine.ComputeStr(QStringLiteral("VAL('A') + $a"), values, vars), QStringLiteral("6"));
        EXPECT_EQ(ExceptionText([&] { engine.ComputeStr(QStringLiteral("DEFINE('a', 1)"), values, vars); }),
                  QStringLiteral("FormulaException:Переменная 'a' уже объявлена"));
        // The DEFINE text above compiled and failed only while running, so its code is still kept.
        // This run gets one value for two given variables and is refused before the code starts.
        EXPECT_EQ(ExceptionText([&] { engine.Compute(std::span(values, 1)); }),
                  QStringLiteral("FormulaException:Not enough parameters"));
        // Variables declared by a run stay for the next run of the same engine.
        engine.Compile(QStringLiteral("BEGIN DEFINE('c', 1); $c END"));
        EXPECT_EQ(engine.Compute(), QStringLiteral("1"));
        EXPECT_EQ(ExceptionText([&] { engine.Compute(); }), QStringLiteral("FormulaException:Переменная 'c' уже объявлена"));
        // The check demands that each given variable is used: "a" alone leaves b out and fails,
        // while "a @ $b" uses both, one by bare name and one by "$".
        engine.SetTestUsedVars(true);
        EXPECT_EQ(ExceptionText([&] { engine.ComputeStr(QStringLiteral("a"), values, vars); }),
                  QStringLiteral("FormulaException:Variable not used"));
        EXPECT_EQ(engine.ComputeStr(QStringLiteral("a @ $b"), values, vars), QStringLiteral("3x"));
    }
    {
        TFormulaEngine engine;
        // The setting separates the names of given and run-time variables by case, but the
        // built-in function is still found as lower-case sin.
        engine.SetCaseSensitive(true);
        EXPECT_EQ(engine.ComputeStr(QStringLiteral("a + sin(0) + PI * 0"), values, vars), QStringLiteral("3"));
        EXPECT_EQ(ExceptionText([&] { engine.ComputeStr(QStringLiteral("A"), values, vars); }),
                  QStringLiteral("FormulaException:Unknown identifier 'A'"));
        EXPECT_EQ(ExceptionText([&] { engine.ComputeStr(QStringLiteral("BLOCK(DEFINE('x', 1), $X)")); }),
                  QStringLiteral("FormulaException:Переменная 'X' не объявлена"));
    }
    {
        TFormulaEngine engine;
        engine.SetCaseSensitiveString(false);
        // The three parts are 1, 3 and 0. The last one shows that case is folded upwards: '['
        // comes after 'A' but before 'a', so folding downwards would give 1. The settings made
        // below add to this one, as they go to the same engine.
        EXPECT_EQ(Outcome(engine, QStringLiteral("('abc' = 'ABC') @ POS('C', 'abc') @ ('[' < 'a')")), QStringLiteral("'130'"));
        engine.SetUnQuotedString(true);
        EXPECT_EQ(Outcome(engine, QStringLiteral("abc @ 1")), QStringLiteral("'abc1'"));
        engine.SetNoLeadingZero(true);
        EXPECT_EQ(Outcome(engine, QStringLiteral(".5 + 1")), QStringLiteral("1.5"));
        engine.SetZeroEmptyString(true);
        // An empty string now counts as the number 0, so the sum is 1 and ISNUMBER gives 1, joined
        // to '11'. With the setting off, ISNUMBER('') is 0 and the result would be '10'.
        EXPECT_EQ(Outcome(engine, QStringLiteral("('' + 1) @ ISNUMBER('')")), QStringLiteral("'11'"));
        engine.SetAutoCreateVars(true);
        // SET creates x instead of raising and itself yields 2, so the sum is 2 + 2 = 4.
        EXPECT_EQ(Outcome(engine, QStringLiteral("SET('x', 2) + $x")), QStringLiteral("4"));
        engine.SetVarNameLiterals(QStringLiteral("xy"));
        // The unquoted-string setting from above is still on, so x1 is read as a string. With only
        // x and y allowed as letters, the name "a" is rejected at its first character.
        EXPECT_EQ(Outcome(engine, QStringLiteral("x1")), QStringLiteral("'x1'"));
        EXPECT_EQ(Outcome(engine, QStringLiteral("a")), QStringLiteral("FormulaException:Illegal character 'a'"));
    }
    {
        TFormulaEngine engine;
        engine.AddUserConstant(QStringLiteral("volts"), QStringLiteral("12 @ ' V'"));
        EXPECT_EQ(Outcome(engine, QStringLiteral("VOLTS @ '!'")), QStringLiteral("'12 V!'"));
        EXPECT_EQ(ExceptionText([&] { engine.AddUserConstant(QStringLiteral("Volts"), QString()); }),
                  QStringLiteral("FormulaException:Constant \"VOLTS\" already defined"));
        // The language's own keywords are found in the same check as user constants, so a constant
        // cannot redefine ENDIF.
        EXPECT_EQ(ExceptionText([&] { engine.AddUserConstant(QStringLiteral("endif"), QString()); }),
                  QStringLiteral("FormulaException:Constant \"ENDIF\" already defined"));
    }
}

// Pins the stored code unit by unit. The sign is not part of the number: 1 is pushed first and 251
// negates it. A string's length takes two units, the low one first, here 2 and 0.
TEST(FormulaEngine, CodeUnits) {
    TFormulaEngine engine;
    const std::u16string code = engine.Compile(QStringLiteral("-1 + 'ab'"));
    std::u16string expected(1, u'\xfe');
    const double one = 1;
    expected.append(reinterpret_cast<const char16_t*>(&one), 4);
    expected += u"\xfb\xf6\x02";
    // The zero unit is appended on its own because a literal passed as a pointer ends at its first
    // NUL. Splitting here also keeps "ab" away from a hex escape, which would take both letters as
    // further digits.
    expected += char16_t(0);
    expected += u"ab+\xe0";
    EXPECT_EQ(code, expected);
    EXPECT_EQ(engine.Compute(), QStringLiteral("-1ab"));
}

namespace {

// Stands in for the real dialogs: it notes its arguments for each call, joined by "|", and answers
// from fixed fields, so the test can check both what the engine passed and what it did with the
// reply.
class TFakeDialogs : public IFormulaDialogs {
public:
    bool Input(const QString& aCaption, const QString& aPrompt, QString& aValue) override {
        calls << aCaption + u'|' + aPrompt + u'|' + aValue;
        // The text is filled in even when the dialog is about to report a cancel. The test relies
        // on this: with confirm off, INPUT must return an empty string and not "typed".
        aValue = typed;
        return confirm;
    }
    int Message(const QString& aText, const QString& aCaption, int aFlags) override {
        calls << aText + u'|' + aCaption + u'|' + QString::number(aFlags);
        return 6;
    }
    QStringList calls;
    QString typed = QStringLiteral("typed");
    bool confirm = true;
};

// Registers the dialogs for one test and takes them away after it.
class TDialogsScope {
public:
    explicit TDialogsScope(std::shared_ptr<IFormulaDialogs> aDialogs) {
        Reg<IFormulaDialogs>(GlobalInterfaceContainer(), std::move(aDialogs));
    }
    ~TDialogsScope() { Unreg<IFormulaDialogs>(GlobalInterfaceContainer()); }
};

} // namespace

TEST(FormulaEngine, InputAndMessageOnlyOnTheMainThread) {
    // This has to come before the registration below, as it expects the container to hold no
    // dialogs. The scope's destructor restores that state for whatever runs next in the same
    // process.
    EXPECT_EQ(Outcome(QStringLiteral("MSG('x')")), QStringLiteral("EInterfaceNotFound:Interface \"IFormulaDialogs\" not found!"));

    auto dialogs = std::make_shared<TFakeDialogs>();
    // The scope gets a copy of the shared pointer, so the test can still change confirm and read
    // the recorded calls while the engine uses the same object.
    TDialogsScope scope(dialogs);
    EXPECT_EQ(Outcome(QStringLiteral("INPUT('C', 'P', 'v') @ '!'")), QStringLiteral("'typed!'"));
    EXPECT_EQ(Outcome(QStringLiteral("INPUT()")), QStringLiteral("'typed'"));
    dialogs->confirm = false;
    EXPECT_EQ(Outcome(QStringLiteral("INPUT(, , 5)")), QStringLiteral("''"));
    EXPECT_EQ(Outcome(QStringLiteral("MSG('hi')")), QStringLiteral("6"));
    EXPECT_EQ(Outcome(QStringLiteral("MSG('hi', 'T', 4 + 32)")), QStringLiteral("6"));
    // Arguments left out arrive as the default caption and prompt, and the flags as the computed
    // sum, 4 + 32 = 36.
    EXPECT_EQ(dialogs->calls, QStringList({QStringLiteral("C|P|v"), QStringLiteral("Input value|Value:|"),
                                           QStringLiteral("Input value|Value:|5"), QStringLiteral("hi|Message|0"),
                                           QStringLiteral("hi|T|36")}));

    QString input, message;
    // The worker only fills the two strings, which are read after join, so they need no lock. The
    // dialogs are still registered at this point, so the errors come from the thread check and not
    // from a failed lookup.
    std::thread worker([&] {
        input = Outcome(QStringLiteral("INPUT()"));
        message = Outcome(QStringLiteral("1 + MSG('x')"));
    });
    worker.join();
    EXPECT_EQ(input, QStringLiteral("FormulaException:INPUT can only be used on the main thread"));
    EXPECT_EQ(message, QStringLiteral("FormulaException:MSG can only be used on the main thread"));
    // The count still stands at the five calls made on the main thread, so the worker's two
    // attempts were refused before reaching a dialog.
    EXPECT_EQ(dialogs->calls.size(), 5);
}
