#include "shell/mdhtmlviewer.h"

#include "foundation/fileutils.h"
#include "foundation/streams.h"
#include "shell/markdownprepare.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextDocument>
#include <algorithm>

namespace dunel {

namespace {

QString WithHtmlExtension(const QString& aFileName) {
    const QFileInfo info(aFileName);
    return QDir(info.path()).filePath(info.completeBaseName() + QStringLiteral(".html"));
}

// The page is what is shown; the file beside it is a by-product.
void WritePage(const QString& aFileName, const QString& aHtml) {
    try {
        ForceDirectories(QFileInfo(aFileName).absolutePath());
        WriteFileAtomic(aFileName, aHtml.toUtf8());
    } catch (const std::exception&) {
    }
}

QString TextPageName(const QString& aMDText) {
    return QString::fromLatin1(QCryptographicHash::hash(aMDText.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool IsMarkdownFile(const QString& aFileName) { return QFileInfo(aFileName).suffix().toLower() == u"md"; }

} // namespace

TMDHtmlViewer::TMDHtmlViewer(QWidget* aParent) : QTextBrowser(aParent) {
    setObjectName(QStringLiteral("TMDHtmlViewer"));
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(12);
    // Links are followed by FollowLink, never by the browser itself.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    fExternalOpener = [](const QUrl& aUrl) { QDesktopServices::openUrl(aUrl); };
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& aUrl) { FollowLink(aUrl); });
}

QString TMDHtmlViewer::TempResultFileName(const QString& aFileName) const {
    if (fTempPath.isEmpty()) return WithHtmlExtension(aFileName);
    const QString relative = QDir(fBasePath).relativeFilePath(QFileInfo(aFileName).absoluteFilePath());
    return WithHtmlExtension(QDir(NormalizeDirPath(fTempPath)).filePath(relative));
}

QString TMDHtmlViewer::PrepareMarkdown(const QString& aFileName, QString* aHtml) {
    QFile source(aFileName);
    if (!QFileInfo(aFileName).isFile() || !source.open(QIODevice::ReadOnly)) return {};
    const QString target = TempResultFileName(aFileName);
    TPrepareMarkdown prepare;
    if (!fTemplateFileName.isEmpty() && QFileInfo::exists(fTemplateFileName)) prepare.LoadTemplateFromFile(fTemplateFileName);
    prepare.SetSource(QString::fromUtf8(source.readAll()));
    prepare.ProcessEx();
    WritePage(target, prepare.Html());
    if (aHtml) *aHtml = prepare.Html();
    return target;
}

QString TMDHtmlViewer::PrepareMarkdownText(const QString& aMDText, QString* aHtml) {
    if (aMDText.isEmpty()) return {};
    const QString target = NormalizeDirPath(fTempPath) + TextPageName(aMDText) + QStringLiteral(".html");
    TPrepareMarkdown prepare;
    if (!fTemplateFileName.isEmpty() && QFileInfo::exists(fTemplateFileName)) prepare.LoadTemplateFromFile(fTemplateFileName);
    prepare.SetSource(aMDText);
    prepare.ProcessEx();
    // Without a folder for pages the page of a text is not written anywhere.
    if (!fTempPath.isEmpty()) WritePage(target, prepare.Html());
    if (aHtml) *aHtml = prepare.Html();
    return target;
}

bool TMDHtmlViewer::ShowFile(const QString& aFileName) {
    QString html;
    if (PrepareMarkdown(aFileName, &html).isEmpty()) return false;
    Navigate(QUrl::fromLocalFile(QFileInfo(aFileName).absoluteFilePath()), html);
    return true;
}

bool TMDHtmlViewer::ShowText(const QString& aMDText) {
    QString html;
    if (PrepareMarkdownText(aMDText, &html).isEmpty()) return false;
    // Its address lies in BasePath, so its relative links start there.
    const QUrl url = QUrl::fromLocalFile(QDir(fBasePath).absoluteFilePath(TextPageName(aMDText) + QStringLiteral(".md")));
    fTextPages.erase(std::remove_if(fTextPages.begin(), fTextPages.end(), [&](const auto& aPage) { return aPage.first == url; }),
                     fTextPages.end());
    fTextPages.emplace_back(url, html);
    Navigate(url, html);
    return true;
}

void TMDHtmlViewer::FollowLink(const QUrl& aUrl) {
    const QString scheme = aUrl.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        if (fExternalOpener) fExternalOpener(aUrl);
        return;
    }
    const QUrl url = aUrl.isRelative() ? fCurrentUrl.resolved(aUrl) : aUrl;
    if (!url.isLocalFile()) return;
    if (url.adjusted(QUrl::RemoveFragment) == fCurrentUrl.adjusted(QUrl::RemoveFragment)) {
        if (url.hasFragment()) scrollToAnchor(url.fragment());
        return;
    }
    const QString file = url.toLocalFile();
    if (!IsMarkdownFile(file)) return;
    QString html;
    if (PrepareMarkdown(file, &html).isEmpty()) return;
    Navigate(url.adjusted(QUrl::RemoveFragment), html);
    if (url.hasFragment()) scrollToAnchor(url.fragment());
}

bool TMDHtmlViewer::PageOf(const QUrl& aUrl, QString& aHtml) {
    for (const auto& [url, html] : fTextPages)
        if (url == aUrl) {
            aHtml = html;
            return true;
        }
    return !PrepareMarkdown(aUrl.toLocalFile(), &aHtml).isEmpty();
}

void TMDHtmlViewer::Navigate(const QUrl& aUrl, const QString& aHtml) {
    if (fHistoryIndex + 1 < static_cast<int>(fHistory.size())) fHistory.erase(fHistory.begin() + fHistoryIndex + 1, fHistory.end());
    fHistory.push_back({aUrl, {}});
    while (static_cast<int>(fHistory.size()) > kMaxHistory) fHistory.erase(fHistory.begin());
    fHistoryIndex = static_cast<int>(fHistory.size()) - 1;
    Display(aUrl, aHtml);
    HistoryChanged();
}

void TMDHtmlViewer::SetHistoryIndex(int aIndex) {
    if (aIndex < 0 || aIndex >= static_cast<int>(fHistory.size())) return;
    QString html;
    if (!PageOf(fHistory[aIndex].Url, html)) return; // the file has gone: stay where we are
    fHistoryIndex = aIndex;
    Display(fHistory[aIndex].Url, html);
    HistoryChanged();
}

void TMDHtmlViewer::Display(const QUrl& aUrl, const QString& aHtml) {
    fCurrentUrl = aUrl;
    document()->setBaseUrl(aUrl);
    setHtml(aHtml);
    const QString title = documentTitle();
    if (fHistoryIndex >= 0) fHistory[fHistoryIndex].Title = title;
    if (fOnPageShown) fOnPageShown(title);
}

void TMDHtmlViewer::HistoryChanged() {
    if (fOnHistoryChange) fOnHistoryChange();
}

QVariant TMDHtmlViewer::loadResource(int aType, const QUrl& aName) {
    const QUrl url = aName.isRelative() ? fCurrentUrl.resolved(aName) : aName;
    if (!url.isLocalFile()) return {};
    const QString file = url.toLocalFile();
    if (aType == QTextDocument::HtmlResource) {
        QString html;
        return IsMarkdownFile(file) && PageOf(url, html) ? QVariant(html) : QVariant();
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    if (aType == QTextDocument::StyleSheetResource) return QString::fromUtf8(bytes);
    return bytes;
}

} // namespace dunel
