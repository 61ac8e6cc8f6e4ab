#include "formula/formulaerrors.h"

namespace dunel {

void RaiseInvalidOp() { throw EInvalidOp(QStringLiteral("Недопустимая операция с плавающей точкой")); }
void RaiseZeroDivide() { throw EZeroDivide(QStringLiteral("Деление на ноль")); }
void RaiseOverflow() { throw EOverflow(QStringLiteral("Переполнение при вычислении с плавающей точкой")); }
void RaiseIntDivByZero() { throw EDivByZero(QStringLiteral("Целочисленное деление на ноль")); }

QString FormulaErrorText(TFormulaError aError) {
    switch (aError) {
    case ER_Ok: return QStringLiteral("Ok");
    case ER_ILLEGAL: return QStringLiteral("Illegal character");
    case ER_UNKNOWN: return QStringLiteral("Unknown identifier");
    case ER_RIGHT: return QStringLiteral("\")\" expected");
    case ER_LEFT: return QStringLiteral("\"(\" expected");
    case ER_SYNTAX: return QStringLiteral("Syntax error");
    case ER_VARS: return QStringLiteral("Variable not used");
    case ER_NOTENOUGH: return QStringLiteral("Not enough parameters");
    case ER_IDENT: return QStringLiteral("Identifier already defined");
    case ER_FORWARD: return QStringLiteral("Unsatisfied forward declaration");
    case ER_NESTING: return QStringLiteral("Nesting too deep");
    }
    return QString();
}

} // namespace dunel
