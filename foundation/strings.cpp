#include "foundation/strings.h"

namespace dunel {

namespace {
inline char16_t UpAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
inline char16_t LowAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
inline int Sign(int v) { return (v > 0) - (v < 0); }
} // namespace

QString UpperCase(const QString& s) {
    QString r = s;
    for (QChar& c : r) c = QChar(UpAscii(c.unicode()));
    return r;
}

QString LowerCase(const QString& s) {
    QString r = s;
    for (QChar& c : r) c = QChar(LowAscii(c.unicode()));
    return r;
}

int CompareText(const QString& a, const QString& b) {
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const char16_t x = UpAscii(a[i].unicode());
        const char16_t y = UpAscii(b[i].unicode());
        if (x != y) return x < y ? -1 : 1;
    }
    return Sign(a.size() - b.size());
}

bool SameText(const QString& a, const QString& b) { return a.size() == b.size() && CompareText(a, b) == 0; }

int CompareStr(const QString& a, const QString& b) { return Sign(QString::compare(a, b, Qt::CaseSensitive)); }

QString AnsiUpperCase(const QString& s) { return s.toUpper(); }
QString AnsiLowerCase(const QString& s) { return s.toLower(); }
bool AnsiSameText(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }
int AnsiCompareText(const QString& a, const QString& b) { return Sign(QString::compare(a, b, Qt::CaseInsensitive)); }
int AnsiCompareStr(const QString& a, const QString& b) { return Sign(QString::compare(a, b, Qt::CaseSensitive)); }

bool StartsText(const QString& prefix, const QString& text) {
    return text.size() >= prefix.size() && SameText(text.left(prefix.size()), prefix);
}

bool EndsText(const QString& suffix, const QString& text) {
    return text.size() >= suffix.size() && SameText(text.right(suffix.size()), suffix);
}

bool ContainsText(const QString& text, const QString& sub) { return UpperCase(text).contains(UpperCase(sub)); }

int Pos(const QString& sub, const QString& s, int offset) {
    if (sub.isEmpty() || offset < 1) return 0;
    return s.indexOf(sub, offset - 1) + 1;
}

QString Copy(const QString& s, int index1, int count) {
    if (index1 < 1) index1 = 1;
    if (count <= 0 || index1 > s.size()) return QString();
    return s.mid(index1 - 1, count);
}

QString TrimLeft(const QString& s) {
    int i = 0;
    while (i < s.size() && s[i].unicode() <= u' ') ++i;
    return s.mid(i);
}

QString TrimRight(const QString& s) {
    int j = s.size();
    while (j > 0 && s[j - 1].unicode() <= u' ') --j;
    return s.left(j);
}

QString Trim(const QString& s) { return TrimRight(TrimLeft(s)); }

QString StringOfChar(QChar c, int count) { return count > 0 ? QString(count, c) : QString(); }

QString StringReplaceAll(const QString& s, const QString& from, const QString& to, bool ignoreCase) {
    if (from.isEmpty()) return s;
    if (!ignoreCase) {
        QString r = s;
        return r.replace(from, to, Qt::CaseSensitive);
    }
    const QString us = UpperCase(s);
    const QString uf = UpperCase(from);
    QString out;
    int i = 0;
    for (;;) {
        const int k = us.indexOf(uf, i);
        if (k < 0) break;
        out += QStringView(s).mid(i, k - i);
        out += to;
        i = k + from.size();
    }
    out += QStringView(s).mid(i);
    return out;
}

} // namespace dunel
