#pragma once
// Rules of what the text form can hold, shared by the writer, which refuses
// a tree it cannot write, and by the reader, which refuses such text as it
// reads it, so that what loads can be saved.

#include <QString>

namespace dunel {

// White space as the reader splits and trims at it.
inline bool IsXmlSpace(QChar aChar) { return aChar == u' ' || aChar == u'\t' || aChar == u'\r' || aChar == u'\n'; }

// The reader splits attributes at blanks outside double quotes and takes
// the name up to the first "=". Names with quotes or blanks come from text
// only where the quotes fall so that each attribute stays one piece (the
// writer writes such names in their XML form, without quotes).
// Calls aForEach(aProc) to hand the names in order to aProc(name, value);
// returns the first name that would not read back, or null.
template <typename ForEach>
const QString* MisquotedXmlAttrName(ForEach&& aForEach) {
    const QString* misquoted = nullptr;
    bool quoted = false;
    bool first = true;
    aForEach([&](const QString& aName, const QString&) {
        if (misquoted) return;
        if (quoted && !first) { // the blank before it would not split
            misquoted = &aName;
            return;
        }
        first = false;
        for (QChar c : aName) {
            if (c == u'"') quoted = !quoted;
            else if (!quoted && IsXmlSpace(c)) misquoted = &aName;
        }
    });
    return misquoted;
}

} // namespace dunel
