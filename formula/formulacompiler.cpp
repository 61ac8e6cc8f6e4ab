/*
 * Turns formula text into postfix code in one pass, with no syntax tree in between. Scan cuts
 * tokens and feeds macro texts back to the reader, Next joins doubled characters, and Step writes
 * operands at once while operators wait in fOps until their level lets them out. Argument calls
 * Step again for whatever stands in parentheses or a list, so Step, Argument and the construct
 * methods recurse through one another. The Emit methods append units to fCode and keep fDepth,
 * whose peak becomes the reported stack depth. CompileFormula runs the compiler and turns a thrown
 * TCompileFailure into an error code with a position.
 */
#include "formula/formulacompiler.h"

#include "formula/formulacode.h"
#include "formula/formulaf.h"
#include "formula/formulalex.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"

#include <algorithm>
#include <cstring>
#include <numbers>

namespace dunel {

using namespace formulacode;

namespace {

// On the operator stack: the bottom of one argument, never taken off by an
// operator.
constexpr char16_t kMarker = 65535;

// Tokens besides the characters and code units that stand for themselves.
enum : int {
    // Starts above 0xFFFF, the largest char16_t, so one int can hold a character, a code unit or a
    // named token and the named ones never meet the others.
    TK_END = 0x10000,
    TK_NUMBER,
    TK_STRING,
    TK_FUNC,
    TK_VAR,
    TK_NAME, // an identifier read as a variable's name after "$"
    TK_CONDITION,
    TK_LOOP,
    TK_TILL,
    TK_SERIES,
    TK_RETURN,
    TK_INC,
    TK_DEC,
    TK_ASSIGN,
};

// Lower binds tighter; an operator is taken off the stack while its level
// is lower than or equal to the incoming one's.
int Level(int aCode) {
    switch (aCode) {
    case '^': return 2;
    case kNeg: case '!': case kBNot: return 3;
    case '*': case '/': case '\\': case '%': case '&': case kBAnd: case kShr: case kShl: return 4;
    case '+': case '-': case '@': return 5;
    case '|': case kBOr: case kBXor: case kXor: return 6;
    case '<': case '=': case '>': case kLE: case kGE: case kNE: case kLike: return 7;
    // Also covers 0 from an empty stack and kMarker. Level 100 is above the levels 2 to 7 of
    // incoming operators, so both stop the popping loop in Step.
    default: return 100;
    }
}

// Level 3 is left out because its operators stand before their operand: a "!" after a finished
// operand does not continue the expression.
bool IsBinary(int aToken) {
    const int level = Level(aToken);
    return level != 3 && level <= 7;
}

bool IsUnary(char16_t aCode) { return aCode == kNeg || aCode == '!' || aCode == kBNot; }

bool IsBlank(char16_t aC) { return aC == u'\t' || aC == u'\n' || aC == u'\r' || aC == u' '; }

bool IsDefaultNameStart(char16_t aC) { return (aC >= u'A' && aC <= u'Z') || (aC >= u'a' && aC <= u'z') || aC == u'_'; }

struct TMacro {
    const char* Name;
    const char16_t* Text;
};
// The texts are plain source that Scan reads on from, so they need not balance on their own.
// "WHILE c DO b WEND" is read as "LOOP( c ,BLOCK( b ))", while REPEAT … UNTIL leaves the closing
// parenthesis of TILL to the formula.
constexpr TMacro kMacros[] = {
    {"FALSE", u"0"},       {"TRUE", u"1"},          {"DIV", u"\\"},       {"MOD", u"%"},
    {"AND", u"&"},         {"OR", u"|"},            {"NOT", u"!"},        {"BAND", u"&&"},
    {"BOR", u"||"},        {"BNOT", u"!!"},         {"SHR", u"<<"},       {"SHL", u">>"},
    {"BEGIN", u"BLOCK("},  {"END", u")"},           {"ENDD", u"))"},      {"VAR", u"DEFINES("},
    {"IF", u"CONDITION("}, {"THEN", u",BLOCK("},    {"ELSE", u"),BLOCK("}, {"ENDIF", u"),0)"},
    {"WHILE", u"LOOP("},   {"DO", u",BLOCK("},      {"WEND", u"))"},      {"FOR", u"SERIES("},
    {"NEXT", u"))"},       {"REPEAT", u"TILL(BLOCK("}, {"UNTIL", u"),"},  {"LN", u"LOG"},
    {"PROCEDURE", u"SUB"}, {"FUNCTION", u"SUB"},
};

// Keywords, built-in macros and built-in functions by upper-case name; the
// three never share a name.
struct TWord {
    enum TKind { Operator, Pi, Construct, ProgramWord, Macro, Function };
    TKind Kind;
    // Its meaning follows Kind: the code unit of an Operator, the token of a Construct, the index
    // in kMacros of a Macro, the row in kFunctions of a Function. Pi and ProgramWord do not use
    // it.
    int Value;
};

const QHash<QString, TWord>& Words() {
    static const QHash<QString, TWord> words = [] {
        QHash<QString, TWord> w;
        w.insert(QStringLiteral("XOR"), {TWord::Operator, kXor});
        w.insert(QStringLiteral("BXOR"), {TWord::Operator, kBXor});
        w.insert(QStringLiteral("LIKE"), {TWord::Operator, kLike});
        w.insert(QStringLiteral("PI"), {TWord::Pi, 0});
        w.insert(QStringLiteral("CONDITION"), {TWord::Construct, TK_CONDITION});
        w.insert(QStringLiteral("LOOP"), {TWord::Construct, TK_LOOP});
        w.insert(QStringLiteral("TILL"), {TWord::Construct, TK_TILL});
        w.insert(QStringLiteral("SERIES"), {TWord::Construct, TK_SERIES});
        w.insert(QStringLiteral("RETURN"), {TWord::Construct, TK_RETURN});
        // These words are known only to be refused: Identifier answers them with a syntax error
        // instead of taking them for a variable or unquoted text.
        for (const char* word : {"GLOBAL", "CONST", "SUB", "FORWARD"})
            w.insert(QString::fromLatin1(word), {TWord::ProgramWord, 0});
        for (int i = 0; i < static_cast<int>(std::size(kMacros)); ++i)
            w.insert(QString::fromLatin1(kMacros[i].Name), {TWord::Macro, i});
        for (int i = 0; i < formulaf::kFunctionCount; ++i)
            w.insert(QString::fromLatin1(formulaf::kFunctions[i].name), {TWord::Function, i});
        return w;
    }();
    return words;
}

struct TCompileFailure {
    TFormulaError Error;
    QString Detail; // the illegal character or the identifier
};

} // namespace
// One compile of one text. Failures are thrown as TCompileFailure and end
// the compile; parentheses, argument lists and constructs recurse (bounded
// by the nesting limit), chains of operators and signs do not.
class TFormulaCompiler {
public:
    TFormulaCompiler(const TFormulaContext& aContext, const QString& aText, const QStringList& aVars,
                     std::u16string& aCode)
        : fContext(aContext), fCode(aCode) {
        fText.assign(reinterpret_cast<const char16_t*>(aText.utf16()), static_cast<size_t>(aText.size()));
        // Scan takes a zero character as the end of the text. It is appended before the reader
        // gets the pointer, since appending may move the buffer.
        fText += u'\0';
        fReader.Start(fText.c_str(), 4 * fText.size() + 1024);
        fDefaultNames = aContext.DefaultVarNameLiterals();
        // Folded once here, in the same way GivenVariable folds the name it looks up, so a plain
        // comparison follows the context's case setting.
        for (const QString& v : aVars) fVarKeys.push_back(aContext.FoldName(v));
        fUsed.assign(fVarKeys.size(), false);
        fCode.clear();
        fCode.reserve(2 * fText.size() + 16);
    }

    // The stack depth the code needs.
    int Run() {
        // Step stops at the first token that cannot continue the expression. Anything but the end
        // here, such as a stray ")" or a second operand, is left-over text.
        const TToken t = Step(0);
        if (t.Kind != TK_END) Fail(ER_SYNTAX);
        while (!fOps.empty()) EmitOp(PopOp());
        // This can be tested only after the whole text is read, as GivenVariable sets the marks. A
        // variable in a branch that never runs still counts as used.
        if (fContext.TestUsedVars() && std::find(fUsed.begin(), fUsed.end(), false) != fUsed.end()) Fail(ER_VARS);
        fCode += kEnd;
        return fMaxDepth;
    }

    int MainPos() const { return static_cast<int>(fReader.MainPos()); }

private:
    struct TToken {
        int Kind = TK_END;
        bool Raw = false; // not yet joined with a doubled character
        double Number = 0;
        // For TK_VAR the place among the given variables, for TK_FUNC the row in kFunctions.
        int Index = 0;
        QString Text;
    };

    [[noreturn]] static void Fail(TFormulaError aError, const QString& aDetail = QString()) {
        throw TCompileFailure{aError, aDetail};
    }

    // ---- reading --------------------------------------------------------------

    char16_t Cur() { return fReader.Cur(); }
    void Advance() { fReader.Advance(); }

    bool IsNameStart(char16_t aC) const {
        return fDefaultNames ? IsDefaultNameStart(aC) : fContext.VarNameLiterals().contains(QChar(aC));
    }

    // Blanks, then "//" comments to the line's end, any number of them; one
    // "{…}" comment, after which blanks and "}" are skipped, and "//"
    // comments again. A second "{" comment is an illegal character.
    void SkipLineComments() {
        for (;;) {
            char16_t c = Cur();
            while (IsBlank(c)) {
                Advance();
                c = Cur();
            }
            if (c != u'/' || fReader.Following() != u'/') return;
            // Stops on the line feed without taking it; the next round of the outer loop skips it
            // as a blank.
            while (c != 0 && c != u'\n') {
                Advance();
                c = Cur();
            }
        }
    }

    void SkipBlanks() {
        SkipLineComments();
        if (Cur() != u'{') return;
        // An unclosed comment runs to the end of the text and is no error by itself. The closing
        // brace is left for the next loop to take.
        for (char16_t c = Cur(); c != 0 && c != u'}'; c = Cur()) Advance();
        for (char16_t c = Cur(); IsBlank(c) || c == u'}'; c = Cur()) Advance();
        SkipLineComments();
    }

    // One token as written: single characters are not yet joined with a
    // doubled one, ";" is still itself. aNameMode reads an identifier as a
    // variable's name.
    TToken Scan(bool aNameMode) {
        for (;;) {
            SkipBlanks();
            const char16_t c = Cur();
            TToken t;
            t.Raw = true;
            if (c == 0) return t;
            if (c == u'\'' || c == u'"' || c == u'#') {
                String(t);
                return t;
            }
            // Tested before numbers, so if the context's own name characters include a digit, that
            // digit starts a name here.
            if (IsNameStart(c)) {
                if (Identifier(t, aNameMode)) return t;
                continue; // a macro: read on in its text
            }
            if (formulalex::IsDigit(c) || (c == u'.' && fContext.NoLeadingZero())) {
                std::string text;
                if (!formulalex::ReadNumber(fReader, text, t.Number)) Fail(ER_SYNTAX);
                t.Kind = TK_NUMBER;
                return t;
            }
            Advance();
            switch (c) {
            case u'$':
                // A digit must follow at once for a hexadecimal number: "$0FF" is 255, but "$FF"
                // is "$" followed by the name FF.
                if (formulalex::IsDigit(Cur())) {
                    Hex(t);
                    return t;
                }
                t.Kind = c;
                return t;
            case u'!': case u'%': case u'&': case u'(': case u')': case u'*': case u'+': case u',': case u'-':
            case u'.': case u'/': case u';': case u'[': case u'\\': case u']': case u'^': case u'@': case u'|':
                t.Kind = c;
                return t;
            case u':':
                if (Cur() != u'=') Fail(ER_SYNTAX);
                Advance();
                t.Kind = TK_ASSIGN;
                return t;
            case u'=':
                t.Kind = Take(u'=') ? kLike : c;
                return t;
            case u'<':
                // Take consumes a character only on a match, so the tests can be chained: "<="
                // ends at the first, "<>" at the second, and a lone "<" leaves what follows
                // unread.
                t.Kind = Take(u'=') ? kLE : Take(u'>') ? kNE : Take(u'<') ? kShl : c;
                return t;
            case u'>':
                t.Kind = Take(u'=') ? kGE : Take(u'>') ? kShr : c;
                return t;
            default:
                fReader.Back(); // the illegal character is where reading stopped
                Fail(ER_ILLEGAL, QString(QChar(c)));
            }
        }
    }

    // Takes the next character when it is aSecond: the second half of a pair.
    bool Take(char16_t aSecond) {
        if (Cur() != aSecond) return false;
        Advance();
        return true;
    }

    // False after putting a macro's text in the identifier's place.
    bool Identifier(TToken& aToken, bool aNameMode) {
        QString name;
        for (char16_t c = Cur(); IsNameStart(c) || formulalex::IsDigit(c); c = Cur()) {
            name += QChar(c);
            Advance();
        }
        const QString upper = UpperCase(name);
        const auto word = Words().constFind(upper);
        // Words and constants are looked up in upper case whatever the case setting; only variable
        // names follow FoldName.
        const std::u16string* constant = fContext.FindConstant(upper);
        if (aNameMode) {
            // Only a name that means nothing else names a variable.
            if (word != Words().constEnd() || constant) Fail(ER_SYNTAX);
            // Both kinds lead to the same code in Variable, but the lookup also marks a given
            // variable as used, so "$X" satisfies the unused-variable test.
            aToken.Kind = GivenVariable(name, aToken.Index) ? TK_VAR : TK_NAME;
            aToken.Text = name;
            return true;
        }
        if (word != Words().constEnd()) {
            switch (word->Kind) {
            case TWord::Operator:
                aToken.Kind = word->Value;
                return true;
            case TWord::Pi:
                aToken.Kind = TK_NUMBER;
                aToken.Number = std::numbers::pi;
                return true;
            case TWord::Construct:
                aToken.Kind = word->Value;
                return true;
            case TWord::ProgramWord:
                Fail(ER_SYNTAX);
            case TWord::Macro:
                Expand(kMacros[word->Value].Text);
                return false;
            case TWord::Function:
                // Functions wait until the constants have been tried, so a user constant hides a
                // built-in function of the same name. It cannot hide operators, constructs or
                // macros, which have already returned.
                break;
            }
        }
        if (constant) {
            Expand(constant->c_str());
            return false;
        }
        if (word != Words().constEnd()) {
            aToken.Kind = TK_FUNC;
            aToken.Index = word->Value;
            return true;
        }
        if (GivenVariable(name, aToken.Index)) {
            aToken.Kind = TK_VAR;
            return true;
        }
        if (fContext.UnQuotedString()) {
            aToken.Kind = TK_STRING;
            aToken.Text = name;
            return true;
        }
        Fail(ER_UNKNOWN, name);
    }

    void Expand(const char16_t* aText) {
        // The reader refuses the text once its bound on insertions is reached. This is what ends a
        // constant whose text names itself.
        if (!fReader.Insert(aText)) Fail(ER_NESTING);
    }

    bool GivenVariable(const QString& aName, int& aIndex) {
        const QString key = fContext.FoldName(aName);
        for (size_t i = 0; i < fVarKeys.size(); ++i) {
            if (fVarKeys[i] == key) {
                aIndex = static_cast<int>(i);
                fUsed[i] = true;
                return true;
            }
        }
        return false;
    }

    // "$" and hexadecimal digits: a signed 32-bit integer.
    void Hex(TToken& aToken) {
        QString digits = QStringLiteral("$");
        // The "$" stays in front so that the conversion reads the digits as hexadecimal. Digits it
        // cannot turn into an int32_t are a syntax error.
        for (char16_t c = Cur(); formulalex::IsDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
             c = Cur()) {
            digits += QChar(c);
            Advance();
        }
        int32_t value;
        if (!TryStrToInt(digits, value)) Fail(ER_SYNTAX);
        aToken.Kind = TK_NUMBER;
        aToken.Number = value;
    }

    // Parts written next to each other: quoted text ('…' or "…", the quote
    // doubled inside stands for itself) and "#" with a decimal code.
    void String(TToken& aToken) {
        QString text;
        for (;;) {
            char16_t c = Cur();
            if (c == u'\'' || c == u'"') {
                const char16_t quote = c;
                Advance();
                bool first = true;
                for (;;) {
                    c = Cur();
                    if (c == 0) Fail(ER_SYNTAX);
                    Advance();
                    if (c == quote) {
                        // A quote straight after the opening one closes an empty part. Later a
                        // doubled quote is text, so 'a''b' gives a'b.
                        if (first || Cur() != quote) break;
                        Advance();
                    }
                    text += QChar(c);
                    first = false;
                }
            } else if (c == u'#') {
                Advance();
                if (!formulalex::IsDigit(Cur())) Fail(ER_SYNTAX);
                uint64_t code = 0;
                for (c = Cur(); formulalex::IsDigit(c); c = Cur()) {
                    code = code * 10 + (c - u'0');
                    // Checked after each digit, so code cannot overflow however many digits
                    // follow.
                    if (code > 0x7FFFFFFF) Fail(ER_SYNTAX);
                    Advance();
                }
                // Only the low 16 bits are kept: #65 and #65601 (65536 + 65) both give "A". A part
                // following without a blank is joined on, so 'A'#66'C' is ABC.
                text += QChar(static_cast<char16_t>(code & 0xFFFF));
            } else {
                break;
            }
        }
        aToken.Kind = TK_STRING;
        aToken.Text = std::move(text);
    }

    // ---- tokens ---------------------------------------------------------------

    TToken TakeRaw() {
        if (fBack.empty()) return Scan(false);
        TToken t = std::move(fBack.back());
        fBack.pop_back();
        return t;
    }

    // The next token. A character of + - & ! | followed by the same one as
    // the next token (across blanks and comments) makes ++ -- && !! ||;
    // ";" is a comma, or dropped before ")".
    TToken Next() {
        TToken t = TakeRaw();
        // A token that came back through Peek has already been joined. Joining it again could pair
        // it with a character that belongs to the next token.
        if (!t.Raw) return t;
        t.Raw = false;
        switch (t.Kind) {
        case '+': case '-': case '&': case '!': case '|': {
            TToken u = TakeRaw();
            // The second token must still be raw, so three signs in a row give one pair and a
            // single. If it does not match it goes back raw and may pair with its own follower.
            if (u.Raw && u.Kind == t.Kind) t.Kind = Doubled(t.Kind);
            else fBack.push_back(std::move(u));
            break;
        }
        case ';': {
            TToken u = TakeRaw();
            if (u.Kind == ')') {
                u.Raw = false;
                return u;
            }
            fBack.push_back(std::move(u));
            t.Kind = ',';
            break;
        }
        default:
            break;
        }
        return t;
    }

    static int Doubled(int aChar) {
        switch (aChar) {
        case '+': return TK_INC;
        case '-': return TK_DEC;
        case '&': return kBAnd;
        case '!': return kBNot;
        default: return kBOr;
        }
    }

    int Peek() {
        TToken t = Next();
        const int kind = t.Kind;
        // Next may have put a follower into fBack already. Pushing this token after it keeps the
        // order, since TakeRaw takes from the end.
        fBack.push_back(std::move(t));
        return kind;
    }

    // ---- code -----------------------------------------------------------------

    void Grow(int aDelta) {
        fDepth += aDelta;
        fMaxDepth = std::max(fMaxDepth, fDepth);
    }

    void EmitNumber(double aValue) {
        // One unit for the code and four for the 8 bytes of the double, copied as they lie in
        // memory.
        char16_t units[5] = {kNumber};
        std::memcpy(units + 1, &aValue, 8);
        fCode.append(units, 5);
        Grow(1);
    }

    void EmitString(const QString& aText) {
        const auto n = static_cast<uint32_t>(aText.size());
        // The length takes two units, low half first, and then the text follows without a
        // terminator: "ab" becomes kString, 2, 0, a, b.
        fCode += kString;
        fCode += static_cast<char16_t>(n & 0xFFFF);
        fCode += static_cast<char16_t>(n >> 16);
        fCode.append(reinterpret_cast<const char16_t*>(aText.utf16()), n);
        Grow(1);
    }

    void EmitOp(char16_t aCode) {
        fCode += aCode;
        // A binary operator takes two entries and leaves one; a unary one replaces its operand, so
        // the depth stays.
        if (!IsUnary(aCode)) Grow(-1);
    }

    // 245, the row and the count unit; the result replaces aTaken entries
    // (a call without parameters replaces a placeholder pushed for it).
    void EmitCall(int aRow, char16_t aCountUnit, int aTaken) {
        fCode += kCall;
        fCode += static_cast<char16_t>(aRow);
        fCode += aCountUnit;
        // With three arguments in a variable list, aTaken is 4 because of the pushed count, and
        // the depth changes by 1 - 4 = -3. With aTaken 0 it grows by one for the result.
        Grow(1 - aTaken);
    }

    void EmitTarget(size_t aTarget) {
        // Targets count units from the start of the code and are split low half first: 70000 is
        // written as 4464 and 1.
        fCode += static_cast<char16_t>(aTarget & 0xFFFF);
        fCode += static_cast<char16_t>(aTarget >> 16);
    }

    // A jump whose target is filled in later by Land; returns its place.
    size_t EmitJump(char16_t aCode) {
        fCode += aCode;
        const size_t at = fCode.size();
        EmitTarget(0);
        // The conditional jump takes its condition off the stack whether it jumps or not.
        if (aCode == kJumpIfZero) Grow(-1);
        return at;
    }

    void EmitJumpTo(char16_t aCode, size_t aTarget) {
        fCode += aCode;
        EmitTarget(aTarget);
        if (aCode == kJumpIfZero) Grow(-1);
    }

    void Land(size_t aJump) {
        const size_t target = fCode.size();
        // Fills the two units reserved by EmitJump and must keep the order of EmitTarget. The jump
        // then leads to whatever is emitted next.
        fCode[aJump] = static_cast<char16_t>(target & 0xFFFF);
        fCode[aJump + 1] = static_cast<char16_t>(target >> 16);
    }

    void EmitDrop() {
        fCode += kDrop;
        Grow(-1);
    }

    char16_t TopOp() const { return fOps.empty() ? 0 : fOps.back(); }
    char16_t PopOp() {
        const char16_t c = fOps.back();
        fOps.pop_back();
        return c;
    }

    // ---- expressions ------------------------------------------------------------

    // One operand with the operators that follow it; returns the token after
    // the expression.
    TToken Step(int aNesting) {
        // Argument is the only way back into Step and adds one level each time, so this single
        // test bounds the recursion.
        if (aNesting > kMaxFormulaNesting) Fail(ER_NESTING);
        for (;;) {
            TToken t = Next();
            if (t.Kind == '+') t = Next();
            while (t.Kind == '-' || t.Kind == '!' || t.Kind == kBNot) {
                // A prefix operator is pushed without popping anything, because its operand has
                // not been written yet. In "-2^2" the "^" of level 2 does not release kNeg of
                // level 3, so the code is 2 2 ^ kNeg, which gives -4.
                fOps += t.Kind == '-' ? kNeg : static_cast<char16_t>(t.Kind);
                t = Next();
                if (t.Kind == '+') t = Next();
            }
            TToken after;
            // Variable has to read past the name to see whether ":=", "++" or "--" follows, so it
            // hands back a token already taken. The other operands stop at their own end.
            bool haveAfter = false;
            switch (t.Kind) {
            case TK_NUMBER:
                EmitNumber(t.Number);
                break;
            case TK_STRING:
                EmitString(t.Text);
                break;
            case TK_VAR:
                fCode += kVariable;
                fCode += static_cast<char16_t>(t.Index);
                Grow(1);
                break;
            case '(':
                if (Argument(aNesting).Kind != ')') Fail(ER_RIGHT);
                break;
            case TK_FUNC:
                Call(t.Index, aNesting);
                break;
            case TK_CONDITION:
                Condition(aNesting);
                break;
            case TK_LOOP:
                Loop(aNesting);
                break;
            case TK_TILL:
                Till(aNesting);
                break;
            case TK_SERIES:
                Series(aNesting);
                break;
            case TK_RETURN:
                Open();
                if (Argument(aNesting).Kind != ')') Fail(ER_RIGHT);
                // Ends the run with the value on top. The compiler still counts that value as this
                // operand, so operators around RETURN compile and the depth stays balanced.
                fCode += kEnd;
                break;
            case '$':
                after = Variable(aNesting);
                haveAfter = true;
                break;
            default:
                Fail(ER_SYNTAX);
            }
            if (!haveAfter) after = Next();
            if (!IsBinary(after.Kind)) return after;
            // Equal levels are released too, which groups to the left: "8-3-2" becomes 8 3 - 2 -,
            // giving 3. In "2+3*4" the "+" of level 5 waits for the "*" of level 4, giving 2 3 4 *
            // +.
            const int level = Level(after.Kind);
            while (Level(TopOp()) <= level) EmitOp(PopOp());
            fOps += static_cast<char16_t>(after.Kind);
        }
    }

    // An expression of its own: operators before it stay on the stack.
    TToken Argument(int aNesting) {
        // The marker hides the operators outside: in "2*(3+4)" the "*" lies below it, and only "+"
        // is written before the argument ends, giving 2 3 4 + *. A failure leaves it there, which
        // does no harm as the compile is over.
        fOps += kMarker;
        TToken t = Step(aNesting + 1);
        while (fOps.back() != kMarker) EmitOp(PopOp());
        fOps.pop_back();
        return t;
    }

    void Open() {
        if (Next().Kind != '(') Fail(ER_LEFT);
    }

    void Default(const formulaf::FTableItem& aFunction, int aParameter) {
        // A table row without defvalues has no defaults, so leaving out one of its parameters is
        // an error, as it is for one marked Required.
        const formulaf::TDefValue* d = aFunction.defvalues ? &aFunction.defvalues[aParameter] : nullptr;
        if (!d || d->Kind == formulaf::TDefValue::Required) Fail(ER_NOTENOUGH);
        if (d->Kind == formulaf::TDefValue::Number) EmitNumber(d->Value);
        else EmitString(QString::fromUtf16(d->Text));
    }

    void Call(int aRow, int aNesting) {
        const formulaf::FTableItem& f = formulaf::kFunctions[aRow];
        if (f.paramcount == 0) {
            // The parentheses are optional without parameters, so this may only look ahead;
            // another token must stay for Step to read as what follows.
            if (Peek() == '(') {
                Next();
                if (Next().Kind != ')') Fail(ER_RIGHT);
            }
            EmitCall(aRow, 0, 0);
            return;
        }
        Open();
        if (f.paramcount < 0) {
            int count = 0;
            int t;
            do {
                const int next = Peek();
                if (next == ',' || next == ')') Fail(ER_SYNTAX); // no empty argument here
                t = Argument(aNesting).Kind;
                ++count;
            } while (t == ',');
            if (t != ')') Fail(ER_RIGHT);
            // The count goes on the stack last, above the arguments, and kVarCount in the call
            // unit tells that it is there.
            EmitNumber(count);
            EmitCall(aRow, kVarCount, count + 1);
            return;
        }
        // An empty argument, and every one after a list that ended early,
        // takes the parameter's default.
        int t = '(';
        // t is the token that ended the previous argument. For three parameters, "f(1)" reads one
        // argument, t becomes ")" and the other two take defaults; in "f(,5)" the first is empty
        // and takes its default.
        for (int i = 0; i < f.paramcount; ++i) {
            if (i > 0 && t != ',') {
                Default(f, i);
                continue;
            }
            const int next = Peek();
            if (next == ',' || next == ')') {
                Next();
                Default(f, i);
                t = next;
            } else {
                t = Argument(aNesting).Kind;
            }
        }
        // A comma here means more arguments than parameters.
        if (t != ')') Fail(ER_RIGHT);
        EmitCall(aRow, static_cast<char16_t>(f.paramcount), f.paramcount);
    }

    // CONDITION(c, a, b): only the chosen branch runs.
    void Condition(int aNesting) {
        Open();
        if (Argument(aNesting).Kind != ',') Fail(ER_NOTENOUGH);
        const size_t toElse = EmitJump(kJumpIfZero);
        // Only one branch runs, so both start from this depth. Without the reset below, the value
        // of the first branch would be counted under the second and each CONDITION would add one
        // entry too many.
        const int depth = fDepth;
        if (Argument(aNesting).Kind != ',') Fail(ER_NOTENOUGH);
        const size_t toEnd = EmitJump(kJump);
        Land(toElse);
        fDepth = depth;
        if (Argument(aNesting).Kind != ')') Fail(ER_RIGHT);
        Land(toEnd);
    }

    // A counter starts below the loop and is raised on every pass, so the
    // loop's value is how often its body ran.
    size_t StartCounter(double aStart) {
        // Stays outside the loop, since top is taken after it. Each jump back to top finds the
        // counter alone above what lay there before, adds 1 and leaves the stack at the same
        // height.
        EmitNumber(aStart);
        const size_t top = fCode.size();
        EmitNumber(1);
        EmitOp('+');
        return top;
    }

    // LOOP(c, body): while c is not 0, body.
    void Loop(int aNesting) {
        Open();
        // Starts at -1 because the counter is raised before the condition is tested. A body that
        // runs three times has four tests, and -1 + 4 = 3; if the first test fails the value is 0.
        const size_t top = StartCounter(-1);
        if (Argument(aNesting).Kind != ',') Fail(ER_NOTENOUGH);
        const size_t exit = EmitJump(kJumpIfZero);
        if (Argument(aNesting).Kind != ')') Fail(ER_RIGHT);
        EmitDrop();
        EmitJumpTo(kJump, top);
        Land(exit);
    }

    // TILL(body, c): body, then c, again while c is 0.
    void Till(int aNesting) {
        Open();
        // Starts at 0, as the body runs on each pass before the test: two passes leave 2.
        const size_t top = StartCounter(0);
        if (Argument(aNesting).Kind != ',') Fail(ER_NOTENOUGH);
        EmitDrop();
        if (Argument(aNesting).Kind != ')') Fail(ER_RIGHT);
        EmitJumpTo(kJumpIfZero, top);
    }

    // SERIES(init, c, step, body): init; while c is not 0: body, step.
    void Series(int aNesting) {
        Open();
        if (Argument(aNesting).Kind != ',') Fail(ER_NOTENOUGH);
        // The value of init has to go before the counter is pushed, or it would remain below the
        // loop's result.
        EmitDrop();
        const size_t top = StartCounter(-1);
        if (Argument(aNesting).Kind != ',') Fail(ER_NOTENOUGH);
        const size_t exit = EmitJump(kJumpIfZero);
        // The step stands before the body in the text but runs after it. Code is written in text
        // order, so the first pass jumps over the step, the body jumps back to it, and the step
        // jumps to top.
        const size_t toBody = EmitJump(kJump);
        const size_t step = fCode.size();
        if (Argument(aNesting).Kind != ',') Fail(ER_NOTENOUGH);
        EmitDrop();
        EmitJumpTo(kJump, top);
        Land(toBody);
        if (Argument(aNesting).Kind != ')') Fail(ER_RIGHT);
        EmitDrop();
        EmitJumpTo(kJump, step);
        Land(exit);
    }

    // "$" name [index list] and then ":=" value, "++", "--" or nothing:
    // SET, INC, DEC or VAL of the name. Returns the token after it.
    TToken Variable(int aNesting) {
        // "$" is never joined with a following token, so nothing was read
        // ahead of the name.
        if (!fBack.empty()) Fail(ER_SYNTAX);
        // Scan is called directly because Next would read the identifier as a function, macro or
        // value rather than as a name.
        const TToken name = Scan(true);
        switch (name.Kind) {
        case TK_VAR: case TK_NAME: case TK_STRING:
            EmitString(name.Text);
            break;
        case '(':
            if (Argument(aNesting).Kind != ')') Fail(ER_RIGHT);
            break;
        default:
            Fail(ER_SYNTAX);
        }
        TToken t = Next();
        if (t.Kind == '[') {
            // The indexes are joined to the name with "@", and "_" goes between them: $a[1,2]
            // gives "a" 1 @ "_" @ 2 @ and leaves one entry, the full name.
            t = Argument(aNesting);
            EmitOp('@');
            while (t.Kind == ',') {
                EmitString(QStringLiteral("_"));
                EmitOp('@');
                t = Argument(aNesting);
                EmitOp('@');
            }
            if (t.Kind != ']') Fail(ER_SYNTAX);
            t = Next();
        }
        switch (t.Kind) {
        case TK_ASSIGN:
            // The value is an expression of its own and takes everything to its right: "1+$x:=2+3"
            // sets x to 5 and only then adds 1. "$a:=$b:=3" sets both for the same reason.
            t = Argument(aNesting);
            EmitCall(formulaf::kRowSET, 2, 2);
            return t;
        case TK_INC:
            EmitCall(formulaf::kRowINC, 1, 1);
            return Next();
        case TK_DEC:
            EmitCall(formulaf::kRowDEC, 1, 1);
            return Next();
        default:
            EmitCall(formulaf::kRowVAL, 1, 1);
            return t;
        }
    }

    const TFormulaContext& fContext;
    std::u16string& fCode;
    std::u16string fText;
    formulalex::TMacroReader<char16_t> fReader;
    bool fDefaultNames = true;
    // Folded names in the caller's order; the position is the index written after kVariable. Of
    // two equal names the first is found.
    std::vector<QString> fVarKeys;
    // Runs parallel to fVarKeys.
    std::vector<bool> fUsed;
    std::vector<TToken> fBack; // tokens read ahead, the next one last
    std::u16string fOps;       // the operator stack
    int fDepth = 0;
    int fMaxDepth = 0;
};

TCompileOutcome CompileFormula(const TFormulaContext& aContext, const QString& aText, const QStringList& aVars,
                               std::u16string& aCode) {
    // Declared outside the try block because the handler still asks it for the position.
    TFormulaCompiler compiler(aContext, aText, aVars, aCode);
    TCompileOutcome outcome;
    try {
        outcome.MaxDepth = compiler.Run();
    } catch (const TCompileFailure& f) {
        aCode.clear();
        outcome.Error = f.Error;
        outcome.Detail = f.Detail;
        // MainPos is 0-based and the outcome 1-based. For an illegal character Scan has stepped
        // back first, so the position is that character's own.
        outcome.ErrPos = compiler.MainPos() + 1;
    } catch (...) {
        // Other exceptions, such as running out of memory, pass to the caller, but half-written
        // code must not stay behind.
        aCode.clear();
        throw;
    }
    return outcome;
}

// The lookup is exact, so a name in lower case is not found. Constructs such as LOOP are in the
// same table but do not count as macros.
bool IsFormulaMacro(const QString& aUpperName) {
    const auto word = Words().constFind(aUpperName);
    return word != Words().constEnd() && word->Kind == TWord::Macro;
}

} // namespace dunel
