/*
 * Shows Markdown documents of one folder, and loose Markdown texts, as HTML pages with a history
 * of their own. A new place goes through Navigate and an old one through SetHistoryIndex; both end
 * in Display. The history holds addresses and titles but no HTML, so going back renders a file
 * again, while the page of a text comes from fTextPages. Display sets fCurrentUrl and refills the
 * pixel and byte budgets before it hands over the HTML, because loadResource resolves names
 * against the first and the pictures and styles of the page spend the others.
 */
#include "shell/mdhtmlviewer.h"

#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/streams.h"
#include "shell/markdownprepare.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTextDocument>
#include <algorithm>

namespace dunel {

namespace {

// Only the last suffix is replaced and the folder is kept: "a/b.c.md" becomes "a/b.c.html".
QString WithHtmlExtension(const QString& aFileName) {
    const QFileInfo info(aFileName);
    return QDir(info.path()).filePath(info.completeBaseName() + QStringLiteral(".html"));
}

// The page is what is shown; the file beside it is a by-product, synced
// away from the main thread (the change list is shown at a start).
void WritePage(const QString& aFileName, const QString& aHtml) {
    // A std::exception from either call ends here and the caller is not told; it goes on with the
    // HTML it holds in memory.
    try {
        ForceDirectories(QFileInfo(aFileName).absolutePath());
        WriteFileAtomic(aFileName, aHtml.toUtf8(), TCommitPlace::cpAwayFromTheMainThread);
    } catch (const std::exception&) {
    }
}

// The name depends on the text alone, so the same text gets the same page file and, in ShowText,
// the same address.
QString TextPageName(const QString& aMDText) {
    return QString::fromLatin1(QCryptographicHash::hash(aMDText.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool IsMarkdownFile(const QString& aFileName) { return QFileInfo(aFileName).suffix().toLower() == u"md"; }

// A page that says why a document is not shown.
QString FaultPage(TMDHtmlViewer::TDocumentFault aFault, const QString& aFileName) {
    using TFault = TMDHtmlViewer::TDocumentFault;
    QString text;
    switch (aFault) {
    case TFault::Missing:
        text = Format(QStringLiteral("Файл \"%s\" не существует!"), {aFileName});
        break;
    case TFault::Outside:
        text = Format(QStringLiteral("Документ \"%s\" лежит вне папки руководства и не открыт."), {aFileName});
        break;
    case TFault::TooLarge:
        // The limit is given in KB: 1024 * 1024 / 1024 shows as 1024.
        text = Format(QStringLiteral("Документ \"%s\" больше %d КБ и не показан."),
                      {aFileName, TPrepareMarkdown::kMaxSourceBytes / 1024});
        break;
    // None has no message of its own and shares this one, so the page has a text for each listed
    // value.
    case TFault::None:
    case TFault::Unreadable:
        text = Format(QStringLiteral("Не удалось прочитать документ \"%s\"."), {aFileName});
        break;
    }
    const QString title = aFault == TFault::Missing ? QStringLiteral("Документ не найден") : QStringLiteral("Документ не показан");
    // Both values go into one arg call: a "%2" inside a file name is then left as it is, where
    // chained calls would fill it in.
    return QStringLiteral("<html><head><title>%1</title></head><body><p>%2</p></body></html>")
        .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
}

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

// With fTempPath set, the tree under fBasePath is mirrored there: base /m, temp /t and file
// /m/a/b.md give /t/a/b.html. A file outside the base would give a path with "..", so
// PrepareMarkdown calls this only after ReadInside has accepted the file.
QString TMDHtmlViewer::TempResultFileName(const QString& aFileName) const {
    if (fTempPath.isEmpty()) return WithHtmlExtension(aFileName);
    const QString relative = QDir(fBasePath).relativeFilePath(QFileInfo(aFileName).absoluteFilePath());
    return WithHtmlExtension(QDir(NormalizeDirPath(fTempPath)).filePath(relative));
}

std::optional<TSecretFile> TMDHtmlViewer::ReadInside(const QString& aFileName, size_t aMaxBytes) const {
    // Without a base folder nothing is read at all. PrepareMarkdown reports the empty result as
    // Outside, apart from the faults a TSecretFile carries.
    if (fBasePath.isEmpty()) return std::nullopt;
    return ReadFileWithin(fBasePath, aFileName, aMaxBytes);
}

// Returns the name of the page file, or an empty string on a fault. aHtml is written only on
// success, aFault in both cases, and either may be null.
QString TMDHtmlViewer::PrepareMarkdown(const QString& aFileName, QString* aHtml, TDocumentFault* aFault) {
    auto fault = [&](TDocumentFault aWhy) {
        if (aFault) *aFault = aWhy;
        return QString();
    };
    // Only a document of the manual's folder: its page is written there too.
    const std::optional<TSecretFile> read = ReadInside(aFileName, TPrepareMarkdown::kMaxSourceBytes);
    if (!read) return fault(TDocumentFault::Outside);
    const TSecretFile& source = *read;
    switch (source.Fault) {
    case TSecretFileFault::sffNone:
        break;
    case TSecretFileFault::sffMissing:
        return fault(TDocumentFault::Missing);
    case TSecretFileFault::sffTooLarge:
        return fault(TDocumentFault::TooLarge);
    default:
        return fault(TDocumentFault::Unreadable);
    }
    if (aFault) *aFault = TDocumentFault::None;
    const QString target = TempResultFileName(aFileName);
    TPrepareMarkdown prepare;
    // A template that cannot be loaded is no fault: LoadTemplateFromFile then changes nothing and
    // the built-in one stays in use.
    if (!fTemplateFileName.isEmpty() && QFileInfo::exists(fTemplateFileName)) prepare.LoadTemplateFromFile(fTemplateFileName);
    prepare.SetSource(QString::fromUtf8(reinterpret_cast<const char*>(source.Bytes.data()), static_cast<qsizetype>(source.Bytes.size())));
    prepare.ProcessEx();
    WritePage(target, prepare.Html());
    if (aHtml) *aHtml = prepare.Html();
    return target;
}

QString TMDHtmlViewer::PrepareMarkdownText(const QString& aMDText, QString* aHtml) {
    if (aMDText.isEmpty()) return {};
    // The name is returned even when no page is written, since ShowText takes an empty one for
    // failure.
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
    const QString file = QFileInfo(aFileName).absoluteFilePath();
    // The first file shown sets the base folder if none was given, and it has to happen before
    // PrepareMarkdown, which refuses everything without one. The folder then stays, so a later
    // file from elsewhere gets the Outside page.
    if (fBasePath.isEmpty()) fBasePath = QFileInfo(file).absolutePath();
    QString html;
    TDocumentFault fault = TDocumentFault::None;
    const bool shown = !PrepareMarkdown(file, &html, &fault).isEmpty();
    if (!shown) html = FaultPage(fault, file);
    // A fault page enters the history like any other, so going back to it tries the file again.
    Navigate(QUrl::fromLocalFile(file), html);
    return shown;
}

bool TMDHtmlViewer::ShowText(const QString& aMDText) {
    QString html;
    if (PrepareMarkdownText(aMDText, &html).isEmpty()) return false;
    // Its address lies in BasePath, so its relative links start there.
    const QUrl url = QUrl::fromLocalFile(QDir(fBasePath).absoluteFilePath(TextPageName(aMDText) + QStringLiteral(".md")));
    // An address occurs once in the list: showing a text again replaces its page with the newly
    // rendered one.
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
    // On /m/a.md the link "b.md#x" becomes /m/b.md with the fragment x.
    const QUrl url = aUrl.isRelative() ? fCurrentUrl.resolved(aUrl) : aUrl;
    // Web links have been dealt with above, so any other scheme that is not a local file is
    // ignored here.
    if (!url.isLocalFile()) return;
    // A link within the shown page only scrolls; it neither renders again nor adds to the history.
    if (url.adjusted(QUrl::RemoveFragment) == fCurrentUrl.adjusted(QUrl::RemoveFragment)) {
        if (url.hasFragment()) scrollToAnchor(url.fragment());
        return;
    }
    const QString file = url.toLocalFile();
    if (!IsMarkdownFile(file)) return;
    QString html;
    // The fragment is taken off because PageOf compares whole addresses with those in fTextPages,
    // which have none.
    const bool shown = PageOf(url.adjusted(QUrl::RemoveFragment), html);
    Navigate(url.adjusted(QUrl::RemoveFragment), html);
    if (shown && url.hasFragment()) scrollToAnchor(url.fragment());
}

// Fills aHtml either way; false means it holds a fault page. Texts are looked up first, since
// their addresses are made from a digest and PrepareMarkdown would look for a file of that name.
bool TMDHtmlViewer::PageOf(const QUrl& aUrl, QString& aHtml) {
    for (const auto& [url, html] : fTextPages)
        if (url == aUrl) {
            aHtml = html;
            return true;
        }
    const QString file = aUrl.toLocalFile();
    TDocumentFault fault = TDocumentFault::None;
    if (!PrepareMarkdown(file, &aHtml, &fault).isEmpty()) return true;
    aHtml = FaultPage(fault, file);
    return false;
}

void TMDHtmlViewer::Navigate(const QUrl& aUrl, const QString& aHtml) {
    // A new place drops the entries ahead of the current one: with three entries and index 0, the
    // last two go and the new one gets index 1.
    if (fHistoryIndex + 1 < static_cast<int>(fHistory.size())) fHistory.erase(fHistory.begin() + fHistoryIndex + 1, fHistory.end());
    fHistory.push_back({aUrl, {}});
    while (static_cast<int>(fHistory.size()) > kMaxHistory) fHistory.erase(fHistory.begin());
    // Counted after the oldest entries were trimmed, and set before Display, which writes the
    // page's title into the entry at this index.
    fHistoryIndex = static_cast<int>(fHistory.size()) - 1;
    Display(aUrl, aHtml);
    HistoryChanged();
}

void TMDHtmlViewer::SetHistoryIndex(int aIndex) {
    if (aIndex < 0 || aIndex >= static_cast<int>(fHistory.size())) return;
    QString html;
    PageOf(fHistory[aIndex].Url, html); // a file that has gone is said so
    // Changes only after PageOf, and before Display, so that the title lands in the entry now
    // shown.
    fHistoryIndex = aIndex;
    Display(fHistory[aIndex].Url, html);
    HistoryChanged();
}

void TMDHtmlViewer::Display(const QUrl& aUrl, const QString& aHtml) {
    fCurrentUrl = aUrl;
    fPixelsLeft = kMaxPagePicturePixels;
    fBytesLeft = kMaxPageResourceBytes;
    document()->setBaseUrl(aUrl);
    setHtml(aHtml);
    const QString title = documentTitle();
    if (fHistoryIndex >= 0) fHistory[fHistoryIndex].Title = title;
    if (fOnPageShown) fOnPageShown(title);
}

void TMDHtmlViewer::HistoryChanged() {
    if (fOnHistoryChange) fOnHistoryChange();
}

// Stands in for each picture that is refused. It is drawn once, at the first need: a 16 by 16 box
// whose lighter 14 by 14 inside leaves a border of one pixel.
const QImage& TMDHtmlViewer::RefusedPicture() {
    static const QImage picture = [] {
        QImage box(16, 16, QImage::Format_RGB32);
        box.fill(QColor(0xa0, 0xa0, 0xa0));
        QPainter painter(&box);
        painter.fillRect(1, 1, 14, 14, QColor(0xe0, 0xe0, 0xe0));
        return box;
    }();
    return picture;
}

// Every resource gets a value that is not null: for a null one Qt's text
// document would read the file itself, and its picture handler would load
// the picture's name from the working folder.
QVariant TMDHtmlViewer::loadResource(int aType, const QUrl& aName) {
    const QUrl url = aName.isRelative() ? fCurrentUrl.resolved(aName) : aName;
    switch (aType) {
    case QTextDocument::ImageResource:
        return Picture(url);
    case QTextDocument::StyleSheetResource:
        return Style(url);
    case QTextDocument::HtmlResource: {
        QString html;
        // The fault page that PageOf leaves in html is not used here; a failure gives an empty
        // string.
        if (url.isLocalFile() && IsMarkdownFile(url.toLocalFile()) && PageOf(url, html)) return html;
        return QString();
    }
    default:
        return QByteArray();
    }
}

std::optional<QByteArray> TMDHtmlViewer::ReadResource(const QUrl& aUrl, int64_t aMaxBytes) {
    // fBytesLeft can fall below zero through a "data:" picture, and a negative number cast to
    // size_t below would become a huge limit.
    if (!aUrl.isLocalFile() || fBytesLeft <= 0) return std::nullopt;
    // A device, a pipe, a file outside or a huge file is refused unread.
    const std::optional<TSecretFile> read = ReadInside(aUrl.toLocalFile(), static_cast<size_t>(std::min(aMaxBytes, fBytesLeft)));
    if (!read || read->Fault != TSecretFileFault::sffNone) return std::nullopt;
    // Only a successful read is charged: with 40 bytes left, a file of 60 is refused and the 40
    // remain.
    fBytesLeft -= static_cast<int64_t>(read->Bytes.size());
    return QByteArray(reinterpret_cast<const char*>(read->Bytes.data()), static_cast<qsizetype>(read->Bytes.size()));
}

QString TMDHtmlViewer::Style(const QUrl& aUrl) {
    const std::optional<QByteArray> bytes = ReadResource(aUrl, kMaxStyleBytes);
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

QImage TMDHtmlViewer::Picture(const QUrl& aUrl) {
    if (fPixelsLeft <= 0 || fBytesLeft <= 0) return RefusedPicture();
    QByteArray bytes;
    if (aUrl.scheme().compare(u"data", Qt::CaseInsensitive) == 0) {
        // "data:[<type>][;base64],<data>": the page holds it, so it is
        // already bounded by the page's size.
        const QString path = aUrl.path(QUrl::FullyEncoded);
        // In "image/png;base64,AAAA" the comma is at 16, so the part before it ends with ";base64"
        // and "AAAA" is the data.
        const qsizetype comma = path.indexOf(u',');
        if (comma < 0) return RefusedPicture();
        const QByteArray data = path.sliced(comma + 1).toLatin1();
        // Percent signs are decoded first, since "+", "/" and "=" of base64 may be written as
        // "%2B" and the like.
        bytes = path.first(comma).endsWith(u";base64", Qt::CaseInsensitive) ? QByteArray::fromBase64(QByteArray::fromPercentEncoding(data))
                                                                             : QByteArray::fromPercentEncoding(data);
        fBytesLeft -= bytes.size();
    } else if (std::optional<QByteArray> read = ReadResource(aUrl, kMaxImageBytes)) {
        bytes = std::move(*read);
    } else {
        return RefusedPicture();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size the header gives decides before anything is unpacked.
    const QSize size = reader.size();
    // Multiplied in 64 bits: 65536 by 65536 would overflow an int. An unknown size counts as 0 and
    // is refused.
    const int64_t pixels = size.isValid() ? int64_t{size.width()} * size.height() : 0;
    if (pixels <= 0 || pixels > std::min(kMaxPicturePixels, fPixelsLeft)) return RefusedPicture();
    // Charged before decoding, so a picture that then fails to decode has still used its share.
    fPixelsLeft -= pixels;
    const QImage picture = reader.read();
    return picture.isNull() ? RefusedPicture() : picture;
}

} // namespace dunel
