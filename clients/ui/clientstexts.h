#pragma once
// Texts of the client screens shared by their lists.

#include <QString>

namespace dunel {

// A text for one line of a list: its line breaks become blanks.
inline QString OneLine(QString aText) {
    aText.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    aText.replace(u'\r', u' ');
    aText.replace(u'\n', u' ');
    return aText;
}

} // namespace dunel
