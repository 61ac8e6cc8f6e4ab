/*
 * Shows Markdown pages in a window with back and forward navigation, and can put a yes-or-no
 * question under the page. A table of XML nodes maps page names to a file and an HTML template.
 * The Load overloads pick a node, store its template path in fTemplateFileName and go on to
 * ShowFile or ShowText, which hand the paths to the viewer before the content. The viewer reports
 * back through two callbacks, which rebuild the history menu and change the window title.
 */
#include "shell/manualdialog.h"

#include "controls/modal.h"
#include "foundation/apppaths.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/ui/guard.h"
#include "foundation/xml/xmldocument.h"
#include "shell/mdhtmlviewer.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace dunel {

namespace {

const QString kManualModule = QStringLiteral("TManualDialog");

// One built-in page: the node name it is looked up by, its file, and the text of its title node.
// The paths are relative and are resolved against the program folder.
struct TManualPage {
    const char16_t* Name;
    const char16_t* Path;
    const char16_t* Title;
};

// The "default" entry is also what FindPage falls back to when a requested name is not in the
// table.
constexpr TManualPage kManualPages[] = {
    {u"default", u"default.md", u"Default"},
    {u"changelog", u"CHANGELOG.md", u"CHANGELOG"},
    {u"readme", u"README.md", u"README"},
    {u"manual", u"MANUAL.md", u"MANUAL"},
};

ILyxXmlNodePtr NewTemplatesNode() {
    const auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("templates"));
    return document->Root();
}

} // namespace

TManualDialog::TManualDialog(QWidget* aOwner) : QDialog(aOwner), fProgramFolder(ProgramPath()) {
    setObjectName(QStringLiteral("TManualDialog"));
    setWindowTitle(QStringLiteral("Руководство пользователя"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);

    // The built-in table has the same shape that the loading code reads: a page node with a path
    // attribute and a template child with its own path. All the built-in pages share
    // template.html.
    fTemplates = NewTemplatesNode();
    for (const TManualPage& page : kManualPages) {
        const ILyxXmlNodePtr node = fTemplates->AddChild(QString::fromUtf16(page.Name));
        node->SetAttrs(QStringLiteral("path"), QString::fromUtf16(page.Path));
        node->AddChild(QStringLiteral("template"))->SetAttrs(QStringLiteral("path"), QStringLiteral("template.html"));
        node->AddChild(QStringLiteral("title"))->SetText(QString::fromUtf16(page.Title));
    }

    fNavBack = new QAction(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Назад"), this);
    fNavBack->setObjectName(QStringLiteral("aNavBack"));
    fNavBack->setToolTip(QStringLiteral("Назад"));
    fNavFwd = new QAction(style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Вперёд"), this);
    fNavFwd->setObjectName(QStringLiteral("aNavFwd"));
    fNavFwd->setToolTip(QStringLiteral("Вперёд"));
    fNavRefresh = new QAction(QStringLiteral("Обновить"), this);
    fNavRefresh->setObjectName(QStringLiteral("aNavRefresh"));
    fNavHome = new QAction(QStringLiteral("Домой"), this);
    fNavHome->setObjectName(QStringLiteral("aNavHome"));
    fHistoryMenu = new QMenu(this);
    fHistoryMenu->setObjectName(QStringLiteral("HistoryMenu"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("ToolBar1"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fBackButton = new QToolButton(toolbar);
    fBackButton->setObjectName(QStringLiteral("ToolButton1"));
    // The button takes its text, icon and enabled state from the back action, so BuildHistoryMenu
    // has to update the action alone. The arrow part of the button opens the history instead of
    // going back.
    fBackButton->setDefaultAction(fNavBack);
    fBackButton->setMenu(fHistoryMenu);
    fBackButton->setPopupMode(QToolButton::MenuButtonPopup);
    fBackButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->addWidget(fBackButton);
    toolbar->addAction(fNavFwd);
    layout->addWidget(toolbar);

    fConfirmationPanel = new QWidget(this);
    fConfirmationPanel->setObjectName(QStringLiteral("ConfirmationPanel"));
    auto* confirmation = new QHBoxLayout(fConfirmationPanel);
    confirmation->setContentsMargins(10, 8, 10, 8);
    fConfirmationLabel = new QLabel(fConfirmationPanel);
    fConfirmationLabel->setObjectName(QStringLiteral("ConfirmationLabel"));
    fConfirmationLabel->setWordWrap(true);
    confirmation->addWidget(fConfirmationLabel, 1);
    fBtnOk = new QPushButton(QStringLiteral("OK"), fConfirmationPanel);
    fBtnOk->setObjectName(QStringLiteral("btnOk"));
    fBtnCancel = new QPushButton(QStringLiteral("Отменить"), fConfirmationPanel);
    fBtnCancel->setObjectName(QStringLiteral("btnCancel"));
    confirmation->addWidget(fBtnOk);
    confirmation->addWidget(fBtnCancel);
    layout->addWidget(fConfirmationPanel);
    fConfirmationPanel->hide();

    // The viewer comes after the actions, the history menu and the layout, because CreateViewer
    // fills the menu, enables the actions and inserts into the layout at a fixed place.
    CreateViewer();

    // The handlers read fHtml when they run, not when they are connected, so they keep working
    // after CreateViewer replaces the viewer.
    connect(fNavBack, &QAction::triggered, this, Guarded([this](bool) { fHtml->GoBack(); }, kManualModule));
    connect(fNavFwd, &QAction::triggered, this, Guarded([this](bool) { fHtml->GoForward(); }, kManualModule));
    connect(fBtnOk, &QPushButton::clicked, this, Guarded([this](bool) { done(mrOk); }, kManualModule));
    connect(fBtnCancel, &QPushButton::clicked, this, Guarded([this](bool) { done(mrCancel); }, kManualModule));
    resize(860, 640);
}

// Replaces the current viewer, if there is one, with a new one. Index 1 puts it between the
// toolbar at 0 and the confirmation panel, which moves to 2, and the stretch of 1 gives it the
// spare height. The callbacks belong to the viewer object and must be set again on a new one; the
// closing rebuild drops menu items of the previous history.
void TManualDialog::CreateViewer() {
    delete fHtml;
    fHtml = new TMDHtmlViewer(this);
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, fHtml, 1);
    fHtml->SetOnHistoryChange([this] { BuildHistoryMenu(); });
    fHtml->SetOnPageShown([this](const QString& aTitle) { setWindowTitle(aTitle); });
    BuildHistoryMenu();
}

// Replaces the whole page table, built-in pages included. The argument is checked before the old
// table is dropped, and assigning into a fresh root leaves nothing of the old one behind.
void TManualDialog::SetTemplates(const ILyxXmlNodePtr& aValue) {
    CheckAssigned(aValue, QStringLiteral("TManualDialog.SetTemplates"), QStringLiteral("aValue"));
    fTemplates = NewTemplatesNode();
    fTemplates->Assign(aValue);
}

// Rebuilds the menu from the viewer's history and ticks the current entry. An entry without a
// title is shown by its file name, so one at /docs/MANUAL.md reads "MANUAL.md". The items carry
// positions in the history, so the menu has to be rebuilt whenever the history changes.
void TManualDialog::BuildHistoryMenu() {
    fHistoryMenu->clear();
    auto* group = new QActionGroup(fHistoryMenu);
    const auto& history = fHtml->History();
    for (int i = 0; i < static_cast<int>(history.size()); ++i) {
        const QString caption = history[i].Title.isEmpty() ? QFileInfo(history[i].Url.toLocalFile()).fileName() : history[i].Title;
        QAction* item = fHistoryMenu->addAction(caption);
        item->setCheckable(true);
        item->setChecked(i == fHtml->HistoryIndex());
        item->setData(i);
        group->addAction(item);
        connect(item, &QAction::triggered, this, Guarded([this, i](bool) { fHtml->SetHistoryIndex(i); }, kManualModule));
    }
    fNavBack->setEnabled(fHtml->CanGoBack());
    fNavFwd->setEnabled(fHtml->CanGoForward());
}

// A null node or one without a path attribute gives an empty path to resolve, so a page with no
// template child can be passed through here.
QString TManualDialog::ResolvedPath(const ILyxXmlNodePtr& aNode) {
    const QString path = aNode && aNode->HasAttribute(QStringLiteral("path")) ? aNode->GetAttrs(QStringLiteral("path")) : QString();
    return ResolvePath(NormalizeDirPath(fProgramFolder), path);
}

// Unlike the overloads that take a name, this one logs a standard exception and returns false. A
// missing file also gives false, whatever the viewer returns for the page it shows. The file name
// is declared outside the try block so that the log message can include it.
bool TManualDialog::Load(const ILyxXmlNodePtr& aXMLNode) {
    QString file;
    try {
        file = ResolvedPath(aXMLNode);
        fTemplateFileName = ResolvedPath(aXMLNode->ChildNodes()->FindByNodeName(QStringLiteral("template")));
        if (!QFileInfo(file).isFile()) {
            GetLogger()->Error(QStringLiteral("Файл \"%s\" не существует!"), {file}, {kManualModule});
            ShowFile(file); // the viewer says it too
            return false;
        }
        return ShowFile(file);
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("Не удалось загрузить \"%s\": %s"), {file, ExceptionMessage(e)}, {kManualModule});
        return false;
    }
}

// Tries the requested name, then "default", then the first element of the table, and throws the
// given message when the table has no elements. With the built-in table, an unknown name such as
// "help" opens default.md.
ILyxXmlNodePtr TManualDialog::FindPage(const QString& aTemplateName, const QString& aEmptyTableMessage) {
    if (const ILyxXmlNodePtr page = fTemplates->ChildNodes()->FindByNodeName(aTemplateName)) return page;
    if (const ILyxXmlNodePtr page = fTemplates->ChildNodes()->FindByNodeName(QStringLiteral("default"))) return page;
    for (const ILyxXmlNodePtr& page : Enumerate(fTemplates->Elements())) return page;
    throw Exception(aEmptyTableMessage);
}

// An exception from FindPage goes on to the caller, and the file is not checked beforehand, so a
// missing one is left to the viewer.
bool TManualDialog::Load(const QString& aTemplateName) {
    const ILyxXmlNodePtr page =
        FindPage(aTemplateName, Format(QStringLiteral("Нет шаблонов страниц для отображения \"%s\"!"), {aTemplateName}));
    const QString file = ResolvedPath(page);
    fTemplateFileName = ResolvedPath(page->ChildNodes()->FindByNodeName(QStringLiteral("template")));
    return ShowFile(file);
}

// Here the page supplies just the template; its own file path is not used, since the text comes
// from the caller.
bool TManualDialog::Load(const QString& aTemplateName, const QString& aMDText) {
    const ILyxXmlNodePtr page = FindPage(aTemplateName, QStringLiteral("Нет шаблонов страниц для отображения руководства!"));
    fTemplateFileName = ResolvedPath(page->ChildNodes()->FindByNodeName(QStringLiteral("template")));
    return ShowText(aMDText);
}

bool TManualDialog::ShowFile(const QString& aFileName) {
    // A missing file is shown as a page that says so.
    fHtml->SetTemplateFileName(fTemplateFileName);
    fHtml->SetTempPath(fTempPath);
    // The base path is the folder of the shown file, whereas ShowText, having no file, uses the
    // program folder.
    fHtml->SetBasePath(QFileInfo(aFileName).absolutePath());
    return fHtml->ShowFile(aFileName);
}

bool TManualDialog::ShowText(const QString& aMDText) {
    fHtml->SetTemplateFileName(fTemplateFileName);
    fHtml->SetTempPath(fTempPath);
    fHtml->SetBasePath(NormalizeDirPath(fProgramFolder));
    return fHtml->ShowText(aMDText);
}

// Opens the window without waiting for it to close. Raising and activating bring it forward if it
// was already open.
void TManualDialog::Execute() {
    fConfirmationPanel->hide();
    show();
    raise();
    activateWindow();
}

// Shows the text with the question below it and blocks until the dialog ends. The result of Load
// is ignored, so the question is asked even if the viewer reports failure. Anything but mrOk
// counts as a refusal. The panel is hidden again so that a later plain showing has no buttons.
bool TManualDialog::Confirm(const QString& aConfirmationMessage, const QString& aMDText, const QString& aTemplateName) {
    fConfirmationLabel->setText(aConfirmationMessage);
    fConfirmationPanel->show();
    Load(aTemplateName, aMDText);
    const bool confirmed = ExecModal(*this) == mrOk;
    fConfirmationPanel->hide();
    return confirmed;
}

} // namespace dunel
