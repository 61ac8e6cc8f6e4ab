/*
 * Keeps an INI file as a plain list of lines and answers each lookup by scanning it, so there is
 * no parsed copy to hold in step with the text. Loading decodes and splits the text, saving joins
 * and encodes it. In between, lookups go from the section's header line to its end and then to a
 * key among those lines. Writers check names and values before they touch a line. Line indexes
 * hold only until lines are inserted or erased.
 */
#include "foundation/inifile.h"

#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/tokenizer.h"

#include <QFileInfo>
#include <QHash>

namespace dunel {

namespace {

// True for a "[name]" line, with the name.
bool IsHeader(const QString& aLine, QString* aName = nullptr) {
    const QString line = Trim(aLine);
    if (!line.startsWith(u'[')) return false;
    // The name ends at the first "]"; without one the rest of the line is taken, so "[Main" still
    // opens section Main.
    const int close = line.indexOf(u']');
    if (aName) *aName = Trim(line.mid(1, close < 0 ? -1 : close - 1));
    return true;
}

bool IsComment(const QString& aLine) { return Trim(aLine).startsWith(u';'); }

// Splits a key line; false for lines without '=' and comments.
bool SplitKeyLine(const QString& aLine, QString& aKey, QString& aValue) {
    // Only the first "=" splits, so "a=b=c" is key "a" with value "b=c". On false the key and
    // value keep what they held before.
    const int eq = aLine.indexOf(u'=');
    if (eq < 0 || IsComment(aLine)) return false;
    aKey = Trim(aLine.left(eq));
    aValue = Trim(aLine.mid(eq + 1));
    return true;
}

bool HasLineBreak(const QString& aText) { return aText.contains(u'\r') || aText.contains(u'\n'); }

// As Trim(aText) != aText, without making the trimmed text.
bool HasEdgeBlank(const QString& aText) { return !aText.isEmpty() && (aText.front() <= u' ' || aText.back() <= u' '); }

// A section name that would not read back from its "[name]" line.
QString SectionProblem(const QString& aSection) {
    if (aSection.isEmpty()) return QStringLiteral("пустое имя");
    if (HasLineBreak(aSection)) return QStringLiteral("перевод строки");
    // IsHeader would cut the name there: "a]b" would come back as section "a".
    if (aSection.contains(u']')) return QStringLiteral("знак \"]\"");
    if (HasEdgeBlank(aSection)) return QStringLiteral("пробел в начале или в конце");
    return QString();
}

[[noreturn]] void RaiseUnwritable(const QString& aWhat, const QString& aName, const QString& aProblem) {
    // Control characters are shown escaped, so the message stays one line.
    throw EIniFileError(Format(QStringLiteral("%s \"%s\" нельзя записать в INI-файл: %s"), {aWhat, PercentEncode(aName), aProblem}));
}

} // namespace

QString IniKeyProblem(const QString& aKey) {
    if (aKey.isEmpty()) return QStringLiteral("пустое имя");
    if (HasLineBreak(aKey)) return QStringLiteral("перевод строки");
    // SplitKeyLine cuts at the first "=": key "a=b" with value "1" would come back as key "a" with
    // value "b=1".
    if (aKey.contains(u'=')) return QStringLiteral("знак \"=\"");
    if (HasEdgeBlank(aKey)) return QStringLiteral("пробел в начале или в конце");
    // Such a line would be read as a comment or as the header of a new section.
    if (aKey.startsWith(u';') || aKey.startsWith(u'[')) return QStringLiteral("\";\" или \"[\" в начале");
    return QString();
}

// An empty value passes, and so does one with "=", since the split is at the first "=", which is
// the one after the key.
QString IniValueProblem(const QString& aValue) {
    if (HasLineBreak(aValue)) return QStringLiteral("перевод строки");
    if (HasEdgeBlank(aValue)) return QStringLiteral("пробел в начале или в конце");
    return QString();
}

TIniFile::TIniFile(const QString& aFileName) {
    // A file whose commit is still pending may not stand under its name yet, so it counts as
    // present too.
    if (!QFileInfo::exists(aFileName) && PendingCommitFile(aFileName).isEmpty()) return;
    // Settings files hold a few hundred lines; a far longer one is no
    // settings file and is not loaded whole.
    constexpr int64_t kMaxIniBytes = 16 << 20;
    const TBytes bytes = ReadFileBytes(aFileName, kMaxIniBytes);
    SetText(DecodeText(bytes, kAnsiEncoding));
}

QStringList SplitLines(const QString& aText) {
    QString text = aText;
    // CR LF goes first: if lone CRs were replaced before it, each CR LF would become two line ends
    // and add a blank line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // split gives at least one item, so last() is valid even for an empty text, which ends up with
    // no lines. "a\n\n" keeps one blank line.
    if (lines.last().isEmpty()) lines.removeLast(); // what follows the last line end
    return lines;
}

QString JoinLines(const QStringList& aLines) {
    QString text;
    for (const QString& line : aLines) text += line + QStringLiteral("\r\n");
    return text;
}

void TIniFile::SetText(const QString& aText) { fLines = SplitLines(aText); }

void TIniFile::Save(const QString& aFileName) const {
    // The text is encoded before WriteFileAtomic is entered, so a character that cannot be encoded
    // raises with the file untouched.
    WriteFileAtomic(aFileName, EncodeText(JoinLines(fLines), kAnsiEncoding), TCommitPlace::cpAwayFromTheMainThread);
}

int TIniFile::FindSection(const QString& aSection) const {
    const QString wanted = Trim(aSection);
    QString name;
    for (int i = 0; i < fLines.size(); ++i)
        if (IsHeader(fLines[i], &name) && AnsiSameText(name, wanted)) return i;
    return -1;
}

int TIniFile::SectionEnd(int aHeader) const {
    // A section without lines ends right after its header, so loops from aHeader + 1 to this index
    // simply do not run.
    int i = aHeader + 1;
    while (i < fLines.size() && !IsHeader(fLines[i])) ++i;
    return i;
}

int TIniFile::FindKey(int aHeader, const QString& aKey) const {
    const QString wanted = Trim(aKey);
    const int end = SectionEnd(aHeader);
    QString key, value;
    for (int i = aHeader + 1; i < end; ++i)
        if (SplitKeyLine(fLines[i], key, value) && AnsiSameText(key, wanted)) return i;
    return -1;
}

bool TIniFile::SectionExists(const QString& aSection) const { return FindSection(aSection) >= 0; }

QString TIniFile::ReadString(const QString& aSection, const QString& aKey, const QString& aDefault) const {
    const int header = FindSection(aSection);
    // A missing section and a missing key both end as -1 and give the default; a key that is
    // present with an empty value gives the empty text.
    const int line = header < 0 ? -1 : FindKey(header, aKey);
    if (line < 0) return aDefault;
    QString key, value;
    SplitKeyLine(fLines[line], key, value);
    return value;
}

void TIniFile::WriteString(const QString& aSection, const QString& aKey, const QString& aValue) {
    if (const QString problem = SectionProblem(aSection); !problem.isEmpty())
        RaiseUnwritable(QStringLiteral("Раздел"), aSection, problem);
    if (const QString problem = IniKeyProblem(aKey); !problem.isEmpty()) RaiseUnwritable(QStringLiteral("Ключ"), aKey, problem);
    if (const QString problem = IniValueProblem(aValue); !problem.isEmpty())
        RaiseUnwritable(QStringLiteral("Значение ключа"), aKey, problem);
    // The whole line is replaced later, so the key takes the caller's spelling and blanks around
    // the old "=" are lost.
    const QString newLine = aKey + u'=' + aValue;
    int header = FindSection(aSection);
    if (header < 0) {
        fLines << u'[' + aSection + u']' << newLine;
        return;
    }
    const int line = FindKey(header, aKey);
    if (line >= 0) {
        fLines[line] = newLine;
        return;
    }
    // After the section's last line that is not blank.
    int at = SectionEnd(header);
    while (at > header + 1 && Trim(fLines[at - 1]).isEmpty()) --at;
    // Blank lines before the next header stay behind the new line and go on separating the
    // sections. The search stops at header + 1, so the line cannot land above its own header.
    fLines.insert(at, newLine);
}

void TIniFile::WriteStrings(const QString& aSection, const std::vector<RNameValue>& aValues) {
    // Returns before a header could be added: no pairs must leave no empty section behind.
    if (aValues.empty()) return;
    if (const QString problem = SectionProblem(aSection); !problem.isEmpty())
        RaiseUnwritable(QStringLiteral("Раздел"), aSection, problem);
    // A pass of its own over all pairs, so that a bad last pair is found before the first one is
    // written.
    for (const RNameValue& value : aValues) {
        if (const QString problem = IniKeyProblem(value.Name); !problem.isEmpty())
            RaiseUnwritable(QStringLiteral("Ключ"), value.Name, problem);
        if (const QString problem = IniValueProblem(value.Value); !problem.isEmpty())
            RaiseUnwritable(QStringLiteral("Значение ключа"), value.Name, problem);
    }
    int header = FindSection(aSection);
    if (header < 0) {
        fLines << u'[' + aSection + u']';
        header = static_cast<int>(fLines.size()) - 1;
    }
    // The section's keys (the first line of each counts), then the new
    // lines, which go together after the section's last line that is not
    // blank, in the order written.
    const int end = SectionEnd(header);
    // Folded key name to line index, built once so that each pair costs a lookup and not a scan of
    // the section. Keeping the first line of a repeated key matches what FindKey finds.
    QHash<QString, int> keys;
    QString key, value;
    for (int i = header + 1; i < end; ++i)
        if (SplitKeyLine(fLines[i], key, value))
            if (const QString folded = AnsiSameTextKey(key); !keys.contains(folded)) keys.insert(folded, i);
    // Folded name to place in newLines: a new key given twice overwrites its waiting line, so
    // "new=1" and then "NEW=2" leave only "NEW=2".
    QHash<QString, qsizetype> added;
    QStringList newLines;
    // Lines are only replaced here, not inserted, so end and the indexes in keys stay valid
    // through the loop; that is why new lines wait in newLines.
    for (const RNameValue& pair : aValues) {
        const QString folded = AnsiSameTextKey(pair.Name);
        const QString line = pair.Name + u'=' + pair.Value;
        if (const auto found = keys.constFind(folded); found != keys.cend())
            fLines[*found] = line;
        else if (const auto at = added.constFind(folded); at != added.cend())
            newLines[*at] = line;
        else {
            added.insert(folded, newLines.size());
            newLines << line;
        }
    }
    int at = end;
    while (at > header + 1 && Trim(fLines[at - 1]).isEmpty()) --at;
    fLines = fLines.mid(0, at) + newLines + fLines.mid(at);
}

std::vector<RNameValue> TIniFile::ReadSectionValues(const QString& aSection) const {
    // A key that occurs twice is returned twice, unlike ReadString, which sees the first. A
    // missing section and one without keys both give an empty result.
    std::vector<RNameValue> result;
    const int header = FindSection(aSection);
    if (header < 0) return result;
    const int end = SectionEnd(header);
    QString key, value;
    for (int i = header + 1; i < end; ++i)
        if (SplitKeyLine(fLines[i], key, value)) result.emplace_back(key, value);
    return result;
}

void TIniFile::EraseSection(const QString& aSection) {
    const int header = FindSection(aSection);
    // Comments and blank lines of the section go with it. Just the first section of that name is
    // removed; a later one with the same name is then the one found.
    if (header >= 0) fLines.erase(fLines.begin() + header, fLines.begin() + SectionEnd(header));
}

} // namespace dunel
