#include "shell/markdownprepare.h"

#include "foundation/fileutils.h"

#include <QStringList>
#include <cmark.h>
#include <cstdlib>
#include <memory>
#include <vector>

namespace dunel {

namespace {

struct TCmarkNodeFree {
    void operator()(cmark_node* aNode) const { cmark_node_free(aNode); }
};
struct TCmarkIterFree {
    void operator()(cmark_iter* aIter) const { cmark_iter_free(aIter); }
};

// The text pieces of a heading joined by single blanks: pieces carry their
// own blanks ("Hello ", "big"), so runs of blanks become one, and the ends
// are trimmed.
QString HeadingText(cmark_node* aHeading) {
    QStringList pieces;
    const std::unique_ptr<cmark_iter, TCmarkIterFree> iter(cmark_iter_new(aHeading));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (event == CMARK_EVENT_ENTER && (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE))
            pieces << QString::fromUtf8(cmark_node_get_literal(node));
    }
    return pieces.join(u' ').simplified();
}

QString FirstLevel1Heading(cmark_node* aDocument) {
    for (cmark_node* node = cmark_node_first_child(aDocument); node; node = cmark_node_next(node))
        if (cmark_node_get_type(node) == CMARK_NODE_HEADING && cmark_node_get_heading_level(node) == 1) return HeadingText(node);
    return {};
}

const char* const kCutNote = "Документ слишком велик или сложен: показано только его начало.";

bool IsBlockContainer(cmark_node_type aType) { return aType == CMARK_NODE_BLOCK_QUOTE || aType == CMARK_NODE_LIST; }
bool IsInlineContainer(cmark_node_type aType) {
    return aType == CMARK_NODE_EMPH || aType == CMARK_NODE_STRONG || aType == CMARK_NODE_LINK || aType == CMARK_NODE_IMAGE;
}

// The text of a node's subtree, breaks as blanks.
QByteArray PlainText(cmark_node* aNode) {
    QByteArray text;
    const std::unique_ptr<cmark_iter, TCmarkIterFree> iter(cmark_iter_new(aNode));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* node = cmark_iter_get_node(iter.get());
        if (const char* literal = cmark_node_get_literal(node)) text += literal;
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK || type == CMARK_NODE_PARAGRAPH ||
            type == CMARK_NODE_HEADING || type == CMARK_NODE_CODE_BLOCK)
            text += ' ';
    }
    return text.simplified();
}

cmark_node* TextNode(const QByteArray& aText) {
    cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
    cmark_node_set_literal(text, aText.constData());
    return text;
}

// Nesting deeper than TPrepareMarkdown::kMaxDepth block quotes and lists,
// or emphasis and links, costs the viewer time that grows with its square:
// such a node is shown as its plain text instead (a paragraph in place of
// a block).
void FlattenDeepNodes(cmark_node* aDocument) {
    std::vector<cmark_node*> deep;
    {
        const std::unique_ptr<cmark_iter, TCmarkIterFree> iter(cmark_iter_new(aDocument));
        int blocks = 0;
        int inlines = 0;
        cmark_event_type event;
        while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            cmark_node* node = cmark_iter_get_node(iter.get());
            const cmark_node_type type = cmark_node_get_type(node);
            int* depth = IsBlockContainer(type) ? &blocks : IsInlineContainer(type) ? &inlines : nullptr;
            if (!depth) continue;
            if (event == CMARK_EVENT_EXIT) {
                --*depth;
            } else if (*depth == TPrepareMarkdown::kMaxDepth) {
                deep.push_back(node);
                // Its inside is not walked, and its exit is passed over.
                cmark_iter_reset(iter.get(), node, CMARK_EVENT_EXIT);
            } else {
                ++*depth;
            }
        }
    }
    for (cmark_node* node : deep) {
        cmark_node* text = TextNode(PlainText(node));
        cmark_node* replacement = text;
        if (IsBlockContainer(cmark_node_get_type(node))) {
            replacement = cmark_node_new(CMARK_NODE_PARAGRAPH);
            cmark_node_append_child(replacement, text);
        }
        cmark_node_insert_before(node, replacement);
        cmark_node_free(node);
    }
}

// Leaves out everything after the first TPrepareMarkdown::kMaxNodes nodes;
// true when something was.
bool CutAfterMaxNodes(cmark_node* aDocument) {
    cmark_node* last = nullptr;
    {
        const std::unique_ptr<cmark_iter, TCmarkIterFree> iter(cmark_iter_new(aDocument));
        int count = 0;
        cmark_event_type event;
        while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE)
            if (event == CMARK_EVENT_ENTER && ++count > TPrepareMarkdown::kMaxNodes) {
                last = cmark_iter_get_node(iter.get());
                break;
            }
    }
    if (!last) return false;
    // The node and all that follows it, on every level up to the document.
    for (cmark_node* node = last; node && node != aDocument;) {
        while (cmark_node* next = cmark_node_next(node)) cmark_node_free(next);
        cmark_node* parent = cmark_node_parent(node);
        if (node == last) cmark_node_free(node);
        node = parent;
    }
    return true;
}

// Zero-width spaces into the words longer than kMaxWordLength of the text
// the viewer lays out as flowing lines. A word runs on across emphasis,
// links and code spans; a blank, a break or a new block ends it. Code
// blocks keep their lines (they are never wrapped), and pictures' alternate
// texts are not laid out.
void BreakLongWords(cmark_node* aDocument) {
    const QChar kBreak(0x200B);
    const std::unique_ptr<cmark_iter, TCmarkIterFree> iter(cmark_iter_new(aDocument));
    int run = 0;
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_IMAGE && event == CMARK_EVENT_ENTER) {
            cmark_iter_reset(iter.get(), node, CMARK_EVENT_EXIT);
            continue;
        }
        if (event != CMARK_EVENT_ENTER) continue;
        if (type != CMARK_NODE_TEXT && type != CMARK_NODE_CODE) {
            // A block or a break starts a new line; emphasis and links do not.
            if (type <= CMARK_NODE_LAST_BLOCK || type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) run = 0;
            continue;
        }
        const QString text = QString::fromUtf8(cmark_node_get_literal(node));
        QString broken;
        qsizetype done = 0;
        bool changed = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            // Only where the viewer surely breaks a line: not at a no-break space.
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x200B) {
                run = 0;
                continue;
            }
            // Never between the halves of a pair, nor before a combining
            // mark while marks are few.
            const bool held = QChar::isLowSurrogate(c) || (QChar::isMark(c) && run < TPrepareMarkdown::kMaxWordLength + 8);
            if (run >= TPrepareMarkdown::kMaxWordLength && !held) {
                broken += QStringView(text).sliced(done, i - done);
                broken += kBreak;
                done = i;
                changed = true;
                run = 0;
            }
            ++run;
        }
        if (!changed) continue;
        broken += QStringView(text).sliced(done);
        cmark_node_set_literal(node, broken.toUtf8().constData());
    }
}

void ReplaceFirst(QString& aText, const QString& aPlaceholder, const QString& aValue) {
    const qsizetype at = aText.indexOf(aPlaceholder, 0, Qt::CaseInsensitive);
    if (at >= 0) aText.replace(at, aPlaceholder.size(), aValue);
}

} // namespace

TPrepareMarkdown::TPrepareMarkdown() : fTemplate(DefaultTemplate()) {}

QString TPrepareMarkdown::DefaultTemplate() {
    return QStringList{QStringLiteral("<!DOCTYPE html>"),
                       QStringLiteral("<html lang=\"ru\">"),
                       QStringLiteral("    <head>"),
                       QStringLiteral("        <title><!-- title --></title>"),
                       QStringLiteral("        <link rel=\"stylesheet\" href=\"markdown.css\"/>"),
                       QStringLiteral("    </head>"),
                       QStringLiteral("    <body>"),
                       QStringLiteral("        <div id=\"md\">"),
                       QStringLiteral("            <!-- content -->"),
                       QStringLiteral("        </div>"),
                       QStringLiteral("    </body>"),
                       QStringLiteral("</html>")}
               .join(u'\n') +
           u'\n';
}

bool TPrepareMarkdown::LoadTemplateFromFile(const QString& aFileName) {
    const TSecretFile file = ReadSecretFile(aFileName, kMaxSourceBytes);
    if (file.Fault != TSecretFileFault::sffNone) return false;
    fTemplate = QString::fromUtf8(reinterpret_cast<const char*>(file.Bytes.data()), static_cast<qsizetype>(file.Bytes.size()));
    return true;
}

void TPrepareMarkdown::ProcessEx() {
    QByteArray source = fSource.toUtf8();
    bool cut = false;
    if (source.size() > kMaxSourceBytes) {
        // Cut between characters: never inside a UTF-8 sequence.
        qsizetype end = kMaxSourceBytes;
        while (end > 0 && (static_cast<uchar>(source.at(end)) & 0xC0) == 0x80) --end;
        source.truncate(end);
        cut = true;
    }
    // Safe rendering: raw HTML is left out, dangerous link schemes dropped.
    constexpr int kOptions = CMARK_OPT_SAFE | CMARK_OPT_VALIDATE_UTF8;
    const std::unique_ptr<cmark_node, TCmarkNodeFree> document(
        cmark_parse_document(source.constData(), static_cast<size_t>(source.size()), kOptions));
    FlattenDeepNodes(document.get());
    if (CutAfterMaxNodes(document.get())) cut = true;
    if (cut) {
        cmark_node* note = cmark_node_new(CMARK_NODE_PARAGRAPH);
        cmark_node* emphasis = cmark_node_new(CMARK_NODE_EMPH);
        cmark_node_append_child(emphasis, TextNode(kCutNote));
        cmark_node_append_child(note, emphasis);
        cmark_node_append_child(document.get(), note);
    }
    if (fTitle.isEmpty()) fTitle = FirstLevel1Heading(document.get());
    BreakLongWords(document.get());
    char* rendered = cmark_render_html(document.get(), kOptions);
    const QString html = QString::fromUtf8(rendered);
    std::free(rendered);
    QString page = fTemplate;
    ReplaceFirst(page, QStringLiteral("<!-- title -->"), fTitle.toHtmlEscaped());
    ReplaceFirst(page, QStringLiteral("<!-- content -->"), html);
    fHtml = page;
}

} // namespace dunel
