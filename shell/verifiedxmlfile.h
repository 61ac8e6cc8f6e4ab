#pragma once
// Writing and reading the program's own XML files (configuration, desktop).
//
// Writing: so that a crash, a full disk or a bad write never costs the
// previous file, the document is written to a temporary file in the same
// folder (UTF-8 with a byte-order mark, CR LF, two-space indent), the
// temporary is read back into a fresh document, and only a temporary that
// reads back whole, with a root element, is renamed over the file.
//
// Reading: a file is used only when it is a whole document of its own kind.
// A damaged one (too large, not XML, nested too deep, another root, cut
// short) is not used: it is moved aside under a name that says so before
// the program can write over it, and what was wrong is said in words of
// the program, never with the file's own bytes.
//
// Any thread (the desktop is written by a pool task); the document must not
// change while it is written.

#include "foundation/exceptions.h"
#include "foundation/streams.h"
#include "foundation/xml/xmltypes.h"

#include <functional>

namespace dunel {

// The written temporary did not read back; the file was left as it was.
DUNEL_DECLARE_EXCEPTION(EXmlReadBackError, Exception);

// Reads a written file's bytes back into a document; the real one parses
// the stream with the XML library. A test may put another in its place.
using TXmlReadBack = std::function<void(TStream& aStream, const ILyxXmlDocumentPtr& aDocument)>;
void ReadBackXml(TStream& aStream, const ILyxXmlDocumentPtr& aDocument);

// Raises what the write raised (the file untouched), or EXmlReadBackError
// with the reader's message.
void WriteXmlFileVerified(const ILyxXmlDocumentPtr& aDocument, const QString& aFileName, const QString& aRootName,
                          const TXmlReadBack& aReadBack = ReadBackXml);

// The program's settings files stay below a few hundred kilobytes even with
// the customisation of many packages; a file beyond this is refused before
// it is read, so that it cannot take the machine's memory.
constexpr int64_t kMaxSettingsFileBytes = 32 * 1024 * 1024;
// Their elements nest a few dozen levels at most.
constexpr int32_t kMaxSettingsFileDepth = 512;

// Why a settings file was not used, and where it lies now.
struct TSettingsFileDamage {
    QString Reason; // for the user; empty when the file was read whole
    QString KeptAs; // the damaged file's new name; empty when it could not be moved
    bool Damaged() const { return !Reason.isEmpty(); }
};

// A settings file that was not used (the message says why and where it was kept).
class ESettingsFileDamaged : public Exception {
public:
    explicit ESettingsFileDamaged(TSettingsFileDamage aDamage);
    const char* ClassName() const noexcept override { return "ESettingsFileDamaged"; }
    const TSettingsFileDamage& Damage() const { return fDamage; }

private:
    TSettingsFileDamage fDamage;
};

// Reads the existing file aFileName into aDocument. A file without any
// element leaves the document without a root; a damaged file (see above)
// leaves it empty, is moved aside, and its damage comes back.
TSettingsFileDamage ReadSettingsXmlFile(const ILyxXmlDocumentPtr& aDocument, const QString& aFileName,
                                        const QString& aRootName);
// The user's message about a damaged settings file.
QString SettingsFileDamageText(const QString& aFileName, const TSettingsFileDamage& aDamage);

} // namespace dunel
