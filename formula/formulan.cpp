/*
 * Translates an expression to postfix code in a single left-to-right pass and evaluates that code
 * in a separate loop. Step reads operands and writes them at once, while operators wait on a stack
 * until one that binds no tighter arrives; parentheses and arguments re-enter Step. The compiler
 * object lives for one compile and writes straight into the engine's fCompiled, then leaves the
 * error, the variable count and the deepest stack level beside it. Compute relies on these, so a
 * compile has to come first, and a failed one leaves the code empty so that Compute refuses to
 * run.
 */
#include "formula/formulan.h"

#include "formula/formulalex.h"
#include "formula/formulamath.h"
#include "formula/formulanf.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"

#include <algorithm>
#include <cstring>

namespace dunel {

namespace {

// Tokens besides the characters that stand for themselves; <=, >= and <>
// carry their code bytes.
constexpr int kFail = -1;
constexpr int TK_LE = 249;
constexpr int TK_GE = 250;
constexpr int TK_NE = 252;
// Values from 256 up lie outside a byte, so these tokens cannot be confused with a character or an
// operator code. They steer the compiler and are not written to the code.
constexpr int TK_END = 256;
constexpr int TK_ERROR = 257;
constexpr int TK_NUMBER = 258;
constexpr int TK_FUNC = 259;
constexpr int TK_USERFUNC = 260;
constexpr int TK_VAR = 261;

// Built-ins take the codes from 1 up and '!' is 33, so the function table can grow only to 32
// entries before its codes run into the operators.
constexpr uint8_t kUserCall = 248;
constexpr uint8_t kNeg = 251;
constexpr uint8_t kVariable = 253;
constexpr uint8_t kNumber = 254;
// Stands in the argument count byte of a call, not in the place of an operation, so it does not
// clash with the codes above.
constexpr uint8_t kVarCount = 255;
// A user function's index is one byte of the code; 255 functions give the indexes 0 to 254.
constexpr int kMaxUserFunctions = 255;

struct TMacro {
    const char* name;
    const char* value;
};
// The values are source text, read again by the tokenizer: LN turns into the identifier LOG, which
// is then looked up as a function. Names are in upper case because Identifier compares them
// exactly.
constexpr TMacro kMacros[] = {
    {"PI", "3.1415926535897932385"},
    {"FALSE", "0"},
    {"TRUE", "1"},
    {"LN", "LOG"},
};

// Lower binds tighter; an operator is taken off the stack while its level
// is lower than or equal to the incoming one's.
int Level(int aCode) {
    // Equal levels leave the stack first, so operators group to the left: 2^3^2 is (2^3)^2 = 64.
    // Negation is looser than '^', so -2^2 is -(2^2) = -4. '(' at 8 is above every binary
    // operator, and ',' and the 0 of an empty stack fall to 100, so popping stops at each of them.
    switch (aCode) {
    case '^': return 2;
    case kNeg: case '!': return 3;
    case '*': case '/': case '%': case '&': return 4;
    case '+': case '-': case '|': return 5;
    case '<': case '=': case '>': case TK_LE: case TK_GE: case TK_NE: return 7;
    case '(': return 8;
    default: return 100;
    }
}

// Level 3 holds the prefix operators, which cannot follow an operand; brackets, commas and the
// tokens from 256 up lie above 7.
bool IsBinary(int aToken) { return Level(aToken) != 3 && Level(aToken) <= 7; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A character beyond ASCII becomes 0x7f, which is no identifier character, so a name containing
// one matches nothing in a text.
std::string UpperAscii(const QString& aText) {
    std::string out;
    out.reserve(static_cast<size_t>(aText.size()));
    for (QChar ch : aText) {
        const char16_t u = ch.unicode();
        out += u < 128 ? Upper(static_cast<char>(u)) : '\x7f';
    }
    return out;
}

// Only aIdent is folded; aUpperName must be in upper case already. This lets function names match
// in any case even when the engine is case-sensitive.
bool SameUpper(const std::string& aIdent, const char* aUpperName) {
    const size_t n = std::strlen(aUpperName);
    if (aIdent.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Upper(aIdent[i]) != aUpperName[i]) return false;
    return true;
}

// Returns the position in kFunctions, which is one less than the function's code byte, or -1.
int BuiltinIndex(const std::string& aUpperName) {
    for (int i = 0; i < formulanf::kFunctionCount; ++i)
        if (SameUpper(aUpperName, formulanf::kFunctions[i].name)) return i;
    return -1;
}

} // namespace

// One compile of one text: the tokenizer and the expression compiler.
class TCompilerN {
public:
    TCompilerN(TFormulaEngineN& aEngine, const QString& aText, bool aNormalise, const QStringList& aVars)
        : fEngine(aEngine), fCode(aEngine.fCompiled) {
        const qsizetype n = aText.size();
        char* buffer = fSmall;
        // One UTF-16 unit gives at most one char, so n + 1 bytes hold the text and its closing
        // zero. At n = 256 the small buffer would have no room for the zero.
        if (n >= static_cast<qsizetype>(sizeof(fSmall))) {
            fLarge.resize(static_cast<size_t>(n) + 1);
            buffer = fLarge.data();
        }
        // Only ASCII means anything here; other characters become an illegal one.
        size_t len = 0;
        for (QChar ch : aText) {
            char16_t u = ch.unicode();
            if (aNormalise) {
                if (u == u' ') continue;
                // Normalising leaves no argument separator: MAX(1,2) is read as MAX(1.2). Dropping
                // spaces joins digits, so "1 2" is 12.
                if (u == u',') u = u'.';
            }
            buffer[len++] = u < 128 ? static_cast<char>(u) : '\x7f';
        }
        buffer[len] = 0;
        fReader.Start(buffer, 4 * len + 1024);
        fVarNames.reserve(static_cast<size_t>(aVars.size()));
        // Names are folded the same way as Identifier folds what it reads, since the two are
        // compared exactly.
        for (const QString& v : aVars)
            fVarNames.push_back(aEngine.fCaseSensitive ? v.toLatin1().toStdString() : UpperAscii(v));
        fUsed.assign(fVarNames.size(), false);
        fCode.clear();
        // A starting size only: each further "+1" adds 10 bytes of code for 2 characters, and the
        // string grows as needed.
        fCode.reserve(3 * len + 16);
    }

    bool Run() {
        // The outermost expression must end at the end of the text. A stray ')' or ',' comes back
        // here as the token and is a syntax error, as in "12)".
        const int t = Step(0);
        bool ok = t == TK_END;
        if (ok) {
            while (!fOps.empty()) EmitOp(Pop());
            if (fEngine.fTestUsed && std::find(fUsed.begin(), fUsed.end(), false) != fUsed.end()) {
                Fail(ER_VARS);
                ok = false;
            }
            ok = ok && !fCode.empty();
        }
        // Step gives up without naming an error when an operand is missing, so "1+" and an empty
        // text get their syntax error here.
        if (!ok && fError == ER_Ok) fError = ER_SYNTAX;
        fEngine.fError = fError;
        fEngine.fErrPos = MainPos() + 1;
        // Compute sizes its value stack by this and does no bounds check while running.
        fEngine.fMaxDepth = fMaxDepth;
        fEngine.fVarCount = static_cast<int>(fVarNames.size());
        return ok;
    }

private:
    // ---- reading ------------------------------------------------------------

    char Cur() { return fReader.Cur(); }
    void Advance() { fReader.Advance(); }
    int MainPos() const { return static_cast<int>(fReader.MainPos()); }

    static bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

    // The first error is the one reported; a later one leaves it in place.
    int Error(TFormulaError aError) {
        if (fError == ER_Ok) fError = aError;
        return TK_ERROR;
    }

    int Next() {
        for (;;) {
            char c = Cur();
            while (IsBlank(c)) { Advance(); c = Cur(); }
            if (c == '{') {
                // A note left open runs to the end of the text. One note is skipped per token, so
                // a second '{' right after the first note reaches the switch below and is illegal.
                while (c != 0 && c != '}') { Advance(); c = Cur(); }
                while (IsBlank(c) || c == '}') { Advance(); c = Cur(); }
            }
            // The closing zero and a NUL inside the text look alike, so either ends the
            // expression.
            if (c == 0) return TK_END;
            if (IsIdentStart(c)) {
                const int t = Identifier();
                if (t != kFail) return t;
                continue; // a macro: read on in its text
            }
            if (IsDigit(c)) return Number();
            // Stepping past the character first lets the cases for '<' and '>' look at the one
            // that follows.
            Advance();
            switch (c) {
            case '!': case '%': case '&': case '(': case ')': case '*': case '+': case ',':
            case '-': case '/': case '=': case '^': case '|':
                return c;
            case '<':
                if (Cur() == '=') { Advance(); return TK_LE; }
                if (Cur() == '>') { Advance(); return TK_NE; }
                return '<';
            case '>':
                if (Cur() == '=') { Advance(); return TK_GE; }
                return '>';
            default:
                fReader.Back(); // the illegal character is where reading stopped
                return Error(ER_ILLEGAL);
            }
        }
    }

    // An identifier's token, or kFail after inserting a macro's text.
    int Identifier() {
        // The order of the searches decides which meaning wins: macros, user constants, built-ins,
        // user functions, then variables. A variable named SIN is therefore out of reach.
        fTmp.clear();
        const bool exact = fEngine.fCaseSensitive;
        for (char c = Cur(); IsIdentChar(c); c = Cur()) {
            // In case-sensitive mode the identifier keeps its case, so "pi" misses the macro PI
            // while "sin" is still found through SameUpper.
            fTmp += exact ? c : Upper(c);
            Advance();
        }
        for (const TMacro& m : kMacros)
            if (fTmp == m.name) return fReader.Insert(m.value) ? kFail : Error(ER_NESTING);
        for (const auto& m : fEngine.fConstants)
            if (fTmp == m.Name) return fReader.Insert(m.Value.c_str()) ? kFail : Error(ER_NESTING);
        fIndex = BuiltinIndex(fTmp);
        if (fIndex >= 0) return TK_FUNC;
        for (size_t i = 0; i < fEngine.fUserFunctions.size(); ++i) {
            if (SameUpper(fTmp, fEngine.fUserFunctions[i].Name.c_str())) {
                fIndex = static_cast<int>(i);
                return TK_USERFUNC;
            }
        }
        // With duplicate names the first one matches and the later one stays marked as unused.
        for (size_t i = 0; i < fVarNames.size(); ++i) {
            if (fTmp == fVarNames[i]) {
                fIndex = static_cast<int>(i);
                fUsed[i] = true;
                return TK_VAR;
            }
        }
        return Error(ER_UNKNOWN);
    }

    // The value goes to fNumber. A conversion error is an exception rather than a TK_ERROR: it
    // passes through Step and Run to DoCompile, which drops the half-written code and rethrows.
    int Number() {
        // A text that does not convert raises the conversion's own error
        // ("Значение '1e' не является числом!").
        if (!formulalex::ReadNumber(fReader, fTmp, fNumber))
            fNumber = StrToFloat(QString::fromLatin1(fTmp.data(), qsizetype(fTmp.size())));
        return TK_NUMBER;
    }

    // ---- code ---------------------------------------------------------------

    int Fail(TFormulaError aError) {
        Error(aError);
        return kFail;
    }

    // Follows at compile time how many values the code will have on the stack. Each emitted
    // instruction needs its matching Grow, or fMaxDepth comes out too small and Compute writes
    // past its stack.
    void Grow(int aDelta) {
        fDepth += aDelta;
        if (fDepth > fMaxDepth) fMaxDepth = fDepth;
    }

    void EmitNumber(double aValue) {
        char bytes[9];
        bytes[0] = static_cast<char>(kNumber);
        std::memcpy(bytes + 1, &aValue, 8);
        fCode.append(bytes, 9);
        Grow(1);
    }

    void EmitOp(uint8_t aCode) {
        fCode += static_cast<char>(aCode);
        // A binary operator turns two values into one; a prefix operator replaces its value in
        // place.
        if (aCode != kNeg && aCode != '!') Grow(-1);
    }

    // An empty stack reads as 0, whose level is 100, so the loop in Step ends there without a
    // separate check.
    uint8_t Top() const { return fOps.empty() ? 0 : static_cast<uint8_t>(fOps.back()); }
    uint8_t Pop() {
        const uint8_t c = Top();
        fOps.pop_back();
        return c;
    }
    void Push(int aCode) { fOps += static_cast<char>(aCode); }
    // Appends the operators above the marker and drops the marker.
    void PopTo(char aMarker) {
        while (fOps.back() != aMarker) EmitOp(Pop());
        // The loop needs no test for an empty stack: the caller pushed the marker before its Step,
        // and no binary operator pops past '(' or ','.
        fOps.pop_back();
    }

    // One operand with the operators that follow it; returns the token after
    // the expression, or kFail. Parentheses and argument lists recurse, a
    // chain of operators does not.
    int Step(int aNesting) {
        // The outermost call has level 0, so exactly kMaxNesting levels are accepted.
        if (aNesting > TFormulaEngineN::kMaxNesting) return Fail(ER_NESTING);
        for (;;) {
            int t = Next();
            // One '+' is allowed before an operand and after each prefix operator. In "++1" the
            // second one falls to the default case and fails.
            if (t == '+') t = Next();
            // Prefix operators are stacked without popping anything, as their operand is still to
            // come. In 2*-3 the negation lies above '*', so it is written first and the product is
            // -6.
            while (t == '-' || t == '!') {
                Push(t == '-' ? kNeg : '!');
                t = Next();
                if (t == '+') t = Next();
            }
            switch (t) {
            case TK_NUMBER:
                EmitNumber(fNumber);
                break;
            case TK_VAR:
                fCode += static_cast<char>(kVariable);
                // The index is one byte, which is why DoCompile limits the number of variables.
                fCode += static_cast<char>(fIndex);
                Grow(1);
                break;
            case '(':
                Push('(');
                t = Step(aNesting + 1);
                if (t == kFail) return kFail;
                // The inner Step hands back the token that ended it, so the closing bracket has
                // already been read.
                if (t != ')') return Fail(ER_RIGHT);
                PopTo('(');
                break;
            case TK_FUNC:
            case TK_USERFUNC:
                if (!Call(t == TK_USERFUNC, aNesting)) return kFail;
                break;
            default:
                return kFail;
            }
            t = Next();
            // Operators still waiting stay on the stack; whoever called Step empties it down to
            // its marker, or fully in Run.
            if (!IsBinary(t)) return t == TK_ERROR ? kFail : t;
            while (Level(Top()) <= Level(t)) EmitOp(Pop());
            // For 2+3*4 the '*' at level 4 leaves the '+' at level 5 waiting and goes on top of
            // it, so the code is 2 3 4 * +.
            Push(t);
        }
    }

    bool Call(bool aUser, int aNesting) {
        // Kept in a local because the arguments may hold identifiers that overwrite fIndex.
        const int index = fIndex;
        const int paramcount = aUser ? fEngine.fUserFunctions[static_cast<size_t>(index)].ParamCount
                                     : formulanf::kFunctions[index].paramcount;
        int t = Next();
        if (t != '(') {
            if (t != TK_ERROR) Fail(ER_LEFT);
            return false;
        }
        Push('(');
        int count = 0;
        if (paramcount == 0) {
            t = Next();
            if (t == TK_ERROR) return false;
        } else {
            do {
                // Each argument gets its own marker, so its operators are written out before the
                // next argument begins.
                Push(',');
                t = Step(aNesting + 1);
                if (t == kFail) return false;
                PopTo(',');
                ++count;
                // Too few arguments are caught here. Too many end the loop with ',' as the token,
                // which then fails the test for ')'.
                if (t != ',' && count < paramcount) {
                    Fail(ER_NOTENOUGH);
                    return false;
                }
            } while (t == ',' && (paramcount < 0 || count < paramcount));
            // The count travels as an ordinary value on top of the arguments: MAX(1,3,2) pushes 1,
            // 3, 2 and 3, a depth of 4 that Grow(-3) below brings back to 1.
            if (paramcount < 0) EmitNumber(count);
        }
        if (t != ')') {
            Fail(ER_RIGHT);
            return false;
        }
        PopTo('(');
        if (aUser) {
            fCode += static_cast<char>(kUserCall);
            fCode += static_cast<char>(index);
        } else {
            fCode += static_cast<char>(index + 1);
        }
        fCode += static_cast<char>(paramcount < 0 ? kVarCount : paramcount);
        // The result replaces the arguments (and the count); a call without
        // arguments replaces a placeholder pushed for it.
        Grow(paramcount < 0 ? -count : paramcount == 0 ? 1 : 1 - paramcount);
        return true;
    }

    TFormulaEngineN& fEngine;
    // The engine's own fCompiled, so a partial compile is visible there until DoCompile clears it.
    std::string& fCode;
    char fSmall[256];
    std::string fLarge;
    formulalex::TMacroReader<char> fReader;
    // Scratch text shared by Identifier and Number; its content lasts until the next such token.
    std::string fTmp;
    double fNumber = 0;
    // Set by Identifier; whether it counts built-ins, user functions or variables depends on the
    // token returned with it.
    int fIndex = 0;
    std::vector<std::string> fVarNames;
    std::vector<bool> fUsed;
    // Holds the '(' and ',' markers as well as operators, one byte each.
    std::string fOps; // the operator stack
    int fDepth = 0;
    int fMaxDepth = 0;
    TFormulaError fError = ER_Ok;
};

TFormulaEngineN::TFormulaEngineN() = default;
TFormulaEngineN::~TFormulaEngineN() = default;

bool TFormulaEngineN::DoCompile(const QString& aText, bool aNormalise, const QStringList& aVars) {
    if (aVars.size() > 255) throw FormulaException(QStringLiteral("Wrong variables list"));
    try {
        TCompilerN compiler(*this, aText, aNormalise, aVars);
        if (compiler.Run()) return true;
    } catch (...) {
        // Without this the bytes written before the exception would pass for a finished program in
        // Compute.
        fCompiled.clear();
        throw;
    }
    fCompiled.clear();
    return false;
}

const std::string& TFormulaEngineN::Compile(const QString& aText, const QStringList& aVars) {
    DoCompile(aText, true, aVars);
    return fCompiled;
}

bool TFormulaEngineN::Test(const QString& aText, const QStringList& aVars) { return DoCompile(aText, false, aVars); }

double TFormulaEngineN::ComputeStr(const QString& aText, std::span<const double> aValues, const QStringList& aVars) {
    if (!DoCompile(aText, true, aVars)) throw FormulaException(FormulaErrorText(fError));
    return Compute(aValues);
}

double TFormulaEngineN::Compute(std::span<const double> aValues) {
    // An engine that has compiled nothing has no error either and reports a syntax error.
    if (fCompiled.empty()) throw FormulaException(FormulaErrorText(fError == ER_Ok ? ER_SYNTAX : fError));
    // Together with the compiler's numbering this keeps each variable index within aValues;
    // surplus values are ignored.
    if (aValues.size() < static_cast<size_t>(fVarCount)) throw FormulaException(FormulaErrorText(ER_NOTENOUGH));
    fError = ER_Ok;
    double* s = fInlineStack;
    if (fMaxDepth > kInlineStack) {
        fStack.resize(static_cast<size_t>(fMaxDepth));
        s = fStack.data();
    }
    int top = -1;
    // Read as unsigned, since the codes from 248 up would be negative where char is signed.
    const auto* p = reinterpret_cast<const uint8_t*>(fCompiled.data());
    const auto* end = p + fCompiled.size();
    while (p < end) {
        const uint8_t c = *p++;
        switch (c) {
        case kNumber:
            // Copied bytewise because the number can start at any offset in the code.
            std::memcpy(&s[++top], p, 8);
            p += 8;
            break;
        case kVariable:
            s[++top] = aValues[*p++];
            break;
        // After --top the right operand is still in the slot just above, so both can be read while
        // the result replaces the left one.
        case '+': --top; s[top] = fmath::Add(s[top], s[top + 1]); break;
        case '-': --top; s[top] = fmath::Sub(s[top], s[top + 1]); break;
        case '*': --top; s[top] = fmath::Mul(s[top], s[top + 1]); break;
        case '/':
            // A zero divisor gives 0 here, not a fault.
            --top;
            // Even 0/0 gives 0 on this path, because only the divisor is tested.
            s[top] = s[top + 1] == 0 ? 0 : fmath::Checked(s[top] / s[top + 1], s[top], s[top + 1]);
            break;
        case '%': --top; s[top] = fmath::IntRemainder(s[top], s[top + 1]); break;
        // Both operands are rounded with halves to even: 2.5&3 is 2&3 = 2, and 3.5|0 in the next
        // case is 4.
        case '&': --top; s[top] = static_cast<double>(fmath::RoundToInt64(s[top]) & fmath::RoundToInt64(s[top + 1])); break;
        case '|': --top; s[top] = static_cast<double>(fmath::RoundToInt64(s[top]) | fmath::RoundToInt64(s[top + 1])); break;
        case '^': --top; s[top] = fmath::Power(s[top], s[top + 1]); break;
        case '<': --top; s[top] = s[top] < s[top + 1]; break;
        case '=': --top; s[top] = s[top] == s[top + 1]; break;
        case '>': --top; s[top] = s[top] > s[top + 1]; break;
        case TK_LE: --top; s[top] = s[top] <= s[top + 1]; break;
        case TK_GE: --top; s[top] = s[top] >= s[top + 1]; break;
        case TK_NE: --top; s[top] = s[top] != s[top + 1]; break;
        case '!': s[top] = s[top] == 0; break;
        case kNeg: s[top] = -s[top]; break;
        // What is left is a call: a user call carries an extra index byte, a built-in has its
        // index in the code itself.
        default: {
            const bool user = c == kUserCall;
            const uint8_t index = user ? *p++ : static_cast<uint8_t>(c - 1);
            const uint8_t n = *p++;
            int entries = n;
            if (n == kVarCount) {
                entries = static_cast<int>(s[top]) + 1;
            } else if (n == 0) {
                // Gives the result a slot of its own; without it the line that stores r would
                // overwrite the value below.
                s[++top] = 0;
                entries = 1;
            }
            const double r = user ? fUserFunctions[index].Fun(s, top) : formulanf::kFunctions[index].fun(s, top);
            // Moves to the slot of the first argument. For MAX(1,3,2) top is 3 and entries is 4,
            // so the result lands in slot 0.
            top -= entries - 1;
            s[top] = r;
            break;
        }
        }
    }
    return s[top];
}

void TFormulaEngineN::AddUserConstant(const QString& aName, const QString& aValue) {
    const std::string name = UpperAscii(aName);
    bool known = false;
    for (const TMacro& m : kMacros) known = known || name == m.name;
    for (const auto& c : fConstants) known = known || name == c.Name;
    if (known) throw FormulaException(QStringLiteral("Constant already defined"));
    std::string value;
    // The value is stored without a syntax check and read when the name is used, so a bad text
    // fails only then. Commas in it are not turned into decimal points.
    for (QChar ch : aValue) value += ch.unicode() < 128 ? static_cast<char>(ch.unicode()) : '\x7f';
    fConstants.push_back({name, value});
}

void TFormulaEngineN::AddUserFunction(const QString& aName, int aParamCount, TUserFunctionN aFun) {
    const std::string name = UpperAscii(aName);
    bool known = BuiltinIndex(name) >= 0;
    for (const auto& f : fUserFunctions) known = known || f.Name == name;
    // Names are compared in upper case, so "Sin" collides with the built-in.
    if (known) throw FormulaException(QStringLiteral("Function already defined"));
    if (static_cast<int>(fUserFunctions.size()) >= kMaxUserFunctions)
        throw FormulaException(QStringLiteral("Too many user functions defined"));
    // The count is one byte of the code, 255 standing for a variable count.
    if (aParamCount < -1 || aParamCount >= kVarCount)
        throw EArgumentOutOfRangeException(QStringLiteral("Parameter count out of range"));
    fUserFunctions.push_back({name, aParamCount, std::move(aFun)});
}

} // namespace dunel
