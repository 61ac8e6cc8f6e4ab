#pragma once
// Numbers in tests that run under any locale (C, C.UTF-8, ru_RU.UTF-8).
// CLocaleDouble: the double a decimal text stands for as the C locale reads
// it ('.' as the separator): the reference the program's number readers are
// compared with. std::strtod and std::stod follow the process's locale,
// which Qt takes from the environment, so under a Russian locale they stop
// at the '.'. InUsersDecimals: an expected label of a text the user reads,
// which the program writes with the user's decimal separator.

#include "foundation/formatsettings.h"

#include <QString>
#include <QStringList>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace dunel {

inline double CLocaleDouble(const std::string& aText) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(aText.c_str(), nullptr, c);
}

// aText with its '.' as the user's decimal separator.
inline QString InUsersDecimals(QString aText) { return aText.replace(u'.', DefaultFormatSettings().DecimalSeparator); }
inline QStringList InUsersDecimals(QStringList aTexts) {
    for (QString& text : aTexts) text = InUsersDecimals(text);
    return aTexts;
}

} // namespace dunel
