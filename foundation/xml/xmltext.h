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
// the whole tree has passed; they raise ELyxXmlException for what no form
// of the text can hold (a comment with "-->", a name the reader would split
// or take for other markup, children of a non-element) and for what the
// reader never makes and would read back as other nodes: an empty text
// alone among other nodes, and a CDATA section that holds "]]>" among
// other nodes. What they write reads back as the same tree, node for node,
// but: texts side by side are written as one and read back as one (the
// reader makes none); an element's only child that is a CDATA section that
// cannot stay one is written as text, and an empty text reads back as no
// child, the element's text the same either way. A character XML 1.0 does
// not allow (ReplaceNonXmlChars) is written as U+FFFD, as the reader reads
// it, and blanks at the edges of a text as character references, since the
// reader trims text.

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
// list as the writers write it would be refused by a reader given aLimits
// (too many nodes and attributes, or nodes too deep), so that a saver can
// refuse it before writing anything.
void CheckXmlLimits(const ILyxXmlNodesPtr& aNodes, const TXmlLimits& aLimits);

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
