#pragma once
// An INI file held in memory, read and written the way the Windows profile
// functions treat one, for files that existing installations wrote:
//   - sections in square brackets, then key=value lines; comments, blank
//     lines and unknown lines stay as they stand, in their order;
//   - section and key names match ignoring case (every letter); the first
//     section and the first key of a name count;
//   - names and values are read without surrounding blanks;
//   - a written key replaces its line in place, or follows the last line of
//     its section; a new section goes at the end;
//   - the text is CP1251, lines end in CR LF (CR or LF alone are read too).
// Names and values are written only when they read back as written: a line
// break would add lines and sections of its own, and a name with "=", a
// leading ";" or "[" or blanks at an end would read back as another one.
// One object, one thread.

#include "foundation/exceptions.h"
#include "foundation/types.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace dunel {

// The lines of a text: CR LF, LF or CR end a line, and the text after the
// last line end is a line when it is not empty.
QStringList SplitLines(const QString& aText);
// The lines as one text, each followed by CR LF.
QString JoinLines(const QStringList& aLines);

// A section, key or value that would not read back as written.
DUNEL_DECLARE_EXCEPTION(EIniFileError, Exception);

// Why a key or a value would not read back as written (a Russian phrase),
// empty when it would. Blanks are every character up to ' '.
QString IniKeyProblem(const QString& aKey);
QString IniValueProblem(const QString& aValue);

class TIniFile {
public:
    TIniFile() = default;
    // Reads the file; a missing file gives an empty one (EFOpenError when it
    // exists but cannot be read).
    explicit TIniFile(const QString& aFileName);

    // Writes the file through a temporary beside it; EConvertError when a
    // text holds characters that CP1251 lacks (nothing is written then). On
    // the main thread the sync and rename leave it once the program allows it
    // (AllowCommitsAway): the file reads back at once all the same.
    void Save(const QString& aFileName) const;

    QString ReadString(const QString& aSection, const QString& aKey, const QString& aDefault = QString()) const;
    // EIniFileError, the lines unchanged, for a section, key or value that
    // would not read back as written (see above).
    void WriteString(const QString& aSection, const QString& aKey, const QString& aValue);
    // WriteString for each pair in turn, in a time that grows with the
    // section and the pairs, not with their product; EIniFileError before
    // any line changes when one of them cannot be written.
    void WriteStrings(const QString& aSection, const std::vector<RNameValue>& aValues);
    // The key=value lines of the section in file order.
    std::vector<RNameValue> ReadSectionValues(const QString& aSection) const;
    // Removes the section's header and every line up to the next section.
    void EraseSection(const QString& aSection);
    bool SectionExists(const QString& aSection) const;

    const QStringList& Lines() const { return fLines; }
    void SetText(const QString& aText);

private:
    // Index of the section's header line, -1 when absent.
    int FindSection(const QString& aSection) const;
    // One past the section's last line (the next header or the end).
    int SectionEnd(int aHeader) const;
    int FindKey(int aHeader, const QString& aKey) const;

    QStringList fLines;
};

} // namespace dunel
