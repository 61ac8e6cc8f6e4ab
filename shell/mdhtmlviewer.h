#pragma once
// The viewer of the program's documentation: Markdown files converted to
// HTML pages (TPrepareMarkdown with the page's template) and shown in a
// QTextBrowser. Links are followed here: a link to another local Markdown
// file opens its converted page, an "http"/"https" link opens in the
// system's browser, anything else is ignored. Relative links and images are
// taken from beside the Markdown page that holds them (the extension in any
// letter case).
//
// Only local files inside the manual's folder (BasePath; the first shown
// file's folder when none is set) are read, and only regular files: a
// document up to TPrepareMarkdown::kMaxSourceBytes, a picture up to
// kMaxImageBytes, a style up to kMaxStyleBytes. Inside means what the file
// really is: a link that leads out of the folder is not followed. A
// document that is missing, outside that folder or too large is not shown;
// a page in the viewer says why.
//
// Pictures and styles are served here, never by Qt's own loader, which
// would open what was refused (relative paths against the working folder
// too): a refused picture is shown as a small grey box, a refused style is
// empty. A picture is unpacked only when its header gives a size of at most
// kMaxPicturePixels; a page unpacks at most kMaxPagePicturePixels in all
// and reads at most kMaxPageResourceBytes of pictures and styles, and what
// comes beyond that is refused too. Pictures written into the page
// ("data:" addresses) keep the same bounds.
//
// Each converted page is also written as an HTML file: beside its source
// (TempPath empty) or under TempPath, in the source's path relative to
// BasePath, so never outside those folders; a failed write is ignored, the
// page is shown all the same.
//
// The viewer keeps its own history of the last 20 pages, with the current
// position, and tells its owner of every change. Main thread only.

#include "foundation/fileutils.h"

#include <QImage>
#include <QTextBrowser>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace dunel {

class TMDHtmlViewer : public QTextBrowser {
public:
    static constexpr int kMaxHistory = 20;
    static constexpr int kMaxImageBytes = 8 * 1024 * 1024;
    static constexpr int kMaxStyleBytes = 1024 * 1024;
    static constexpr int64_t kMaxPicturePixels = int64_t(16) * 1024 * 1024;
    static constexpr int64_t kMaxPagePicturePixels = int64_t(32) * 1024 * 1024;
    static constexpr int64_t kMaxPageResourceBytes = int64_t(64) * 1024 * 1024;

    // Why a document was not shown.
    enum class TDocumentFault { None, Missing, Outside, TooLarge, Unreadable };

    struct THistoryEntry {
        QUrl Url;
        QString Title;
    };

    explicit TMDHtmlViewer(QWidget* aParent = nullptr);

    const QString& TemplateFileName() const { return fTemplateFileName; }
    void SetTemplateFileName(const QString& aValue) { fTemplateFileName = aValue; }
    const QString& TempPath() const { return fTempPath; }
    void SetTempPath(const QString& aValue) { fTempPath = aValue; }
    const QString& BasePath() const { return fBasePath; }
    void SetBasePath(const QString& aValue) { fBasePath = aValue; }

    // Where the page of aFileName is written.
    QString TempResultFileName(const QString& aFileName) const;
    // Converts the file, writes its page and returns the page's file name;
    // empty when it is not shown, and *aFault says why. *aHtml receives the
    // page.
    QString PrepareMarkdown(const QString& aFileName, QString* aHtml = nullptr, TDocumentFault* aFault = nullptr);
    // The same for a text: the page is named by the MD5 of the text's UTF-8
    // bytes and written under TempPath (not at all when TempPath is empty).
    QString PrepareMarkdownText(const QString& aMDText, QString* aHtml = nullptr);

    // Shows a Markdown file or text as a new history entry; false when no
    // page was produced: for a file, the entry says why; for an empty text
    // the view stays as it was.
    bool ShowFile(const QString& aFileName);
    bool ShowText(const QString& aMDText);
    // Follows a link of the page shown.
    void FollowLink(const QUrl& aUrl);

    const std::vector<THistoryEntry>& History() const { return fHistory; }
    int HistoryIndex() const { return fHistoryIndex; }
    void SetHistoryIndex(int aIndex);
    bool CanGoBack() const { return fHistoryIndex > 0; }
    bool CanGoForward() const { return fHistoryIndex + 1 < static_cast<int>(fHistory.size()); }
    void GoBack() { SetHistoryIndex(fHistoryIndex - 1); }
    void GoForward() { SetHistoryIndex(fHistoryIndex + 1); }
    // The page shown ("file:" address of its Markdown source).
    const QUrl& CurrentUrl() const { return fCurrentUrl; }

    // Opens an "http"/"https" address outside the program; the system's
    // browser unless set.
    void SetExternalOpener(std::function<void(const QUrl&)> aValue) { fExternalOpener = std::move(aValue); }
    // Runs after every change of the history or of its position.
    void SetOnHistoryChange(std::function<void()> aValue) { fOnHistoryChange = std::move(aValue); }
    // Runs after a page has been shown, with its title.
    void SetOnPageShown(std::function<void(const QString& aTitle)> aValue) { fOnPageShown = std::move(aValue); }

    QVariant loadResource(int aType, const QUrl& aName) override;
    // What the page shown has unpacked of pictures (pixels) and read of
    // pictures and styles (bytes).
    int64_t PagePicturePixels() const { return kMaxPagePicturePixels - fPixelsLeft; }
    int64_t PageResourceBytes() const { return kMaxPageResourceBytes - fBytesLeft; }
    // What a refused picture shows.
    static const QImage& RefusedPicture();

private:
    // The page of a Markdown source: converted again from its file (or the
    // page that says why it is not shown), or the kept page of a text. False
    // when it is not shown.
    bool PageOf(const QUrl& aUrl, QString& aHtml);
    // A file of the manual's folder (ReadFileWithin); nothing when it lies
    // outside or no folder is known.
    std::optional<TSecretFile> ReadInside(const QString& aFileName, size_t aMaxBytes) const;
    // A picture's or style's file of the manual's folder, up to aMaxBytes
    // and what the page may still read, which it then counts; nothing when
    // refused.
    std::optional<QByteArray> ReadResource(const QUrl& aUrl, int64_t aMaxBytes);
    QImage Picture(const QUrl& aUrl);
    QString Style(const QUrl& aUrl);
    void Display(const QUrl& aUrl, const QString& aHtml);
    void Navigate(const QUrl& aUrl, const QString& aHtml);
    void HistoryChanged();

    QString fTemplateFileName;
    QString fTempPath;
    QString fBasePath;
    QUrl fCurrentUrl;
    std::vector<THistoryEntry> fHistory;
    int fHistoryIndex = -1;
    std::vector<std::pair<QUrl, QString>> fTextPages; // pages of texts, by their address
    int64_t fPixelsLeft = kMaxPagePicturePixels;      // of the page shown
    int64_t fBytesLeft = kMaxPageResourceBytes;
    std::function<void(const QUrl&)> fExternalOpener;
    std::function<void()> fOnHistoryChange;
    std::function<void(const QString&)> fOnPageShown;
};

} // namespace dunel
