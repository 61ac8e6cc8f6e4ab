#pragma once
// Markdown (CommonMark) turned into a complete HTML page through a template.
// Raw HTML inside the Markdown is not passed on, and links with a scheme
// that could run something ("javascript:" and the like) are dropped: the
// documents are shown as text, never as active content.
//
// What is rendered is bounded, since the viewer's time grows with the
// square of nesting and of elements in one block: block quotes and lists
// nested deeper than kMaxDepth (and emphasis and links nested deeper than
// that) are shown as their plain text; of a source longer than
// kMaxSourceBytes (UTF-8) only that much is read, and after kMaxNodes
// elements the rest is left out; a note at the end says when something was.
// A word longer than kMaxWordLength characters gets an invisible break
// opportunity (a zero-width space) after every kMaxWordLength of them: the
// viewer lays out one unbroken word in time that grows with its square.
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
    static constexpr int kMaxDepth = 16;
    static constexpr int kMaxNodes = 10000;
    static constexpr int kMaxSourceBytes = 1024 * 1024;
    static constexpr int kMaxWordLength = 64;

    TPrepareMarkdown(); // with the built-in template

    const QString& Template() const { return fTemplate; }
    void SetTemplate(const QString& aValue) { fTemplate = aValue; }
    // The template read from a UTF-8 file; false (template unchanged) when it
    // cannot be read, is no regular file or is longer than kMaxSourceBytes.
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
