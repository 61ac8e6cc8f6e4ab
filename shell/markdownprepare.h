#pragma once
// Markdown (CommonMark) turned into a complete HTML page through a template.
// Raw HTML inside the Markdown is not passed on, and links with a scheme
// that could run something ("javascript:" and the like) are dropped: the
// documents are shown as text, never as active content.
//
// The template holds "<!-- title -->" and "<!-- content -->"; the first of
// each (letters in any case) receives the page title (escaped) and the
// rendered HTML. The title, unless given, is the text of the first level-1
// heading.
//
// A plain object: any thread, one object to a thread.

#include <QString>

namespace dunel {

class TPrepareMarkdown {
public:
    TPrepareMarkdown(); // with the built-in template

    const QString& Template() const { return fTemplate; }
    void SetTemplate(const QString& aValue) { fTemplate = aValue; }
    // The template read from a UTF-8 file; false (template unchanged) when it
    // cannot be read.
    bool LoadTemplateFromFile(const QString& aFileName);
    const QString& Source() const { return fSource; }
    void SetSource(const QString& aValue) { fSource = aValue; }
    const QString& Title() const { return fTitle; }
    void SetTitle(const QString& aValue) { fTitle = aValue; }
    const QString& Html() const { return fHtml; }

    // Renders Source into Html.
    void ProcessEx();

    static QString DefaultTemplate();

private:
    QString fTemplate;
    QString fSource;
    QString fHtml;
    QString fTitle;
};

} // namespace dunel
