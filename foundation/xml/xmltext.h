#pragma once
// The text form of the XML node model: the writer (indented or one-line)
// and the reader, a tolerant parser that can also insist that tags close
// in order (strict mode).

#include "foundation/xml/xmlentities.h"
#include "foundation/xml/xmltypes.h"

#include <QByteArrayView>
#include <QStringConverter>

namespace dunel {

// The writers check each node as they write it and hand nothing on before
// the whole tree has passed; they raise ELyxXmlException for what the text
// form cannot hold at all (a comment with "-->", a name the reader would
// split or take for other markup, children of a non-element), for an empty
// text among other nodes, and for a document without an element. What they
// write is XML 1.0 with namespaces (the named entities of HTML aside): a
// tree that is XML reads back as itself, node for node; any other reads
// back as its XML form, which is written the same again, so a file reaches
// its form at its first save:
// - a name that is no XML name without ":" has "_" for each character XML
//   does not allow there, and in front when it cannot begin a name or is
//   reserved (an instruction's "xml...", an attribute "xmlns"); "_" for none;
// - of attributes that share a written name only the first is written (the
//   one every lookup finds);
// - a comment has a blank between two hyphens and after a last one;
// - a declaration other than one "DOCTYPE name" before the element of a top
//   level is written as a comment, an XML declaration other than version
//   1.0 in UTF-8 first at a top level as an instruction "_xml";
// - a CDATA section that holds "]]>" or "<![CDATA[" is written as text;
// - texts side by side are written as one, and an element whose children
//   are all text on one line (with no content when the text is empty);
// - a document's text and sections outside its element, and any element
//   after the first, are not written.
// A character XML 1.0 does not allow (ReplaceNonXmlChars) is written as
// U+FFFD, as the reader reads it, and blanks at the edges of a text as
// character references, since the reader trims text.

// name="value" pairs joined with single spaces, values escaped.
QString AttrsToXmlText(const ILyxXmlAttributesPtr& aAttributes);
// One node and its sub-tree; a negative level writes one line, a level of 0
// or more writes indented lines (the level is the node's depth; below 64
// levels the indent grows no further).
QString NodeToXmlText(const ILyxXmlNodePtr& aNode, int32_t aLevel, const QString& aEOL, const QString& aIndent);
QString ChildNodesToXmlText(const ILyxXmlNodesPtr& aNodes, int32_t aLevel, const QString& aEOL, const QString& aIndent);
// Indented from level 0 when aEOL is not empty, on one line otherwise.
QString DocumentToXmlText(const ILyxXmlDocumentPtr& aDocument, const QString& aEOL, const QString& aIndent);
// The same text appended to aOut in UTF-8 (the savers write it to their
// stream once it is complete).
void WriteDocumentXml(TXmlOut& aOut, const ILyxXmlDocumentPtr& aDocument, const QString& aEOL, const QString& aIndent);

// Raises ELyxXmlException, with the reader's words, when the text of the
// document as the writers write it would be refused by a reader given
// aLimits (too many nodes and attributes, or nodes too deep), and for what
// the writers refuse, so that a saver can refuse it before writing
// anything. It walks the tree as the writers do, writing nothing.
void CheckXmlLimits(const ILyxXmlDocumentPtr& aDocument, const TXmlLimits& aLimits);

// Empties the list and fills it with the top-level nodes of the text, at
// any depth: nothing here recurses.
// Strict mode raises ELyxXmlParsingError for a closing tag that closes no
// open element or not the innermost one; the list then holds what was read.
// Both modes refuse what the writer could not write back (a misquoted
// attribute name), so that whatever is read can be written. Text on both
// sides of a closing tag that tolerant reading passes over is one text
// node, and so is a CDATA section cut off inside a section within it. A
// character XML 1.0 does not allow, written as it is or as a reference, is
// read as U+FFFD.
// Elements named in aAutoCloseTagNames (any letter case) never take children.
// Both modes refuse text beyond aLimits; the list then holds what was read.
void ParseXmlText(const ILyxXmlNodesPtr& aNodes, QStringView aText, bool aStrictMode,
                  const QStringList& aAutoCloseTagNames = {}, const TXmlLimits& aLimits = {});
// ParseXmlText of the bytes decoded as UTF-8 (DecodeXmlText), reading valid
// UTF-8 without decoding it whole first.
void ParseXmlUtf8(const ILyxXmlNodesPtr& aNodes, QByteArrayView aBytes, bool aStrictMode,
                  const QStringList& aAutoCloseTagNames = {}, const TXmlLimits& aLimits = {});
// Bytes to text in an encoding; a byte-order mark in them is kept as text.
QString DecodeXmlText(QStringConverter::Encoding aEncoding, QByteArrayView aBytes);
// The node becomes a copy of the first node of the text (cleared when the
// text is empty or holds no node).
void LoadNodeFromXmlText(const ILyxXmlNodePtr& aNode, const QString& aText, bool aStrictMode,
                         const QStringList& aAutoCloseTagNames = {});

} // namespace dunel
