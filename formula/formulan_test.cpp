/*
 * Runs formula texts through fresh engines and compares the values, or the class and message of
 * the exception raised. Eval takes the normalising path, where commas become decimal points;
 * EvalRaw goes through Test and Compute so that commas can separate arguments. Most tests are
 * tables fed to these helpers, while those on variables, options and user functions keep one
 * engine over several calls to check what it retains. Further tests pin down the exact code bytes
 * and the limits on nesting.
 */
#include "formula/formulan.h"

#include "formula/formulaerrors.h"
#include "testing/localenumbers.h"
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <QStringList>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace dunel;

namespace {

double Eval(const QString& aText) {
    TFormulaEngineN engine;
    return engine.ComputeStr(aText);
}

// Compiled as written, without turning commas into decimal points, so that
// argument lists can hold several arguments.
double EvalRaw(const QString& aText) {
    // Raises the same exception as ComputeStr when compiling fails, so both helpers report errors
    // alike.
    TFormulaEngineN engine;
    if (!engine.Test(aText)) throw FormulaException(FormulaErrorText(engine.Error()));
    return engine.Compute();
}

// Gives the exception as class name, colon and message, the form used in the tables below.
QString Fails(const QString& aText) {
    return ExceptionText([&] { Eval(aText); });
}

// Only ATANH at 1 and -1 is expected to return an infinity; elsewhere an infinity out of finite
// operands is an overflow.
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(FormulaEngineN, PrecedenceAssociativityAndNormalisation) {
    struct Case { const char* text; double value; };
    // The less obvious rows: "!0+1" is (!0)+1 = 2 as '!' binds tighter than '+'; "1<2=1" is
    // (1<2)=1 as comparisons share one level; "3&1|4" is (3&1)|4 = 5, and "1|2&3" is 1|(2&3) = 3.
    // "7.9%3" truncates 7.9 to 7 first, and "-7%3" takes the dividend's sign. In "TRUE.5" the
    // macro's "1" joins the ".5" that follows and makes 1.5.
    const Case cases[] = {
        {"1,5*2", 3}, {"MAX(1,2)", 1.2}, {"1 2", 12}, {"S I N ( 0 )", 0},
        {"2^3^2", 64}, {"-2^2", -4}, {"2^-1", 0.5}, {"2*-3", -6}, {"-3*2", -6}, {"--2", 2}, {"+-2", -2},
        {"!0+1", 2}, {"!1*5", 0}, {"!(0*5)", 1},
        {"2+3*4", 14}, {"(2+3)*4", 20}, {"10-4-3", 3}, {"8/4/2", 1}, {"2*3^2", 18}, {"2^-1*3", 1.5},
        {"1<2=1", 1}, {"1+2<4", 1}, {"2<>3", 1}, {"2<=2", 1}, {"3>=4", 0}, {"3>2", 1}, {"2=2", 1}, {"2<1", 0},
        {"5/0", 0}, {"-7%3", -1}, {"7.9%3", 1}, {"7%-3", 1},
        {"2.5&3", 2}, {"3.5|0", 4}, {"3&1|4", 5}, {"1|2&3", 3}, {"-1&255", 255},
        {"sin(0)", 0}, {"SIN(0)", 0}, {"LN(1)", 0}, {"PI", 3.141592653589793}, {"TRUE+TRUE", 2}, {"FALSE", 0},
        {"TRUE.5", 1.5}, // a macro's text is read as if written in its place
        {"{note}1+1", 2}, {"1{a}+{b}1", 2}, {"\t1\r\n+\n1", 2}, {"1e3", 1000}, {"2.5E-1", 0.25}, {"1.e1", 10},
        {"((((1))))", 1}, {"-(2+3)^2", -25},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Allows a difference of a few last bits, since some expected values are themselves
        // rounded.
        EXPECT_DOUBLE_EQ(Eval(text), c.value) << c.text;
    }
    // A NUL ends the text.
    EXPECT_EQ(Eval(QStringLiteral("1") + QChar(0) + QStringLiteral("+x")), 1);
}

TEST(FormulaEngineN, NumbersAreTheNearestDoubles) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(28);
    for (int n = 0; n < 3000; ++n) {
        std::string whole;
        std::string fraction;
        const int length = 1 + static_cast<int>(random() % 18);
        // At least 1, so there is a digit before the point, without which the engine calls the
        // text illegal. When it equals length the fraction is empty and the text ends in a point,
        // as in "12.".
        const int point = 1 + static_cast<int>(random() % length);
        for (int i = 0; i < length; ++i) (i < point ? whole : fraction) += static_cast<char>('0' + random() % 10);
        std::string digits = whole + '.' + fraction;
        if (n % 3 == 0) {
            digits += 'e';
            // Exponents run from -20 to 19, so both signs occur, and the range is far from
            // overflow.
            digits += std::to_string(static_cast<int>(random() % 40) - 20);
        }
        // Compared exactly, with no tolerance: a reader that is off by one last bit fails here.
        EXPECT_EQ(Eval(QString::fromStdString(digits)), CLocaleDouble(digits)) << digits;
    }
}

TEST(FormulaEngineN, BuiltInFunctions) {
    struct Case { const char* text; double value; };
    // INT cuts toward zero, so -2.7 gives -2, and FRAC keeps the sign and gives -0.7. The row
    // "2^1023-2^1023" checks that the largest power of two in a double is still reached without an
    // overflow. The functions with a variable count get one argument here, because normalising
    // would merge several into one number.
    const Case cases[] = {
        {"COS(0)", 1}, {"TAN(0)", 0}, {"LOG(EXP(2))", 2}, {"LG(1000)", 3}, {"SQRT(16)", 4},
        {"INT(-2.7)", -2}, {"INT(2.7)", 2}, {"FRAC(-2.7)", -0.7}, {"ABS(-3)", 3}, {"ATAN(1)", M_PI / 4},
        {"ASIN(1)", M_PI / 2}, {"ACOS(1)", 0}, {"ASINH(0)", 0}, {"ACOSH(1)", 0}, {"ATANH(0.5)", std::atanh(0.5)},
        {"ATANH(1)", kInf}, {"ATANH(-1)", -kInf}, {"COSH(0)", 1}, {"COSH(1)", std::cosh(1)}, {"SINH(0)", 0},
        {"SINH(1)", std::sinh(1)}, {"TANH(0.5)", std::tanh(0.5)}, {"TANH(30)", 1}, {"TANH(-30)", -1},
        {"SIGN(-5)", -1}, {"SIGN(0)", 0}, {"SIGN(0.1)", 1},
        {"MAX(7)", 7}, {"MIN(7)", 7}, {"SUM(7)", 7}, {"AVG(7)", 7}, {"COUNT(7)", 1}, {"SUMOFSQUARES(3)", 9},
        {"VARIANCEP(7)", 0}, {"STDDEVP(7)", 0},
        // A long product with few factors is the plain repeated product.
        {"2^10", 1024}, {"(-2)^3", -8}, {"2^-2", 0.25}, {"0^0", 1}, {"4^0.5", 2}, {"2^1023-2^1023", 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Eval(QString::fromUtf8(c.text)), c.value) << c.text;

    // The value is random, so only its range can be checked; 1 itself is excluded.
    const double r = Eval(QStringLiteral("RND()"));
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 1);
}

TEST(FormulaEngineN, SeveralArgumentsWithoutNormalisation) {
    struct Case { const char* text; double value; };
    // For 2, 4, 4 the mean is 10/3 and the squared deviations add up to 16/9 + 4/9 + 4/9 = 8/3;
    // halved that is the variance 4/3, divided by three 8/9. IFF takes its second argument for any
    // value but 0, even the infinity left by ATANH(1)-1. The nested SUM checks that an inner call
    // leaves the outer one's function and count alone.
    const Case cases[] = {
        {"SUM(2,4,4)", 10}, {"AVG(2,4,4)", 10.0 / 3}, {"VARIANCE(2,4,4)", 4.0 / 3}, {"VARIANCEP(2,4,4)", 8.0 / 9},
        {"STDDEV(2,4,4)", std::sqrt(4.0 / 3)}, {"STDDEVP(2,4,4)", std::sqrt(8.0 / 9)},
        {"IFF(0,2,4)", 4}, {"IFF(1,2,4)", 2}, {"IFF(ATANH(1)-1,2,4)", 2},
        {"MAX(1,3,2)", 3}, {"MIN(3,1,2)", 1}, {"COUNT(1,2,3,4)", 4}, {"SUMOFSQUARES(1,2,3)", 14},
        {"SUM(1,SUM(2,3),-1)+1", 6},
        // Equal values deviate by nothing, where n·Σx² − (Σx)² comes out below 0.
        {"STDDEV(0.7,0.7,0.7,0.7,0.7)", 0}, {"VARIANCE(3.3,3.3,3.3,3.3,3.3,3.3,3.3)", 0},
        {"STDDEVP(0.3,0.3,0.3,0.3,0.3,0.3,0.3)", 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(EvalRaw(QString::fromUtf8(c.text)), c.value) << c.text;

    TFormulaEngineN engine;
    // Without normalisation the comma ends the outermost expression, which has to end with the
    // text.
    EXPECT_FALSE(engine.Test(QStringLiteral("1,5")));
    EXPECT_EQ(engine.Error(), ER_SYNTAX);
    // IFF stops reading after its third argument and then finds a comma where the bracket should
    // close.
    EXPECT_FALSE(engine.Test(QStringLiteral("IFF(1,2,3,4)")));
    EXPECT_EQ(engine.Error(), ER_RIGHT);
    EXPECT_TRUE(engine.Compiled().empty());
    // The failed Test left no code, so Compute raises the error of that compile instead of running
    // anything.
    EXPECT_EQ(ExceptionText([&] { engine.Compute(); }), QStringLiteral("FormulaException:\")\" expected"));
}

TEST(FormulaEngineN, ErrorTexts) {
    struct Case { const char* text; const char* error; };
    // These texts are normalised first, which explains some of the messages: "IFF(1,2,3)" becomes
    // "IFF(1.2.3)", where the second point is illegal, and "SIN 1" becomes the unknown name SIN1.
    // "5%0.5" divides by zero because the divisor is truncated to 0. "(-8)^(1/3)" is invalid
    // because an exponent that is not integral goes through the logarithm of the base.
    const Case cases[] = {
        {"IFF(1,2,3)", "FormulaException:Illegal character"},
        {"{a}{b}1", "FormulaException:Illegal character"},
        {".5", "FormulaException:Illegal character"},
        {"1;2", "FormulaException:Illegal character"},
        {"'1'", "FormulaException:Illegal character"},
        {"1+Ж", "FormulaException:Illegal character"},
        {"(1?", "FormulaException:Illegal character"},
        {"x+1", "FormulaException:Unknown identifier"},
        {"SIN 1", "FormulaException:Unknown identifier"},
        {"(1+2", "FormulaException:\")\" expected"},
        {"RND(1)", "FormulaException:\")\" expected"},
        {"SIN+1", "FormulaException:\"(\" expected"},
        {"RND", "FormulaException:\"(\" expected"},
        {"1+", "FormulaException:Syntax error"},
        {"12)", "FormulaException:Syntax error"},
        {"MAX()", "FormulaException:Syntax error"},
        {"", "FormulaException:Syntax error"},
        {"{only a note}", "FormulaException:Syntax error"},
        {"()", "FormulaException:Syntax error"},
        {"++1", "FormulaException:Syntax error"},
        {"IFF(1)", "FormulaException:Not enough parameters"},
        // Values that are not finite are written in forms the engine refuses.
        {"INF", "FormulaException:Unknown identifier"},
        {"-INF", "FormulaException:Unknown identifier"},
        {"NAN", "FormulaException:Unknown identifier"},
        {"1e", "EConvertError:Значение '1e' не является числом!"},
        {"2e+", "EConvertError:Значение '2e+' не является числом!"},
        {"1e999", "EConvertError:Значение '1e999' не является числом!"},
        {"5%0", "EDivByZero:Целочисленное деление на ноль"},
        {"5%0.5", "EDivByZero:Целочисленное деление на ноль"},
        {"VARIANCE(7)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"STDDEV(7)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"SQRT(-1)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"LOG(-1)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"LOG(0)", "EZeroDivide:Деление на ноль"},
        {"LG(0)", "EZeroDivide:Деление на ноль"},
        {"ASIN(2)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"ACOSH(-1)", "EZeroDivide:Деление на ноль"},
        {"ACOSH(0.5)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"ATANH(2)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"INT(1e19)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"1e19&1", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"1e19%2", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"ATANH(1)-ATANH(1)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"SIN(ATANH(1))", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"EXP(1000)", "EOverflow:Переполнение при вычислении с плавающей точкой"},
        {"COSH(1000)", "EOverflow:Переполнение при вычислении с плавающей точкой"},
        {"1e300*1e300", "EOverflow:Переполнение при вычислении с плавающей точкой"},
        {"1e300/1e-300", "EOverflow:Переполнение при вычислении с плавающей точкой"},
        {"10^400", "EOverflow:Переполнение при вычислении с плавающей точкой"},
        {"10^400.5", "EOverflow:Переполнение при вычислении с плавающей точкой"},
        {"0.5^-2000", "EOverflow:Переполнение при вычислении с плавающей точкой"},
        {"(-8)^(1/3)", "EInvalidOp:Недопустимая операция с плавающей точкой"},
        {"0^-1", "EZeroDivide:Деление на ноль"},
        {"0^0.5", "EZeroDivide:Деление на ноль"},
    };
    // The whole text is compared, so a change of exception class fails just as a change of wording
    // does.
    for (const Case& c : cases) EXPECT_EQ(Fails(QString::fromUtf8(c.text)), QString::fromUtf8(c.error)) << c.text;
}

TEST(FormulaEngineN, NestingIsBoundedAndChainsAreFlat) {
    const int limit = TFormulaEngineN::kMaxNesting;
    auto nested = [](const QString& aOpen, int aLevels) {
        return aOpen.repeated(aLevels) + QStringLiteral("1") + QStringLiteral(")").repeated(aLevels);
    };
    // The limit itself still has to work; one level more is refused below.
    EXPECT_EQ(Eval(nested(QStringLiteral("("), limit)), 1);
    // An argument list counts as a level just as a bracket does, since both go through Step with
    // aNesting + 1.
    EXPECT_EQ(Eval(nested(QStringLiteral("ABS("), limit)), 1);
    EXPECT_EQ(Fails(nested(QStringLiteral("("), limit + 1)), QStringLiteral("FormulaException:Nesting too deep"));
    // Far deeper than the limit, so this shows that the compiler stops early instead of recursing
    // through the text.
    EXPECT_EQ(Fails(nested(QStringLiteral("-SIN("), 100000)), QStringLiteral("FormulaException:Nesting too deep"));
    // The depth is reported, not the missing brackets, because compiling stops long before the end
    // of the text.
    EXPECT_EQ(Fails(QStringLiteral("(").repeated(1000000)), QStringLiteral("FormulaException:Nesting too deep"));

    // Each '+' first writes out the one before it, so the value stack stays two deep however long
    // the chain is.
    EXPECT_EQ(Eval(QStringLiteral("1") + QStringLiteral("+1").repeated(99999)), 100000);
    EXPECT_EQ(Eval(QStringLiteral("2") + QStringLiteral("^1").repeated(99999)), 2);
    // The signs wait on the operator stack without recursion. Their number is even, so they cancel
    // out.
    EXPECT_EQ(Eval(QStringLiteral("-").repeated(100000) + QStringLiteral("1")), 1);
    // The 100000 arguments and their count are on the value stack together, which forces Compute
    // off its inline array of 32 doubles.
    EXPECT_EQ(EvalRaw(QStringLiteral("COUNT(") + QStringLiteral("1,").repeated(99999) + QStringLiteral("1)")), 100000);
}

TEST(FormulaEngineN, IntegralPowers) {
    // Where the repeated product is short it is exactly that product.
    struct Case { double base; int exponent; };
    // Up to 4000 factors, signs of both base and exponent, and bases just above and below 1, all
    // where the plain product is expected bit for bit.
    const Case cases[] = {{1.1, 100}, {1.1, -7}, {-3.7, 13}, {0.9, 4000}, {1.0001, 3000}};
    for (const Case& c : cases) {
        double product = 1;
        for (int i = 0; i < std::abs(c.exponent); ++i) product *= c.base;
        // The reciprocal is taken once at the end. Multiplying reciprocals would round differently
        // and break the exact comparison.
        if (c.exponent < 0) product = 1 / product;
        TFormulaEngineN engine;
        // Passed as variables, so the base reaches Power as this very double and a negative base
        // is not read as a negation of the whole power.
        const double values[] = {c.base, static_cast<double>(c.exponent)};
        EXPECT_EQ(engine.ComputeStr(QStringLiteral("X^N"), values, {QStringLiteral("X"), QStringLiteral("N")}), product)
            << c.base << "^" << c.exponent;
    }
    // Exponents of billions answer at once.
    EXPECT_NEAR(Eval(QStringLiteral("1.0000001^2000000000")) / std::pow(1.0000001, 2e9), 1, 1e-9);
    // The exponent is odd, so the sign has to survive the shortcut for long products.
    EXPECT_EQ(Eval(QStringLiteral("(-1)^2147483647")), -1);
    // A product that dies away is a plain 0 and not a fault, unlike one that overflows.
    EXPECT_EQ(Eval(QStringLiteral("0.5^2147483647")), 0);
    // The lowest 32-bit exponent, whose positive counterpart does not fit into 32 bits.
    EXPECT_EQ(Eval(QStringLiteral("1^-2147483648")), 1);
    EXPECT_EQ(Fails(QStringLiteral("2^2147483647")), QStringLiteral("EOverflow:Переполнение при вычислении с плавающей точкой"));
    // The power with the positive exponent dies away to 0, yet its reciprocal has to count as an
    // overflow, not as a division by zero.
    EXPECT_EQ(Fails(QStringLiteral("0.999^-2147483648")), QStringLiteral("EOverflow:Переполнение при вычислении с плавающей точкой"));
}

TEST(FormulaEngineN, SoundFormsOfCancellingFormulas) {
    // The textbook ln(x + sqrt(x*x + 1)) breaks down here: 1e16 + 1 rounds to 1e16, the root is
    // 1e8, and the sum is exactly 0.
    EXPECT_DOUBLE_EQ(Eval(QStringLiteral("ASINH(-1e8)")), std::asinh(-1e8));
    // Squaring 1e300 would overflow although the result is only about 691.
    EXPECT_DOUBLE_EQ(Eval(QStringLiteral("ASINH(-1e300)")), std::asinh(-1e300));
    EXPECT_DOUBLE_EQ(Eval(QStringLiteral("ACOSH(1e300)")), std::acosh(1e300));
    // Subtracting two exponentials close to 1 would lose most digits. The next term of the series,
    // x*x*x/6, is near 1.7e-28 and does not show in a double.
    EXPECT_DOUBLE_EQ(Eval(QStringLiteral("SINH(1e-9)")), 1e-9);
}

TEST(FormulaEngineN, VariablesOptionsAndCode) {
    // The case differs from that used in the formulas on purpose: by default both sides are
    // upper-cased before they are compared.
    const QStringList vars = {QStringLiteral("x"), QStringLiteral("Y_2")};
    const double values[] = {3, 4};
    {
        TFormulaEngineN engine;
        EXPECT_EQ(engine.ComputeStr(QStringLiteral("X*2+y_2"), values, vars), 10);
        // Runs the code kept from the call above with new values, 5*2+1, without compiling again.
        EXPECT_EQ(engine.Compute(std::vector<double>{5, 1}), 11);
        // The code was compiled for two variables, so one value is refused before anything runs.
        EXPECT_EQ(ExceptionText([&] { engine.Compute(std::vector<double>{5}); }),
                  QStringLiteral("FormulaException:Not enough parameters"));
        // From here on "x" alone fails, because Y_2 is given and not used.
        engine.SetTestUsed(true);
        EXPECT_EQ(ExceptionText([&] { engine.ComputeStr(QStringLiteral("x"), values, vars); }),
                  QStringLiteral("FormulaException:Variable not used"));
    }
    {
        TFormulaEngineN engine;
        engine.SetCaseSensitive(true);
        // Function names ignore case even in this mode, while the variable must match as written.
        EXPECT_EQ(engine.ComputeStr(QStringLiteral("x+sin(0)"), values, vars), 3);
        EXPECT_EQ(ExceptionText([&] { engine.ComputeStr(QStringLiteral("X"), values, vars); }),
                  QStringLiteral("FormulaException:Unknown identifier"));
        // The built-in macros are stored in upper case and compared exactly, so "pi" is not found.
        EXPECT_EQ(ExceptionText([&] { engine.ComputeStr(QStringLiteral("pi")); }),
                  QStringLiteral("FormulaException:Unknown identifier"));
    }
    {
        TFormulaEngineN engine;
        const std::string code = engine.Compile(QStringLiteral("-1+MAX(x)"), vars);
        std::string expected;
        const double one = 1;
        // The expected bytes in order: the number 1, negation, variable 0, the argument count 1 as
        // a number, the call of MAX with a variable count, and '+'. The negation comes before
        // MAX's argument because the incoming '+' pushes it out.
        expected += '\xfe';
        expected.append(reinterpret_cast<const char*>(&one), 8);
        expected += '\xfb';
        expected += "\xfd";
        // Appended as a char; a string literal "\0" would add nothing.
        expected += '\0';
        expected += '\xfe';
        expected.append(reinterpret_cast<const char*>(&one), 8);
        // The code of MAX, its place in the function table plus one, so reordering that table
        // changes the code and fails this test.
        expected += '\x16';
        expected += '\xff';
        expected += '+';
        EXPECT_EQ(code, expected);
        EXPECT_EQ(engine.Compiled(), expected);
        EXPECT_EQ(engine.Compile(QStringLiteral("1+?")), std::string());
        EXPECT_EQ(engine.Error(), ER_ILLEGAL);
        // The position counts from 1 and points at the illegal character itself.
        EXPECT_EQ(engine.ErrPos(), 3);
    }
}

TEST(FormulaEngineN, UserFunctionsAndConstants) {
    TFormulaEngineN engine;
    engine.AddUserFunction(QStringLiteral("twice"), 1, [](const double* s, int top) { return 2 * s[top]; });
    // The count lies on top, so the first argument is that many slots below it: FIRST(9,8,7)
    // leaves 9, 8, 7, 3 with top = 3, and s[0] is 9.
    engine.AddUserFunction(QStringLiteral("first"), -1, [](const double* s, int top) { return s[top - static_cast<int>(s[top])]; });
    engine.AddUserFunction(QStringLiteral("seven"), 0, [](const double*, int) { return 7.0; });
    engine.AddUserConstant(QStringLiteral("half"), QStringLiteral("0.5"));
    // Accepted although it refers to itself, because the text is not read until the name is used.
    engine.AddUserConstant(QStringLiteral("loop"), QStringLiteral("(1+LOOP)"));
    EXPECT_EQ(engine.ComputeStr(QStringLiteral("TWICE(HALF)+Seven()")), 8);
    // Test rather than ComputeStr, which would turn "9,8,7" into "9.8.7".
    EXPECT_TRUE(engine.Test(QStringLiteral("FIRST(9,8,7)")));
    EXPECT_EQ(engine.Compute(), 9);
    // Each expansion brings the name in again, so only the limits on nesting and macro text end
    // it, both with this error.
    EXPECT_EQ(ExceptionText([&] { engine.ComputeStr(QStringLiteral("LOOP")); }),
              QStringLiteral("FormulaException:Nesting too deep"));

    // The empty function does no harm here, as the name is refused before anything is stored.
    EXPECT_EQ(ExceptionText([&] { engine.AddUserFunction(QStringLiteral("Sin"), 1, nullptr); }),
              QStringLiteral("FormulaException:Function already defined"));
    EXPECT_EQ(ExceptionText([&] { engine.AddUserFunction(QStringLiteral("TWICE"), 1, nullptr); }),
              QStringLiteral("FormulaException:Function already defined"));
    EXPECT_EQ(ExceptionText([&] { engine.AddUserConstant(QStringLiteral("Pi"), QStringLiteral("3")); }),
              QStringLiteral("FormulaException:Constant already defined"));
    EXPECT_EQ(ExceptionText([&] { engine.AddUserConstant(QStringLiteral("HALF"), QStringLiteral("3")); }),
              QStringLiteral("FormulaException:Constant already defined"));

    TFormulaEngineN full;
    // The names F0 to F254 fill each index the code byte allows. The functions are empty because
    // none of them is called.
    for (int i = 0; i < 255; ++i) full.AddUserFunction(QStringLiteral("F%1").arg(i), 0, nullptr);
    EXPECT_EQ(ExceptionText([&] { full.AddUserFunction(QStringLiteral("G"), 0, nullptr); }),
              QStringLiteral("FormulaException:Too many user functions defined"));
}
