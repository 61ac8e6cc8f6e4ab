/*
 * Executes compiled formula code, a sequence of 16-bit units holding opcodes with their operands
 * inline, on a stack of number and string values. Run fetches one instruction at a time, handles
 * pushes, jumps and unary operators itself, and passes the rest to Binary, Compare or Call, which
 * replace their operands with one result. They share fStack, the index fTop of its top entry, and
 * the step budget fStepsLeft that Run sets at the start. Popping just lowers fTop, so a popped
 * entry stays readable until something is pushed over it. Malformed code, an exceeded budget or an
 * overlong string ends the run with a FormulaException.
 */
#include "formula/formulacalc.h"

#include "formula/formulacode.h"
#include "formula/formulamath.h"
#include "formula/mask.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"

#include <cstring>

namespace dunel {

using namespace formulacode;

namespace {

// Dropping the old text keeps a reused stack slot from holding on to a long string it no longer
// needs.
void SetNumber(TCalcItem& aItem, double aValue) {
    aItem.typ = fdtnumber;
    aItem.data = aValue;
    if (!aItem.str.isNull()) aItem.str = QString();
}

} // namespace

void TFormulaCalc::RaiseStringLimit() { throw FormulaException(QStringLiteral("Formula string length limit exceeded")); }
void TFormulaCalc::RaiseStepLimit() { throw FormulaException(QStringLiteral("Formula step limit exceeded")); }

// The charge comes before the conversion, so a long string uses up budget even when it turns out
// not to be a number. AsNumber charges alike but has no flag to report a failed conversion.
bool TFormulaCalc::TryNumber(const TCalcItem& aValue, double& aNumber) {
    if (aValue.typ != fdtnumber) Work(aValue.str.size());
    return fContext.TryValueNumber(aValue, aNumber);
}

double TFormulaCalc::AsNumber(const TCalcItem& aValue) {
    if (aValue.typ != fdtnumber) Work(aValue.str.size());
    return fContext.ValueNumber(aValue);
}

// Uses the fixed settings rather than Locale(), so the text of a number does not vary with the
// run's settings. Nothing is charged here; Binary and Compare count the work for the texts they
// take.
QString TFormulaCalc::AsText(const TCalcItem& aValue) {
    return aValue.typ == fdtnumber ? FloatToStr(aValue.data, FixedFormatSettings()) : aValue.str;
}

TCalcItem TFormulaCalc::MakeString(QString aText) {
    CheckLength(aText.size());
    Work(aText.size());
    return TCalcItem::String(std::move(aText));
}

TCalcItem TFormulaCalc::Run(const std::u16string& aCode, int aMaxDepth) {
    // Grows the caller's vector but never shrinks it, so a later run can reuse the slots. Pushes
    // do not compare fTop with the size, so aMaxDepth must cover the deepest stack the code
    // reaches.
    if (fStack.size() <= static_cast<size_t>(aMaxDepth)) fStack.resize(static_cast<size_t>(aMaxDepth) + 1);
    fTop = -1;
    // Each instruction takes at least one unit, so adding the code size lets code without backward
    // jumps fetch all its instructions and still have kMaxFormulaSteps left for string work.
    fStepsLeft = kMaxFormulaSteps + static_cast<int64_t>(aCode.size());
    const char16_t* code = aCode.data();
    const size_t n = aCode.size();
    // Joins two units into a 32-bit value, low half first: 0x0005 followed by 0x0001 gives
    // 0x10005, or 65541. Jumps use it as an absolute position in the code, kString as a length.
    auto target = [code](size_t aAt) { return static_cast<size_t>(code[aAt]) | static_cast<size_t>(code[aAt + 1]) << 16; };
    size_t p = 0;
    while (p < n) {
        if (--fStepsLeft < 0) RaiseStepLimit();
        const char16_t u = code[p++];
        switch (u) {
        case kNumber: {
            double v;
            // The double fills four units and may start at any unit, so it is copied out instead
            // of being read through a double pointer, which could be misaligned.
            std::memcpy(&v, code + p, 8);
            p += 4;
            SetNumber(fStack[static_cast<size_t>(++fTop)], v);
            break;
        }
        case kString: {
            const size_t length = target(p);
            p += 2;
            // Length and budget are checked before the characters are copied, so a refused string
            // costs no allocation.
            CheckLength(static_cast<qsizetype>(length));
            Work(static_cast<qsizetype>(length));
            TCalcItem& item = fStack[static_cast<size_t>(++fTop)];
            item.typ = fdtstring;
            item.str = QString(reinterpret_cast<const QChar*>(code + p), static_cast<qsizetype>(length));
            p += length;
            break;
        }
        case kVariable:
            fStack[static_cast<size_t>(++fTop)] = fContext.VarAt(code[p++]);
            break;
        case kCall: {
            const int row = code[p];
            const int count = code[p + 1];
            p += 2;
            Call(row, count);
            break;
        }
        case kJumpIfZero: {
            // NaN counts as not 0.
            const double v = AsNumber(fStack[static_cast<size_t>(fTop--)]);
            // p stands on the two-unit target here; when the jump is not taken, those units must
            // be skipped or they would run as instructions.
            p = v == 0 ? target(p) : p + 2;
            break;
        }
        case kJump:
            p = target(p);
            break;
        case kDrop:
            --fTop;
            break;
        case kEnd:
            p = n;
            break;
        case kNeg: {
            TCalcItem& top = fStack[static_cast<size_t>(fTop)];
            SetNumber(top, -AsNumber(top));
            break;
        }
        case '!': {
            TCalcItem& top = fStack[static_cast<size_t>(fTop)];
            SetNumber(top, AsNumber(top) == 0);
            break;
        }
        case kBNot: {
            TCalcItem& top = fStack[static_cast<size_t>(fTop)];
            // Works on the truncated integer, so 5 becomes -6.
            SetNumber(top, static_cast<double>(~fmath::TruncToInt64(AsNumber(top))));
            break;
        }
        case '<': case '=': case '>': case kLE: case kGE: case kNE:
            Compare(u);
            break;
        default:
            Binary(u);
            break;
        }
    }
    // Code that ends with nothing on the stack, empty code included, has no value to return.
    if (fTop < 0) throw FormulaException(QStringLiteral("Wrong bytecode!"));
    return fStack[static_cast<size_t>(fTop)];
}

// The left operand lies one below the top and its slot receives the result. References a and b
// stay valid throughout because nothing here resizes the stack.
void TFormulaCalc::Binary(char16_t aOperator) {
    if (fTop < 1) throw FormulaException(QStringLiteral("Wrong bytecode!"));
    TCalcItem& a = fStack[static_cast<size_t>(fTop - 1)];
    const TCalcItem& b = fStack[static_cast<size_t>(fTop)];
    double r;
    switch (aOperator) {
    case '+': {
        double x, y;
        // Adds only when both sides convert; otherwise it falls through and joins the texts, so 2
        // + "x" gives "2x".
        if (TryNumber(a, x) && TryNumber(b, y)) {
            r = fmath::Add(x, y);
            break;
        }
        [[fallthrough]];
    }
    case '@': {
        QString right = AsText(b);
        QString left = AsText(a);
        // Checked before joining, so an oversized string is never built.
        CheckLength(left.size() + right.size());
        --fTop;
        a = MakeString(left + right);
        return;
    }
    // Reading the left side in its own statement fixes the order, since C++ does not order the
    // evaluation of function arguments. If neither side converts, the error is raised for the left
    // one.
    case '-': r = AsNumber(a); r = fmath::Sub(r, AsNumber(b)); break;
    case '*': r = AsNumber(a); r = fmath::Mul(r, AsNumber(b)); break;
    case '/': r = AsNumber(a); r = fmath::Div(r, AsNumber(b)); break;
    case '\\': r = AsNumber(a); r = fmath::IntQuotient(r, AsNumber(b)); break;
    case '%': r = AsNumber(a); r = fmath::IntRemainder(r, AsNumber(b)); break;
    case '^': r = AsNumber(a); r = fmath::Power(r, AsNumber(b)); break;
    // Both sides have run; "&" and "|" only skip reading the right one.
    case '&': r = AsNumber(a) != 0 ? AsNumber(b) != 0 : 0; break;
    case '|': r = AsNumber(a) == 0 ? AsNumber(b) != 0 : 1; break;
    case kXor: {
        // Compares whether each side is zero, not the values: 3 and 5 give 0, 3 and 0 give 1.
        const bool left = AsNumber(a) == 0;
        r = left != (AsNumber(b) == 0);
        break;
    }
    case kBAnd:
    case kBOr:
    case kBXor:
    case kShl:
    case kShr: {
        // The left side is read and truncated before the right one.
        const int64_t x = fmath::TruncToInt64(AsNumber(a));
        const int64_t y = fmath::TruncToInt64(AsNumber(b));
        // Shifts take the count modulo 64; the right shift fills with zeros.
        const auto bits = static_cast<uint64_t>(x);
        // A C++ shift by 64 or more is undefined, so the mask is required; a count of 64 becomes 0
        // and -1 becomes 63.
        const auto count = static_cast<unsigned>(y & 63);
        switch (aOperator) {
        case kBAnd: r = static_cast<double>(x & y); break;
        case kBOr: r = static_cast<double>(x | y); break;
        case kBXor: r = static_cast<double>(x ^ y); break;
        case kShl: r = static_cast<double>(static_cast<int64_t>(bits << count)); break;
        // Shifting the unsigned copy brings in zeros: -1 shifted right by 60 gives 15, where a
        // signed shift would give -1.
        default: r = static_cast<double>(static_cast<int64_t>(bits >> count)); break;
        }
        break;
    }
    case kLike: {
        const QString text = AsText(a);
        const QString mask = AsText(b);
        // Matching costs up to the product of the lengths.
        Work((text.size() + 1) * (mask.size() + 1));
        r = MatchesMask(text, mask);
        break;
    }
    default:
        throw FormulaException(QStringLiteral("Wrong bytecode!"));
    }
    --fTop;
    SetNumber(a, r);
}

// Compares as numbers if both sides convert, otherwise both as text, so 10 < "x" compares "10"
// with "x". With a NaN on either side, only kNE yields 1.
void TFormulaCalc::Compare(char16_t aOperator) {
    if (fTop < 1) throw FormulaException(QStringLiteral("Wrong bytecode!"));
    TCalcItem& a = fStack[static_cast<size_t>(fTop - 1)];
    const TCalcItem& b = fStack[static_cast<size_t>(fTop)];
    double x, y;
    bool r;
    if (TryNumber(a, x) && TryNumber(b, y)) {
        switch (aOperator) {
        case '<': r = x < y; break;
        case '=': r = x == y; break;
        case '>': r = x > y; break;
        case kLE: r = x <= y; break;
        case kGE: r = x >= y; break;
        default: r = x != y; break;
        }
    } else {
        // Code unit by code unit, with a to z folded when strings are not
        // case-sensitive.
        const QString left = AsText(a);
        const QString right = AsText(b);
        Work(left.size() + right.size());
        const int c = fContext.CaseSensitiveString() ? QString::compare(left, right, Qt::CaseSensitive)
                                                   : CompareText(left, right);
        switch (aOperator) {
        case '<': r = c < 0; break;
        case '=': r = c == 0; break;
        case '>': r = c > 0; break;
        case kLE: r = c <= 0; break;
        case kGE: r = c >= 0; break;
        default: r = c != 0; break;
        }
    }
    --fTop;
    SetNumber(a, r);
}

// Replaces the arguments with the result, which lands in the slot of the first one. With kVarCount
// the count lies above the arguments: for three arguments entries is 4 and fTop drops by 3. With a
// count of 0 on top, the count's own slot takes the result.
void TFormulaCalc::Call(int aRow, int aCount) {
    if (aRow >= static_cast<int>(fBuiltIns.size())) throw FormulaException(QStringLiteral("Wrong bytecode!"));
    int entries = aCount;
    if (aCount == kVarCount) {
        entries = static_cast<int>(fStack[static_cast<size_t>(fTop)].data) + 1;
    } else if (aCount == 0) {
        SetNumber(fStack[static_cast<size_t>(++fTop)], 0); // the placeholder the result replaces
        entries = 1;
    }
    if (entries > fTop + 1) throw FormulaException(QStringLiteral("Wrong bytecode!"));
    // Set before the call so that the built-in can read its own row through Function().
    fFunction = aRow;
    // A separate local lets the built-in write its result while its arguments are still on the
    // stack; fTop is lowered only afterwards, because Item() counts from it.
    TCalcItem result;
    fBuiltIns[static_cast<size_t>(aRow)](*this, result);
    fTop -= entries - 1;
    fStack[static_cast<size_t>(fTop)] = std::move(result);
}

} // namespace dunel
