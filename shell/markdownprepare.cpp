#include "shell/markdownprepare.h"

#include <QFile>
#include <QStringList>
#include <cmark.h>
#include <cstdlib>
#include <memory>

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
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly)) return false;
    fTemplate = QString::fromUtf8(file.readAll());
    return true;
}

void TPrepareMarkdown::ProcessEx() {
    const QByteArray source = fSource.toUtf8();
    // Safe rendering: raw HTML is left out, dangerous link schemes dropped.
    constexpr int kOptions = CMARK_OPT_SAFE | CMARK_OPT_VALIDATE_UTF8;
    const std::unique_ptr<cmark_node, TCmarkNodeFree> document(
        cmark_parse_document(source.constData(), static_cast<size_t>(source.size()), kOptions));
    char* rendered = cmark_render_html(document.get(), kOptions);
    const QString html = QString::fromUtf8(rendered);
    std::free(rendered);
    if (fTitle.isEmpty()) fTitle = FirstLevel1Heading(document.get());
    QString page = fTemplate;
    ReplaceFirst(page, QStringLiteral("<!-- title -->"), fTitle.toHtmlEscaped());
    ReplaceFirst(page, QStringLiteral("<!-- content -->"), html);
    fHtml = page;
}

} // namespace dunel
