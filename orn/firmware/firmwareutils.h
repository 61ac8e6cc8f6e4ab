#pragma once
// The bricks of the package file format and its neighbours:
//   block      a signed 32-bit little-endian length N, then N bytes: a zlib
//              stream (default level) of an XML document's text (UTF-8 with a
//              byte-order mark, two-space indent, CR LF), enciphered after
//              compression for the main document; N counts the stored bytes
//   Base64     in lines of 76 characters separated by CR LF
//   file names a package's file is its ID with the extension of its version
//              in the firmware folder, found there in any letter case
//
// Package files are outside input: a length that is negative or runs past
// the end of the stream raises EReadError before anything is allocated,
// inflating stops at kMaxXmlBlockSize, bytes after a block's compressed
// stream are refused, and the XML read stops at kPackageXmlLimits
// (ELyxXmlParsingError). Every error of a block names it: "Блок 4 (work): ...".
// Stateless; any thread.

#include "foundation/exceptions.h"
#include "foundation/streams.h"
#include "foundation/types.h"
#include "foundation/xml/xmltypes.h"

#include <QString>
#include <cstdint>

namespace dunel {

class ICrypt;

// The largest XML text one block may inflate to.
constexpr int64_t kMaxXmlBlockSize = int64_t{256} * 1024 * 1024;
// What one block's XML may build: far beyond any real package (a few
// thousand nodes, nested a dozen deep; a large one a few hundred thousand),
// and small enough that a hostile block is refused within a second and a
// few hundred megabytes.
constexpr TXmlLimits kPackageXmlLimits{.MaxDepth = 256, .MaxNodes = 1'000'000};

// The zlib stream is damaged, or inflates beyond kMaxXmlBlockSize; a
// block's XML does not parse, or holds what the package model refuses.
DUNEL_DECLARE_EXCEPTION(EFirmwareDataError, Exception);
// A package ID that cannot be a file name in the firmware folder.
DUNEL_DECLARE_EXCEPTION(EFirmwareFileName, Exception);

// The blocks of a file in their order, numbered from 1 (props, main, consts,
// work, styles, visual).
constexpr int kFirmwareBlockCount = 6;
enum TFirmwareBlock : int { fbProps = 1, fbMain, fbConsts, fbWork, fbStyles, fbVisual };
// "Блок 4 (work)", the prefix of the block's errors.
QString FirmwareBlockTitle(int aBlock);
// Runs aRead; an Exception out of it comes back as EFirmwareDataError
// "<block title>: <message>" (stream errors keep their class), so every
// failure of a block's content says where it is.
template <typename F>
void WithinFirmwareBlock(int aBlock, F&& aRead);

// The bytes of block aBlock (the next in the stream), deciphered (with a
// cipher) and inflated.
TBytes ReadBlockBytes(TStream& aStream, ICrypt* aCrypt, int aBlock);
// Deflates the bytes, enciphers them (with a cipher) and writes the block.
void WriteBlockBytes(TStream& aStream, const TBytes& aBytes, ICrypt* aCrypt);
// The two halves of it: the stored bytes of a block, and their writing.
TBytes PackBlockBytes(const TBytes& aBytes, ICrypt* aCrypt);
void WritePackedBlock(TStream& aStream, const TBytes& aPacked);
// The block read, deciphered and inflated as ReadBlockBytes does, parsed
// into the document, replacing its content.
void ReadXmlBlock(const ILyxXmlDocumentPtr& aDocument, TStream& aStream, ICrypt* aCrypt, int aBlock);
// EFirmwareDataError "<block title>: ..." when the document's text holds
// more than ReadXmlBlock accepts (kPackageXmlLimits).
void CheckXmlBlock(const ILyxXmlDocumentPtr& aDocument, int aBlock);
// The stored bytes of the document's text as block aBlock (write them
// with WritePackedBlock, after CheckXmlBlock). A text longer than
// ReadXmlBlock inflates (kMaxXmlBlockSize), and a tree the writer refuses,
// raise EFirmwareDataError with the block's title.
TBytes PackXmlBlock(const ILyxXmlDocumentPtr& aDocument, ICrypt* aCrypt, int aBlock);
void SkipBlock(TStream& aStream, int aBlock);

TBytes ZlibDeflate(const uint8_t* aData, size_t aSize);
// EFirmwareDataError for a damaged or truncated stream, trailing bytes
// after it, or more than aMaxSize bytes of output.
TBytes ZlibInflate(const uint8_t* aData, size_t aSize, int64_t aMaxSize);

// An attribute's text; empty when the element has no such attribute.
QString AttrOrEmpty(const ILyxXmlNodePtr& aNode, const QString& aName);

// The document's text as the block stores it. A document without an element
// (a damaged block the loader read) is stored as its nodes stand, and as no
// text at all when it has none.
TBytes XmlDocumentBytes(const ILyxXmlDocumentPtr& aDocument);

QString EncodeBase64Lines(const TBytes& aBytes);
// Line breaks and blanks are skipped; other characters outside the alphabet
// are skipped too.
TBytes DecodeBase64Lines(const QString& aText);
// As DecodeBase64Lines, but false for any character outside the alphabet
// (blanks and line breaks aside) or a malformed end.
bool TryDecodeBase64Lines(const QString& aText, TBytes& aBytes);

// aFileName with the text after its last '.' (the dot included) replaced by
// aExtension; without a dot aExtension is appended.
QString ChangeFileExt(const QString& aFileName, const QString& aExtension);
// The file name (no folder) of a package: the ID with aExtension. Raises
// EFirmwareFileName unless the ID is a plain name: not empty, no '/', '\',
// control character, nor "." or "..".
QString PackageFileName(const QString& aID, const QString& aExtension);
// The entry of aFolder whose name equals aName in any letter case (the first
// in sorted order when several do), as a full path; empty when none.
QString FindFileNoCase(const QString& aFolder, const QString& aName);
// The path of a package file in aFolder: an existing file of that name in
// any letter case, else the name as given.
QString PackageFilePath(const QString& aFolder, const QString& aID, const QString& aExtension);

// The last-write time of a file as local time in whole seconds; EFOpenError
// when it cannot be read.
TDateTime FileWriteTimeSeconds(const QString& aFileName);
// Whole seconds of a date-time (towards zero), the resolution at which
// package file times are compared.
TDateTime TruncToSeconds(TDateTime aValue);

template <typename F>
void WithinFirmwareBlock(int aBlock, F&& aRead) {
    try {
        aRead();
    } catch (const EStreamError&) {
        throw;
    } catch (const EFirmwareDataError& e) {
        if (e.Message().startsWith(FirmwareBlockTitle(aBlock))) throw;
        throw EFirmwareDataError(FirmwareBlockTitle(aBlock) + QStringLiteral(": ") + e.Message());
    } catch (const Exception& e) {
        throw EFirmwareDataError(FirmwareBlockTitle(aBlock) + QStringLiteral(": ") + e.Message());
    }
}

} // namespace dunel
