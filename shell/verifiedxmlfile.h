#pragma once
// Writing the program's own XML files (configuration, desktop) so that a
// crash, a full disk or a bad write never costs the previous file: the
// document is written to a temporary file in the same folder (UTF-8 with a
// byte-order mark, CR LF, two-space indent), the temporary is read back
// into a fresh document, and only a temporary that reads back whole, with
// a root element, is renamed over the file.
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

} // namespace dunel
