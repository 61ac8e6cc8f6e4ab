#pragma once
// The window "Руководство пользователя": the program's documentation, kept
// beside the program as Markdown files ("default.md", "CHANGELOG.md",
// "README.md", "MANUAL.md", the template "template.html" and the style
// "markdown.css"), shown page by page with back and forward buttons and a
// history menu. It can also show a Markdown text handed to it, optionally
// as a modal confirmation with OK and cancel.
//
// Pages are named in a page table: element "templates", each page an
// element (its name) with the attribute "path", a child "template" with the
// attribute "path" and a child "title"; paths are resolved against the
// program folder. The table made here names "default", "changelog",
// "readme" and "manual".
//
//   manual->Load(QStringLiteral("changelog"));
//   manual->Execute();
//
// Main thread only.

#include "foundation/xml/xmltypes.h"

#include <QDialog>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;

namespace dunel {

class TMDHtmlViewer;

class TManualDialog : public QDialog {
public:
    explicit TManualDialog(QWidget* aOwner = nullptr);

    // The page table (a copy is kept).
    ILyxXmlNodePtr Templates() const { return fTemplates; }
    void SetTemplates(const ILyxXmlNodePtr& aValue);
    const QString& TempPath() const { return fTempPath; }
    void SetTempPath(const QString& aValue) { fTempPath = aValue; }
    const QString& TemplateFileName() const { return fTemplateFileName; }
    void SetTemplateFileName(const QString& aValue) { fTemplateFileName = aValue; }
    // The folder the page paths are resolved in; ProgramPath() unless set.
    const QString& ProgramFolder() const { return fProgramFolder; }
    void SetProgramFolder(const QString& aValue) { fProgramFolder = aValue; }

    // The page a page element describes; false (logged) when its file is
    // missing or cannot be shown, and the viewer says why.
    bool Load(const ILyxXmlNodePtr& aXMLNode);
    // The page of that name, else "default", else the first; Exception
    // "Нет шаблонов страниц для отображения \"%s\"!" with an empty table.
    bool Load(const QString& aTemplateName);
    // The text with the template of that page; Exception "Нет шаблонов
    // страниц для отображения руководства!" with an empty table.
    bool Load(const QString& aTemplateName, const QString& aMDText);
    // Shows the window without waiting.
    void Execute();
    // Shows the text with the message and OK / "Отменить", modally; true on OK.
    bool Confirm(const QString& aConfirmationMessage, const QString& aMDText, const QString& aTemplateName);

    TMDHtmlViewer* Viewer() const { return fHtml; }
    QAction* aNavBack() const { return fNavBack; }
    QAction* aNavFwd() const { return fNavFwd; }
    QMenu* HistoryMenu() const { return fHistoryMenu; }
    QWidget* ConfirmationPanel() const { return fConfirmationPanel; }
    QLabel* ConfirmationLabel() const { return fConfirmationLabel; }
    QPushButton* btnOk() const { return fBtnOk; }
    QPushButton* btnCancel() const { return fBtnCancel; }

private:
    void CreateViewer();
    void BuildHistoryMenu();
    ILyxXmlNodePtr FindPage(const QString& aTemplateName, const QString& aEmptyTableMessage);
    QString ResolvedPath(const ILyxXmlNodePtr& aNode);
    bool ShowFile(const QString& aFileName);
    bool ShowText(const QString& aMDText);

    QString fTempPath;
    QString fTemplateFileName;
    QString fProgramFolder;
    ILyxXmlNodePtr fTemplates;
    TMDHtmlViewer* fHtml = nullptr;
    QAction* fNavBack;
    QAction* fNavFwd;
    QAction* fNavRefresh;
    QAction* fNavHome;
    QMenu* fHistoryMenu;
    QToolButton* fBackButton;
    QWidget* fConfirmationPanel;
    QLabel* fConfirmationLabel;
    QPushButton* fBtnOk;
    QPushButton* fBtnCancel;
};

} // namespace dunel
