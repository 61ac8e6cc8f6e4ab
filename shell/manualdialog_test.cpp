/*
 * Checks the manual window from the Markdown converter up to the dialog, with real files, real
 * rendering and real pixels. The first tests feed text straight to TPrepareMarkdown and compare
 * the HTML; the later ones share a fixture that copies the shipped documents to a temporary
 * folder, points a TManualDialog at it and drives it by Load, FollowLink and its navigation
 * actions. A page thus goes from a .md file through the converter to an .html file and into the
 * viewer, and the tests look at each end of that path. Helpers for the last big test watch file
 * opens, free blocked FIFO readers and measure memory.
 */
#include "shell/manualdialog.h"

#include "foundation/streams.h"
#include "foundation/xml/xmldocument.h"
#include "shell/markdownprepare.h"
#include "shell/mdhtmlviewer.h"
#include "testing/answers.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string_view>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace dunel;

namespace {

TEST(PrepareMarkdown, PageTitleAndSafety) {
    struct Case {
        const char* Source;
        const char* Title;
    };
    // The first row passes over the level-2 heading, takes the first level-1 heading and ignores
    // "# Later"; emphasis and code marks are dropped, so the title is plain "Hello big code". With
    // no level-1 heading the title is empty, not missing.
    const Case cases[] = {
        {"Intro\n\n## Second\n\n# Hello *big* `code`\n\n# Later", "Hello big code"},
        {"## Only level two", ""},
        {"# A <b>raw</b> & \"c\"", "A raw & \"c\""},
    };
    for (const Case& c : cases) {
        TPrepareMarkdown prepare;
        prepare.SetSource(QString::fromUtf8(c.Source));
        prepare.ProcessEx();
        EXPECT_EQ(prepare.Title(), QString::fromUtf8(c.Title)) << c.Source;
        // The title is plain text and is escaped only on its way into the page: the third row must
        // give <title>A raw &amp; &quot;c&quot;</title>, and the second an empty title element.
        EXPECT_TRUE(prepare.Html().contains(QStringLiteral("<title>") + QString::fromUtf8(c.Title).toHtmlEscaped() + "</title>"))
            << prepare.Html().toStdString();
    }
    // Raw HTML and script links are not passed on.
    TPrepareMarkdown prepare;
    prepare.SetSource(QStringLiteral("# T\n\n<script>alert(1)</script>\n\nx <b onclick=\"y\">raw</b> [go](javascript:alert(2))"));
    prepare.ProcessEx();
    EXPECT_FALSE(prepare.Html().contains(QStringLiteral("<script")));
    EXPECT_FALSE(prepare.Html().contains(QStringLiteral("onclick")));
    EXPECT_FALSE(prepare.Html().contains(QStringLiteral("javascript:")));
    // A refused link keeps its element and its text and loses only its target, so the sentence
    // around it still reads whole.
    EXPECT_TRUE(prepare.Html().contains(QStringLiteral("<a href=\"\">go</a>")));
    // The first placeholder of each, in any letter case, and the given title.
    prepare.SetTemplate(QStringLiteral("[<!-- TITLE -->][<!-- Content -->][<!-- title -->][<!-- content -->]"));
    // A title set by hand wins over the one found in the text: "Given" is expected in the page
    // although the source begins with "# Heading".
    prepare.SetTitle(QStringLiteral("Given"));
    prepare.SetSource(QStringLiteral("# Heading\n\ntext"));
    prepare.ProcessEx();
    // Only the first title and the first content placeholder are filled, whatever their letter
    // case; the second pair must come out as it was typed. The newline before "]" belongs to the
    // rendered content.
    EXPECT_EQ(prepare.Html(), "[Given][<h1>Heading</h1>\n<p>text</p>\n][<!-- title -->][<!-- content -->]");
}

// What is rendered is bounded: blocks and emphasis nested deeper than
// kMaxDepth are shown flat, a document is cut after kMaxNodes elements or
// kMaxSourceBytes of text, and a note says so.
TEST(PrepareMarkdown, BoundsWhatIsRendered) {
    // MaxTags is an upper bound for the count of Tag in the HTML, and Cut says whether the note
    // about a shortened document must be there. Flattening alone must not bring the note.
    struct Case {
        const char* Name;
        QString Source;
        QString Tag;
        int MaxTags;
        bool Cut;
    };
    // The nested rows are long in depth but short in bytes: 100000 quote marks take 200000
    // characters, so the depth limit has to act and not the size limit. The last row does the
    // reverse: "слово " is 11 bytes in UTF-8, so 200000 of them make 2200000 bytes, over the
    // limit, in a single paragraph.
    const Case cases[] = {
        {"nested quotes", QStringLiteral("> ").repeated(100000) + QStringLiteral("inner"), QStringLiteral("<blockquote>"),
         TPrepareMarkdown::kMaxDepth, false},
        {"nested lists", QStringLiteral("* ").repeated(20000) + QStringLiteral("inner"), QStringLiteral("<ul>"),
         TPrepareMarkdown::kMaxDepth, false},
        {"nested emphasis", QStringLiteral("*a ").repeated(5000) + QStringLiteral("inner") + QStringLiteral(" a*").repeated(5000),
         QStringLiteral("<em>"), TPrepareMarkdown::kMaxDepth, false},
        {"many stars", QStringLiteral("*a").repeated(50000), QStringLiteral("<em>"), TPrepareMarkdown::kMaxNodes, true},
        {"many items", QStringLiteral("- a\n").repeated(20000), QStringLiteral("<li>"), TPrepareMarkdown::kMaxNodes, true},
        {"long text", QStringLiteral("слово ").repeated(200000), QStringLiteral("<p>"), 2, true},
    };
    const QString note = QStringLiteral("Документ слишком велик или сложен: показано только его начало.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPrepareMarkdown prepare;
        prepare.SetSource(c.Source);
        prepare.ProcessEx();
        const QString& html = prepare.Html();
        EXPECT_LE(html.count(c.Tag), c.MaxTags);
        EXPECT_EQ(html.contains(note), c.Cut);
        if (!c.Cut) {
            // Blocks below the depth limit lose their nesting but not their text: the innermost
            // word must still be shown. The rows that are cut hold no such word, so they are left
            // out here.
            EXPECT_TRUE(html.contains(QStringLiteral("inner")));
        }
        // Bounds the growth from source to page as well: many short marks must not swell into HTML
        // of more than twice the source limit, here counted in QChar units.
        EXPECT_LE(html.size(), 2 * TPrepareMarkdown::kMaxSourceBytes);
    }
}

// One unbroken word costs the viewer time that grows with its square: a
// word longer than kMaxWordLength gets a zero-width space after every
// kMaxWordLength characters, also across emphasis and code spans, never
// inside a pair or before a mark; code blocks keep their lines.
TEST(PrepareMarkdown, BreaksLongWords) {
    constexpr int kMax = TPrepareMarkdown::kMaxWordLength;
    const QString zw(QChar(0x200B));
    // A word exactly at the limit, which must pass unbroken; one more character after it is what
    // calls for a break.
    const QString a64(kMax, u'a');
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two units
    const QString nbsp(QChar(0x00A0));
    struct Case {
        const char* Name;
        QString Source;
        QString Html; // of the document's only block
    };
    // The count runs over the text as shown, not over the source. In "across emphasis" kMax - 1
    // letters and the "b" fill the run, so the break falls between "b" and "c" inside the <em>. In
    // "pair kept whole" the limit is reached between the two halves of a surrogate pair, so the
    // break waits until after it; a combining mark puts it off in the same way. A no-break space
    // does not end the word, while a new paragraph starts the count afresh.
    const Case cases[] = {
        {"short word", a64 + u' ' + a64, "<p>" + a64 + u' ' + a64 + "</p>"},
        {"long word", QString(3 * kMax + 1, u'a'), "<p>" + a64 + zw + a64 + zw + a64 + zw + "a</p>"},
        {"across emphasis", QString(kMax - 1, u'a') + QStringLiteral("*bc*d"), "<p>" + QString(kMax - 1, u'a') + "<em>b" + zw + "c</em>d</p>"},
        {"code span", u'`' + a64 + QStringLiteral("b`"), "<p><code>" + a64 + zw + "b</code></p>"},
        {"no-break space", a64 + nbsp + u'b', "<p>" + a64 + zw + nbsp + "b</p>"},
        {"pair kept whole", QString(kMax - 1, u'a') + pair + u'b', "<p>" + QString(kMax - 1, u'a') + pair + zw + "b</p>"},
        {"mark kept", a64 + QChar(0x0301) + u'b', "<p>" + a64 + QChar(0x0301) + zw + "b</p>"},
        {"new paragraph", a64 + QStringLiteral("\n\n") + a64, "<p>" + a64 + "</p>\n<p>" + a64 + "</p>"},
        {"code block", QStringLiteral("    ") + QString(2 * kMax, u'a'), "<pre><code>" + QString(2 * kMax, u'a') + "\n</code></pre>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPrepareMarkdown prepare;
        // With a template that is nothing but the content placeholder, Html() is the rendered
        // block and its closing newline, so the rows can be compared whole.
        prepare.SetTemplate(QStringLiteral("<!-- content -->"));
        prepare.SetSource(c.Source);
        prepare.ProcessEx();
        EXPECT_EQ(prepare.Html(), c.Html + u'\n');
    }
    // The title stays as the heading reads.
    TPrepareMarkdown prepare;
    // The heading is twice the limit and would be broken in the body, but Title() is used as a
    // window caption, where no zero-width space may turn up.
    prepare.SetSource("# " + QString(2 * kMax, u'x'));
    prepare.ProcessEx();
    EXPECT_EQ(prepare.Title(), QString(2 * kMax, u'x'));
}

// Gives each test its own dialog over its own copy of the shipped documents, so a test may
// overwrite, delete or add files without touching the originals or another test. The members are
// destroyed in reverse order, so the dialog goes before the folder it reads from.
class ManualDialog : public ::testing::Test {
protected:
    // Runs before each test; a failed ASSERT here makes the framework skip the test body, so no
    // test runs on half a manual.
    void SetUp() override {
        ASSERT_TRUE(fProgram.isValid());
        // DUNEL_DOCS_DIR has to expand to a string literal, since QStringLiteral accepts nothing
        // else. The listing below does not go into subfolders, so only files directly in that
        // folder are copied.
        const QDir docs(QStringLiteral(DUNEL_DOCS_DIR));
        for (const QString& name : docs.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(docs.filePath(name), Path(name))) << name.toStdString();
        // Has to come before the first Load: until it is set, page paths are resolved in
        // ProgramPath() and the tests would read and write there.
        fDialog.SetProgramFolder(fProgram.path() + u'/');
        // Takes the place of the browser: addresses meant for it are collected in fOpened, so a
        // test can check them and nothing is started on the machine.
        fDialog.Viewer()->SetExternalOpener([this](const QUrl& aUrl) { fOpened << aUrl.toString(); });
    }
    QString Path(const QString& aName) const { return QDir(fProgram.path()).filePath(aName); }
    // The file name of the current page without its folder: for sub/page.md it gives "page.md". It
    // names the Markdown source, not the HTML page made from it.
    QString Shown() const { return fDialog.Viewer()->CurrentUrl().fileName(); }
    // The history menu's texts in menu order, oldest page first, with "*" before the checked one,
    // so one list comparison covers the order, the titles and the current page.
    QStringList MenuItems() const {
        QStringList items;
        for (QAction* a : fDialog.HistoryMenu()->actions()) items << (a->isChecked() ? "*" : "") + a->text();
        return items;
    }

    // Declared before the dialog, so it is in place when the dialog is constructed and still there
    // while the dialog is destroyed.
    TScopedMemoryLogger fLog;
    QTemporaryDir fProgram;
    TManualDialog fDialog;
    QStringList fOpened;
};

// Every shipped page is rendered with the shipped template and style; its
// title becomes the caption, and its page is written beside it.
TEST_F(ManualDialog, ShipsItsDocuments) {
    struct Page {
        const char* Name;
        const char* File;
        const char* Title;
        const char* Text;
    };
    // Text is looked for in the shown plain text, so it must have come through the conversion. The
    // last row asks for a name that the page table lacks and must get the default page.
    const Page pages[] = {
        {"default", "default.md", "Справка dunel", "Руководство пользователя"},
        {"changelog", "CHANGELOG.md", "Список изменений", "Версия 0.1.0"},
        {"readme", "README.md", "О программе dunel", "dunel.config.xml"},
        {"manual", "MANUAL.md", "Руководство пользователя", "Отчёт о проблеме"},
        {"no such page", "default.md", "Справка dunel", "Разделы"},
    };
    // Returns at once, so the pages below are loaded into a window that is already open.
    fDialog.Execute();
    for (const Page& p : pages) {
        SCOPED_TRACE(p.Name);
        ASSERT_TRUE(fDialog.Load(QString::fromUtf8(p.Name)));
        EXPECT_EQ(Shown(), QString::fromUtf8(p.File));
        EXPECT_EQ(fDialog.windowTitle(), QString::fromUtf8(p.Title));
        EXPECT_TRUE(fDialog.Viewer()->toPlainText().contains(QString::fromUtf8(p.Text)));
        // The page takes the name of its source with the suffix changed: CHANGELOG.md must leave
        // CHANGELOG.html in the same folder.
        EXPECT_TRUE(QFile::exists(Path(QString::fromUtf8(p.File).replace(QStringLiteral(".md"), QStringLiteral(".html")))));
    }
    ASSERT_TRUE(fDialog.Load(QStringLiteral("readme")));
    SavePng(fDialog.grab().toImage(), PicturePath("manual_dialog_readme.png"));
    ASSERT_TRUE(fDialog.Load(QStringLiteral("default")));
    // Checked after several pages of different length: the window keeps its size and does not fit
    // itself to what it shows.
    EXPECT_EQ(fDialog.size(), QSize(860, 640));
    SavePng(fDialog.grab().toImage(), PicturePath("manual_dialog.png"));
    // The heading in the style's orange, the links in its blue.
    const QImage page = fDialog.Viewer()->viewport()->grab().toImage();
    // Pixels of exactly the style's colours are counted. Smoothed edges of letters blend with the
    // background and do not match, which is why the limits below are low: they show that the
    // colours were applied at all, not how much text there is.
    int orange = 0;
    int blue = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            orange += c == QColor(0xcc, 0x66, 0x00);
            blue += c == QColor(0x1a, 0x5f, 0xb4);
        }
    EXPECT_GT(orange, 50);
    EXPECT_GT(blue, 20);
    fDialog.hide();
}

// Links: Markdown pages open converted (also in a subfolder, with their
// pictures read from beside them), web addresses go to the browser; back,
// forward and the history menu move through the last 20 pages.
TEST_F(ManualDialog, LinksAndHistory) {
    QDir().mkpath(Path(QStringLiteral("sub")));
    QImage red(12, 12, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The upper-case suffix is on purpose; the format is given apart, so the file name plays no
    // part in the saving. The page names the picture in the same letter case.
    ASSERT_TRUE(red.save(Path(QStringLiteral("sub/pic.PNG")), "PNG"));
    WriteFileAtomic(Path(QStringLiteral("sub/page.md")), QByteArray("# Подстраница\n\n![](pic.PNG)\n\n[Назад](../default.md)\n"));
    WriteFileAtomic(Path(QStringLiteral("links.md")), QByteArray("# Ссылки\n\n[sub](sub/page.md) [web](https://example.org/x) "
                                                                 "[mail](mailto:a@b) [gone](gone.md)\n"));
    fDialog.Execute();
    ASSERT_TRUE(fDialog.Load(QStringLiteral("default")));
    TMDHtmlViewer* viewer = fDialog.Viewer();
    // A relative link is resolved against the page shown, as a click in the text would be.
    viewer->FollowLink(QUrl(QStringLiteral("MANUAL.md")));
    EXPECT_EQ(Shown(), "MANUAL.md");
    viewer->FollowLink(QUrl(QStringLiteral("default.md")));
    viewer->FollowLink(QUrl::fromLocalFile(Path(QStringLiteral("links.md"))));
    // Neither address may change the page shown. The web address goes to the opener, while
    // "mailto:" is dropped without a word, so fOpened holds one entry and not two.
    for (const char* ignored : {"https://example.org/x", "mailto:a@b"}) viewer->FollowLink(QUrl(QString::fromUtf8(ignored)));
    EXPECT_EQ(fOpened, QStringList{"https://example.org/x"});
    EXPECT_EQ(Shown(), "links.md");
    viewer->FollowLink(QUrl(QStringLiteral("sub/page.md")));
    EXPECT_EQ(fDialog.windowTitle(), "Подстраница");
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("sub/page.html"))));
    int redPixels = 0;
    const QImage shown = viewer->viewport()->grab().toImage();
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) redPixels += shown.pixelColor(x, y) == QColor(Qt::red);
    // The red picture has 12 x 12 = 144 pixels, each drawn once and unscaled. This holds with a
    // device pixel ratio of 1 and nothing else on the page in pure red.
    EXPECT_EQ(redPixels, 144);
    // Going up from "sub" ends in the manual's folder again, so this link is allowed; what counts
    // is where the path leads, not that it has "..".
    viewer->FollowLink(QUrl(QStringLiteral("../default.md")));
    EXPECT_EQ(Shown(), "default.md");

    // Pages visited again are listed again: the default page stands here three times, at 0, 2 and
    // 5, and only the current entry, the last, is marked.
    EXPECT_EQ(MenuItems(), (QStringList{"Справка dunel", "Руководство пользователя", "Справка dunel", "Ссылки", "Подстраница",
                                        "*Справка dunel"}));
    EXPECT_TRUE(fDialog.aNavBack()->isEnabled());
    EXPECT_FALSE(fDialog.aNavFwd()->isEnabled());
    // Two steps back from index 5 lead to index 3, links.md; one forward then leads to index 4,
    // sub/page.md. The caption has to follow the page each time.
    fDialog.aNavBack()->trigger();
    fDialog.aNavBack()->trigger();
    EXPECT_EQ(Shown(), "links.md");
    EXPECT_EQ(fDialog.windowTitle(), "Ссылки");
    fDialog.aNavFwd()->trigger();
    EXPECT_EQ(Shown(), "page.md");
    // Menu actions and history entries share their indexes, so action 1 jumps straight to the
    // second page visited. The entries after it stay until a new page is opened.
    fDialog.HistoryMenu()->actions().at(1)->trigger();
    EXPECT_EQ(Shown(), "MANUAL.md");
    EXPECT_EQ(MenuItems().at(1), "*Руководство пользователя");
    // Going somewhere new from the middle drops the pages ahead.
    viewer->FollowLink(QUrl(QStringLiteral("README.md")));
    // From index 1 the four entries at 2 to 5 are dropped and README.md is added as the third.
    EXPECT_EQ(MenuItems(), (QStringList{"Справка dunel", "Руководство пользователя", "*О программе dunel"}));
    // The targets alternate, beginning with MANUAL.md since README.md is shown, so each link leads
    // to another page than the current one. 3 + 30 entries are 33, of which the oldest 13 have to
    // go; the current page is then the last of 20, index 19.
    for (int i = 0; i < 30; ++i) viewer->FollowLink(QUrl(i % 2 ? QStringLiteral("README.md") : QStringLiteral("MANUAL.md")));
    EXPECT_EQ(viewer->History().size(), 20u);
    EXPECT_EQ(viewer->HistoryIndex(), 19);
    fDialog.hide();
}

// A page without a level-1 heading has no title; a missing file is logged;
// an empty page table is refused.
TEST_F(ManualDialog, PagesAndFailures) {
    // Overwrites the copied document, so the "changelog" entry of the page table now leads to a
    // text without any heading.
    WriteFileAtomic(Path(QStringLiteral("CHANGELOG.md")), QByteArray("Без заголовка\n"));
    ASSERT_TRUE(fDialog.Load(QStringLiteral("changelog")));
    EXPECT_EQ(fDialog.windowTitle(), "");
    EXPECT_EQ(fDialog.Viewer()->History().back().Title, "");
    // The menu falls back to the file name, since an entry without text could not be picked; the
    // caption and the stored title stay empty.
    EXPECT_EQ(fDialog.HistoryMenu()->actions().back()->text(), "CHANGELOG.md");

    // With a folder for pages, the page goes there, not beside its source.
    fDialog.SetTempPath(Path(QStringLiteral("pages")));
    ASSERT_TRUE(fDialog.Load(QStringLiteral("manual")));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("pages/MANUAL.html"))));
    // Holds because the fixture's folder is new for this test and only the changelog was loaded
    // before; a page written beside the source by an earlier Load would still lie there.
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("MANUAL.html"))));

    // A table with one bare page element: no "template" and no "title" child, only the path, which
    // is resolved against the program folder as the message below shows.
    auto table = std::make_shared<TLyxXmlDocument>(QStringLiteral("templates"));
    const ILyxXmlNodePtr gone = table->Root()->AddChild(QStringLiteral("gone"));
    gone->SetAttrs(QStringLiteral("path"), QStringLiteral("gone.md"));
    EXPECT_FALSE(fDialog.Load(gone));
    EXPECT_EQ(fLog->Texts(etError), QStringList{"[TManualDialog] Файл \"" + Path(QStringLiteral("gone.md")) + "\" не существует!"});
    // The viewer says it too, rather than staying blank.
    EXPECT_EQ(fDialog.Viewer()->toPlainText(), "Файл \"" + Path(QStringLiteral("gone.md")) + "\" не существует!");
    // The same failure by way of a page name: the table still lists "readme", but its file is
    // gone. Load must return false and not fall back to the default page, which is meant for
    // unknown names.
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("README.md"))));
    EXPECT_FALSE(fDialog.Load(QStringLiteral("readme")));
    EXPECT_EQ(fDialog.Viewer()->toPlainText(), "Файл \"" + Path(QStringLiteral("README.md")) + "\" не существует!");

    // The document lives only to the end of this statement, so the call leans on SetTemplates
    // keeping a copy of the table.
    fDialog.SetTemplates(std::make_shared<TLyxXmlDocument>(QStringLiteral("templates"))->Root());
    // The two overloads refuse with different texts: the one for a page names the page asked for,
    // the one for a given text speaks of the manual as a whole.
    EXPECT_EQ(ExceptionText([&] { fDialog.Load(QStringLiteral("x")); }), "Exception:Нет шаблонов страниц для отображения \"x\"!");
    EXPECT_EQ(ExceptionText([&] { fDialog.Load(QStringLiteral("x"), QStringLiteral("# T")); }),
              "Exception:Нет шаблонов страниц для отображения руководства!");
}

// The viewer opens only documents of the manual's folder and writes its
// pages nowhere else; a document it does not show, it says why.
TEST_F(ManualDialog, StaysInTheManualsFolder) {
    QTemporaryDir outside;
    const QString victim = QDir(outside.path()).filePath(QStringLiteral("victim.md"));
    WriteFileAtomic(victim, QByteArray("# Чужой документ\n"));
    // Bait for the writing side: converting victim.md beside its source would replace this file,
    // so its content is compared at the end.
    WriteFileAtomic(QDir(outside.path()).filePath(QStringLiteral("victim.html")), QByteArray("keep me"));
    // Both temporary folders lie in the same parent, so one step up and the other folder's name
    // lead from the manual to the document outside.
    const QString wayOut = QStringLiteral("../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/victim.md");
    // Links inside the folder that lead out of it, to a document or a folder.
    ASSERT_TRUE(QFile::link(victim, Path(QStringLiteral("link.md"))));
    ASSERT_TRUE(QFile::link(outside.path(), Path(QStringLiteral("elsewhere"))));
    QFile big(Path(QStringLiteral("big.md")));
    // One byte over the limit. Resizing makes the file without writing its content, and the viewer
    // has to refuse it by its size.
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(TPrepareMarkdown::kMaxSourceBytes + 1));
    big.close();
    struct Case {
        const char* Name;
        QUrl Link;
        QString Said;
    };
    // The path in the message is the one the link leads to once "." and ".." are worked out. A
    // symbolic link is named by its place inside the manual and not by its target, as "link out"
    // and "folder link out" show.
    const Case cases[] = {
        {"relative way out", QUrl(wayOut), QStringLiteral("Документ \"%1\" лежит вне папки руководства и не открыт.").arg(victim)},
        {"absolute way out", QUrl::fromLocalFile(victim),
         QStringLiteral("Документ \"%1\" лежит вне папки руководства и не открыт.").arg(victim)},
        {"link out", QUrl(QStringLiteral("link.md")),
         QStringLiteral("Документ \"%1\" лежит вне папки руководства и не открыт.").arg(Path(QStringLiteral("link.md")))},
        {"folder link out", QUrl(QStringLiteral("elsewhere/victim.md")),
         QStringLiteral("Документ \"%1\" лежит вне папки руководства и не открыт.").arg(Path(QStringLiteral("elsewhere/victim.md")))},
        {"missing", QUrl(QStringLiteral("gone.md")), QStringLiteral("Файл \"%1\" не существует!").arg(Path(QStringLiteral("gone.md")))},
        {"too large", QUrl(QStringLiteral("big.md")),
         QStringLiteral("Документ \"%1\" больше 1024 КБ и не показан.").arg(Path(QStringLiteral("big.md")))},
    };
    // Once with pages written beside their sources and once with a folder of their own, since the
    // refusals must not depend on where pages go.
    for (const QString& pages : {QString(), Path(QStringLiteral("pages"))}) {
        fDialog.SetTempPath(pages);
        ASSERT_TRUE(fDialog.Load(QStringLiteral("default")));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            fDialog.Viewer()->FollowLink(c.Link);
            EXPECT_EQ(fDialog.Viewer()->toPlainText(), c.Said);
            // Returns to default.md, so that the next row's relative link is resolved from the
            // same page as the first.
            fDialog.aNavBack()->trigger();
            EXPECT_EQ(Shown(), "default.md");
        }
    }
    QFile kept(QDir(outside.path()).filePath(QStringLiteral("victim.html")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
    // Nothing was added outside either: a page made from victim.md under any other name would
    // appear in this list.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), (QStringList{"victim.html", "victim.md"}));
    // The page folder was set for the second round only, and of its documents just default.md was
    // shown; a refused document leaves neither a page nor a subfolder.
    EXPECT_EQ(QDir(Path(QStringLiteral("pages"))).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{"default.html"});
}

// Pictures and styles come only from the manual's folder, as regular files
// of a sensible size (what they really are: links are followed); anything
// else is served refused (a grey box, an empty style), never left to Qt's
// own loader.
TEST_F(ManualDialog, ReadsOnlyFilesOfTheFolder) {
    QTemporaryDir outside;
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(Path(QStringLiteral("pic.png")), "PNG"));
    // The same name and the same red as the picture inside, so a wrongly served file shows as red
    // where the refused picture is expected.
    ASSERT_TRUE(red.save(QDir(outside.path()).filePath(QStringLiteral("pic.png")), "PNG"));
    WriteFileAtomic(QDir(outside.path()).filePath(QStringLiteral("style.css")), QByteArray("body { color: red; }"));
    QFile big(Path(QStringLiteral("big.png")));
    // 100 MB in name only: the file is resized, not filled. It is no picture either, so the size
    // has to be enough to turn it down.
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(int64_t(100) * 1024 * 1024));
    big.close();
    // The name ends in .png, but reading the target never comes to an end; a check of the suffix
    // alone would let it through.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), Path(QStringLiteral("zero.png"))));
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath(QStringLiteral("pic.png")), Path(QStringLiteral("linked.png"))));
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath(QStringLiteral("style.css")), Path(QStringLiteral("linked.css"))));
    ASSERT_TRUE(QFile::link(outside.path(), Path(QStringLiteral("elsewhere"))));
    // The counterpart of the links above: its target lies in the folder, so it must be served.
    // Being a link is no ground for refusal.
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("pic.png")), Path(QStringLiteral("inner.png"))));
    // 25 million pixels, 100 MB once decoded at 4 bytes each, yet a single colour packs into a
    // small PNG. The size of the file therefore says nothing about the cost of the picture.
    QImage huge(5000, 5000, QImage::Format_RGB32);
    huge.fill(Qt::red);
    QByteArray hugePng;
    QBuffer hugeBuffer(&hugePng);
    ASSERT_TRUE(hugeBuffer.open(QIODevice::WriteOnly) && huge.save(&hugeBuffer, "PNG"));
    WriteFileAtomic(Path(QStringLiteral("huge.png")), hugePng);
    QByteArray redPng;
    QBuffer redBuffer(&redPng);
    ASSERT_TRUE(redBuffer.open(QIODevice::WriteOnly) && red.save(&redBuffer, "PNG"));
    const QString out = QStringLiteral("../") + QFileInfo(outside.path()).fileName() + u'/';
    const QImage& refused = TMDHtmlViewer::RefusedPicture();
    // Type is one of QTextDocument's resource types and Served the value expected back. For "style
    // of the folder" Served is only a filler: the loop knows that row by its name and looks for a
    // piece of the style's text.
    struct Case {
        const char* Name;
        int Type;
        QUrl Link;
        QVariant Served;
    };
    const Case cases[] = {
        {"picture of the folder", QTextDocument::ImageResource, QUrl(QStringLiteral("pic.png")), red},
        {"link inside the folder", QTextDocument::ImageResource, QUrl(QStringLiteral("inner.png")), red},
        {"picture in the page", QTextDocument::ImageResource, QUrl(QStringLiteral("data:image/png;base64,") + redPng.toBase64()), red},
        {"style of the folder", QTextDocument::StyleSheetResource, QUrl(QStringLiteral("markdown.css")), QString()},
        {"picture outside", QTextDocument::ImageResource, QUrl(out + QStringLiteral("pic.png")), refused},
        {"absolute picture outside", QTextDocument::ImageResource,
         QUrl::fromLocalFile(QDir(outside.path()).filePath(QStringLiteral("pic.png"))), refused},
        {"link to a picture outside", QTextDocument::ImageResource, QUrl(QStringLiteral("linked.png")), refused},
        {"folder link to outside", QTextDocument::ImageResource, QUrl(QStringLiteral("elsewhere/pic.png")), refused},
        {"style outside", QTextDocument::StyleSheetResource, QUrl(out + QStringLiteral("style.css")), QString()},
        {"link to a style outside", QTextDocument::StyleSheetResource, QUrl(QStringLiteral("linked.css")), QString()},
        {"large file", QTextDocument::ImageResource, QUrl(QStringLiteral("big.png")), refused},
        {"too many pixels", QTextDocument::ImageResource, QUrl(QStringLiteral("huge.png")), refused},
        {"too many pixels in the page", QTextDocument::ImageResource,
         QUrl(QStringLiteral("data:image/png;base64,") + hugePng.toBase64()), refused},
        {"device", QTextDocument::ImageResource, QUrl::fromLocalFile(QStringLiteral("/dev/zero")), refused},
        {"device inside", QTextDocument::ImageResource, QUrl(QStringLiteral("zero.png")), refused},
        {"web", QTextDocument::ImageResource, QUrl(QStringLiteral("https://example.org/pic.png")), refused},
        {"web page", QTextDocument::HtmlResource, QUrl(QStringLiteral("https://example.org/")), QString()},
    };
    // Relative links need a page to be resolved from; default.md lies at the top of the folder.
    ASSERT_TRUE(fDialog.Load(QStringLiteral("default")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QVariant served = fDialog.Viewer()->loadResource(c.Type, c.Link);
        // Never null: Qt would then read the file itself.
        ASSERT_FALSE(served.isNull());
        if (c.Type == QTextDocument::ImageResource) {
            // A decoded PNG may come back in another pixel format than the one it was saved from;
            // converting first leaves the comparison to the pixels.
            EXPECT_EQ(qvariant_cast<QImage>(served).convertToFormat(QImage::Format_RGB32), c.Served.value<QImage>());
        } else if (c.Name == std::string_view("style of the folder")) {
            EXPECT_TRUE(served.toString().contains(QStringLiteral("color"))) << served.toString().toStdString();
        } else {
            EXPECT_EQ(served.toString(), QString());
        }
    }
}

namespace {

// Opens seen through inotify: of the files in a watched folder, or of a
// watched file. A refused resource must get none.
class TOpenWatch {
public:
    // Non-blocking, so that Seen() comes back when no event is waiting; a blocking read would hang
    // in just the case the test hopes for. EXPECT is used because ASSERT returns from the
    // function, which a constructor does not allow.
    TOpenWatch() : fFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(fFd, 0); }
    ~TOpenWatch() { ::close(fFd); }
    // Counts from this call on, so files have to be created before it. A folder reports the files
    // directly in it, also when they are reached through a symbolic link to the folder; its
    // subfolders would need watches of their own.
    void Watch(const QString& aPath) {
        const int wd = ::inotify_add_watch(fFd, QFile::encodeName(aPath).constData(), IN_OPEN | IN_ACCESS);
        ASSERT_GE(wd, 0) << aPath.toStdString();
        fPaths[wd] = aPath;
    }
    // What was opened or read since the last call.
    QStringList Seen() {
        QStringList seen;
        // Aligned because the bytes are read in place as inotify_event, and large enough for
        // several events with the longest file names.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fFd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // A name comes only with events of a watched folder, where len counts its padding
                // of zero bytes too; fromUtf8 stops at the first zero. For a watched file len is 0
                // and the stored path is the whole answer.
                seen << fPaths[event->wd] + (event->len ? u'/' + QString::fromUtf8(event->name) : QString());
                // Events vary in length: the next one starts after the fixed part and the padded
                // name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return seen;
    }

private:
    int fFd;
    // From the watch number carried by an event to the path given to Watch().
    std::map<int, QString> fPaths;
};

// Lets go a reader that opened the FIFO and waits for a writer, so that a
// viewer which opens one does not hang the test but fails it.
class TFifoReleaser {
public:
    explicit TFifoReleaser(const QString& aFifo)
        : fThread([this, fifo = QFile::encodeName(aFifo)] {
              while (!fStop) {
                  // Opening a FIFO for writing without blocking fails while no reader has it open,
                  // so on most rounds nothing happens. Once a reader is there the open succeeds,
                  // its blocked open returns, and the close right after gives it end of file.
                  const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) ::close(fd); // only with a reader there
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    // The flag has to be set before the join, or the thread would never leave its loop; the wait
    // is about one sleep of 20 ms.
    ~TFifoReleaser() {
        fStop = true;
        fThread.join();
    }

private:
    // Declared before fThread, so it is initialised before the thread starts and reads it. The
    // thread also holds the address of this object, which must therefore stay where it was built.
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

// The process's peak resident memory, which Linux gives in kilobytes. It never falls, so a
// difference of two calls shows only growth beyond the earlier peak; a limit of 1024 * 1024 on it
// means 1 GB.
int64_t PeakMemoryKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The longest run of characters of the text shown without a place to break
// the line.
qsizetype LongestUnbrokenRun(const QString& aText) {
    qsizetype longest = 0, run = 0;
    for (const QChar c : aText) {
        // U+200B is not a space to QChar::isSpace, so the break put in by the converter is tested
        // for by itself. For "ab", a break and "cde" the runs are 2 and 3, and the answer is 3.
        run = c.isSpace() || c.unicode() == 0x200B ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace

// A set of hostile pages: each shows within the viewer's bounds (pixels and
// bytes of pictures, length of unbroken words), far within the time and
// memory the unbounded viewer took, and no refused file is ever opened.
TEST_F(ManualDialog, HostilePagesShowWithinTheBounds) {
    QTemporaryDir outsideDir;
    const QString outside = outsideDir.path();
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QDir(outside).filePath(QStringLiteral("pic.png")), "PNG"));
    WriteFileAtomic(QDir(outside).filePath(QStringLiteral("style.css")), QByteArray("p { color: red; }"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(outside).filePath(QStringLiteral("pipe.png"))).constData(), 0600), 0);
    // Opening a FIFO to read waits for a writer, so a viewer that tries these files would stand
    // still; the suffixes make them look like a picture and a style.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path(QStringLiteral("pipe.png"))).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path(QStringLiteral("pipe.css"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QDir(outside).filePath(QStringLiteral("pic.png")), Path(QStringLiteral("linked.png"))));
    ASSERT_TRUE(QFile::link(outside, Path(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), Path(QStringLiteral("zero.png"))));
    // Pictures of 5000 x 5000 and 3000 x 3000 pixels in small files.
    QDir().mkpath(Path(QStringLiteral("big")));
    QString manyHuge, manyLarge;
    // One picture of each size is encoded and then copied, which is far quicker than encoding 40.
    // A page of the larger ones asks for 40 x 25 = 1000 million pixels, one of the smaller for 40
    // x 9 = 360 million, so the sum over the page matters and not just the single picture.
    for (const int side : {5000, 3000}) {
        QImage picture(side, side, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        const QString first = Path(QStringLiteral("big/%1-0.png").arg(side));
        ASSERT_TRUE(picture.save(first, "PNG"));
        for (int i = 0; i < 40; ++i) {
            const QString name = QStringLiteral("big/%1-%2.png").arg(side).arg(i);
            // Number 0 is the file already saved, so it is not copied onto itself, but it still
            // gets its place in the page.
            if (i > 0) {
                ASSERT_TRUE(QFile::copy(first, Path(name)));
            }
            (side == 5000 ? manyHuge : manyLarge) += QStringLiteral("![](%1)\n").arg(name);
        }
    }
    const QString out = QStringLiteral("../") + QFileInfo(outside).fileName();
    const QString word(TPrepareMarkdown::kMaxSourceBytes - 2, u'ж');
    // The long sources go up to the size limit and not over it, since a larger file would be
    // refused and nothing laid out. "long code" is the limit less 2 plus its two backticks; the
    // Cyrillic word is halved because each letter takes 2 bytes.
    struct Page {
        const char* Name;
        QByteArray Source;
    } pages[] = {
        {"fifo", "# FIFO\n\n![](pipe.png) ![](" + out.toUtf8() + "/pipe.png)\n"},
        {"zero", "# zero\n\n![](/dev/zero) ![](zero.png)\n"},
        {"outside", "# outside\n\n![](" + out.toUtf8() + "/pic.png) ![](" + QFile::encodeName(outside) +
                        "/pic.png) ![](linked.png) ![](elsewhere/pic.png)\n"},
        {"long word", QByteArray(TPrepareMarkdown::kMaxSourceBytes, 'a')},
        {"long Cyrillic word", word.first(word.size() / 2).toUtf8()},
        {"long code", "`" + QByteArray(TPrepareMarkdown::kMaxSourceBytes - 2, 'a') + "`"},
        {"word across emphasis", QByteArray("a*b*").repeated(5000)},
        {"many words", QByteArray("слово ").repeated(TPrepareMarkdown::kMaxSourceBytes / 11)},
        {"huge pictures", manyHuge.toUtf8()},
        {"large pictures", manyLarge.toUtf8()},
    };
    // Styles outside, a FIFO and a device named by the page's template.
    const QString hostileTemplate = TPrepareMarkdown::DefaultTemplate().replace(
        QStringLiteral("<link rel=\"stylesheet\" href=\"markdown.css\"/>"),
        QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"pipe.css\"/>"
                       "<link rel=\"stylesheet\" type=\"text/css\" href=\"%1/style.css\"/>"
                       "<link rel=\"stylesheet\" type=\"text/css\" href=\"/dev/zero\"/>")
            .arg(out));
    // The style links get in by replacing the default template's own link, matched letter for
    // letter. If that line of the template changes, this text has to change with it, or the pages
    // are shown without these styles and the test proves less.
    WriteFileAtomic(Path(QStringLiteral("hostile.html")), hostileTemplate.toUtf8());

    // The watches start after the files are made, so the preparation does not count. The manual's
    // folder is not watched as a whole, because the viewer has to read its pages there; linked.png
    // and elsewhere lead into the outside folder and are caught by its watch.
    TOpenWatch opened;
    for (const QString& watched : {outside, Path(QStringLiteral("pipe.png")), Path(QStringLiteral("pipe.css"))}) opened.Watch(watched);
    // One for each of the three FIFOs. Their own attempts to open do not disturb the watch, as an
    // open that fails raises no event.
    const TFifoReleaser releasers[] = {TFifoReleaser(QDir(outside).filePath(QStringLiteral("pipe.png"))),
                                       TFifoReleaser(Path(QStringLiteral("pipe.png"))), TFifoReleaser(Path(QStringLiteral("pipe.css")))};
    TMDHtmlViewer* viewer = fDialog.Viewer();
    fDialog.Execute();
    ASSERT_TRUE(fDialog.Load(QStringLiteral("default")));
    viewer->SetTemplateFileName(Path(QStringLiteral("hostile.html")));
    // Taken after the default page is shown and the large pictures are made, so their cost is
    // already in the peak and what follows is put down to the pages.
    const int64_t memoryBefore = PeakMemoryKb();
    for (const Page& p : pages) {
        SCOPED_TRACE(p.Name);
        const QString file = Path(QStringLiteral("hostile-%1.md").arg(QString::fromUtf8(p.Name).replace(u' ', u'-')));
        // Written before the clock starts, so the time covers conversion, layout and drawing.
        WriteFileAtomic(file, p.Source);
        QElapsedTimer shown;
        shown.start();
        viewer->FollowLink(QUrl::fromLocalFile(file));
        // Laid out whole and drawn at its start and end.
        const QSizeF size = viewer->document()->size();
        viewer->viewport()->grab();
        // Jumping to the end has the last part of the page drawn too, not only what the first
        // window of text needs.
        viewer->verticalScrollBar()->setValue(viewer->verticalScrollBar()->maximum());
        viewer->viewport()->grab();
        const qint64 ms = shown.elapsed();
        // Puts the figures into the test report, where a slow drift can be seen long before the
        // limit below is reached.
        RecordProperty(p.Name, QStringLiteral("%1 ms, %2 pixels of pictures").arg(ms).arg(viewer->PagePicturePixels()).toStdString());
        EXPECT_EQ(Shown(), QFileInfo(file).fileName());
        EXPECT_GT(size.height(), 0);
        EXPECT_LE(LongestUnbrokenRun(viewer->toPlainText()), TPrepareMarkdown::kMaxWordLength);
        EXPECT_LE(viewer->PagePicturePixels(), TMDHtmlViewer::kMaxPagePicturePixels);
        EXPECT_LE(viewer->PageResourceBytes(), TMDHtmlViewer::kMaxPageResourceBytes);
        // Ten times what the bounded viewer needs on a loaded machine; the
        // unbounded one took minutes, or for ever.
        EXPECT_LT(ms, 20000);
        EXPECT_EQ(opened.Seen(), QStringList());
    }
    // 40 pictures of 25 million pixels took 3.8 GB.
    EXPECT_LT(PeakMemoryKb() - memoryBefore, 1024 * 1024);
    fDialog.hide();
}

// A text shown for confirmation: modal, with the message and the buttons.
TEST_F(ManualDialog, ConfirmsAText) {
    // Confirm does not return until the dialog is closed, so the answer has to be queued before
    // the call: it runs while the window is open, checks it and presses a button.
    TTestAnswers answers;
    for (const bool ok : {true, false}) {
        answers.QueueDialog([&](QDialog&) {
            EXPECT_TRUE(fDialog.ConfirmationPanel()->isVisible());
            EXPECT_EQ(fDialog.ConfirmationLabel()->text(), "Продолжить?");
            EXPECT_EQ(fDialog.windowTitle(), "Условия");
            EXPECT_TRUE(fDialog.Viewer()->toPlainText().contains(QStringLiteral("Прочтите")));
            (ok ? fDialog.btnOk() : fDialog.btnCancel())->click();
        });
        // The same dialog is asked twice, first OK and then cancel, so a result left over from the
        // first round would show in the second.
        EXPECT_EQ(fDialog.Confirm(QStringLiteral("Продолжить?"), QStringLiteral("# Условия\n\nПрочтите."), QStringLiteral("default")), ok);
        // The panel goes away with the question; otherwise the ordinary manual would open with the
        // buttons of a confirmation.
        EXPECT_FALSE(fDialog.ConfirmationPanel()->isVisible());
    }
}

} // namespace
