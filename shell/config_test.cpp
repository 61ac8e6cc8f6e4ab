/*
 * Checks the configuration and the desktop against real files, looking at the bytes on disk, the
 * nodes in memory and the lines logged. The usual path is to fill a document, save it through a
 * file saver, compare the bytes, then load them into a second object and compare the nodes. The
 * desktop writes in a task, so its tests call WaitForSave before they look at the file or the log.
 * The log gathers lines for a whole test, so loops that count errors clear it once their input
 * files are written. The damage test drives both documents through one table of cases.
 */
#include "shell/config.h"
#include "shell/desktop.h"
#include "shell/verifiedxmlfile.h"

#include "foundation/streams.h"
#include "foundation/xml/xmldocument.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace dunel;

namespace {

// A file that cannot be opened gives the text "<missing>", so a failed comparison tells it from an
// empty file.
QByteArray FileBytes(const QString& aFileName) {
    QFile f(aFileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The file form both documents share: UTF-8 with its mark, CR LF after every
// line (none alone), children indented by two spaces per level.
void ExpectProgramXmlBytes(const QByteArray& aBytes, const QByteArray& aNestedLine) {
    // The mark does not show in printed text, so a failure prints the first 20 bytes as hex.
    EXPECT_TRUE(aBytes.startsWith("\xEF\xBB\xBF<?xml")) << aBytes.left(20).toHex().toStdString();
    // Equal counts mean that each LF has its CR: "a\r\nb\n" has two LF but one CR LF and fails.
    EXPECT_EQ(aBytes.count("\n"), aBytes.count("\r\n"));
    EXPECT_TRUE(aBytes.endsWith("\r\n"));
    // Four spaces are level two, so aNestedLine has to be a grandchild of the root, such as "host"
    // in "updates" in "xcfg".
    EXPECT_TRUE(aBytes.contains("\r\n    " + aNestedLine)) << aBytes.toStdString();
}

// Built anew for each test, so files and log lines do not pass from one test to the next. The
// directory is removed with its contents when the fixture goes. fOwner outlives the documents that
// a test body makes and subscribes to.
class ShellFiles : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with an unusable
    // directory.
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
    QString Path(const QString& aName) const { return QDir(fDir.path()).filePath(aName); }

    QTemporaryDir fDir;
    TScopedMemoryLogger fLog;
    std::shared_ptr<int> fOwner = std::make_shared<int>(0);
};

// Load announces 10 once the document is filled; Save announces 11 before
// the file is written, so a key put in then is saved.
TEST_F(ShellFiles, ConfigRoundTripAndEvents) {
    const QString file = Path(QStringLiteral("dunel.config.xml"));
    auto config = std::make_shared<TConfig>();
    QStringList seen;
    // The handler borrows config by reference. A copied pointer would let the configuration keep
    // itself alive through its own events.
    config->Events()->SubscribeFunc(fOwner, [&](const IEventPtr<IConfig>& aEvent) {
        seen << QStringLiteral("%1, file %2").arg(aEvent->Code()).arg(QFile::exists(file) ? "exists" : "missing");
        config->XML()->ChildNodes()->GetItems(QStringLiteral("updates"))->AddChild(QStringLiteral("host"))->SetText(
            QStringLiteral("updates.example"));
    });
    config->XML()->AddChild(QStringLiteral("DunelVersion"))->SetAttrs(QStringLiteral("value"), QStringLiteral("5"));
    config->Save(std::make_shared<TConfigFileSaver>(file));
    // The single entry shows three things: Save publishes once, the code is 11 and not 10, and the
    // file does not exist yet at that moment.
    EXPECT_EQ(seen, QStringList{"11, file missing"});
    ExpectProgramXmlBytes(FileBytes(file), "<host>updates.example</host>");

    auto loaded = std::make_shared<TConfig>();
    // The handler reads "host" from the document itself, so it gets the value only if the document
    // was filled before the event.
    loaded->Events()->SubscribeFunc(fOwner, [&](const IEventPtr<IConfig>& aEvent) {
        seen << QStringLiteral("%1, host %2").arg(aEvent->Code()).arg(loaded->XML()->GetValueByPath(QStringLiteral("updates/host")));
    });
    loaded->Load(std::make_shared<TConfigFileLoader>(file));
    // The list still begins with the entry from the save, so only the last one is compared.
    EXPECT_EQ(seen.last(), "10, host updates.example");
    EXPECT_EQ(loaded->XML()->NodeName(), "xcfg");
    EXPECT_EQ(loaded->XML()->GetValueByPath(QStringLiteral("DunelVersion/@value")), "5");
}

// Which file is read, and a document without root made again.
TEST_F(ShellFiles, ConfigLoaderFindsItsFile) {
    const QString file = Path(QStringLiteral("dunel.config.xml"));
    struct Case {
        const char* Name;
        QByteArray Main;  // "-" = no file
        QByteArray Extra; // the file with ".xml" added
        QString Value;
        QString Logged;
        bool Error = false; // a file was there but held nothing usable
    };
    const Case cases[] = {
        {"main file", "<xcfg><k v=\"main\"/></xcfg>", "<xcfg><k v=\"extra\"/></xcfg>", "main", "Config loaded: " + file},
        {"only .xml", "-", "<xcfg><k v=\"extra\"/></xcfg>", "extra", "Config loaded: " + file + ".xml"},
        {"none", "-", "-", "", "Load config data, recreate."},
        {"empty file", "", "-", "", "Load config data, recreate.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(file);
        QFile::remove(file + ".xml");
        // "-" leaves the file out, while an empty Main makes a file of no bytes. Both end in a
        // recreated document, but only the empty file also logs an error.
        if (c.Main != "-") WriteFileAtomic(file, c.Main);
        if (c.Extra != "-") WriteFileAtomic(file + ".xml", c.Extra);
        fLog->Clear();
        auto config = std::make_shared<TConfig>();
        // Put in before loading to show that Load empties the document, even in the case where
        // there is no file to read.
        config->XML()->AddChild(QStringLiteral("stale"));
        config->Load(std::make_shared<TConfigFileLoader>(file));
        EXPECT_EQ(config->XML()->NodeName(), "xcfg");
        EXPECT_FALSE(config->XML()->HasChildNode(QStringLiteral("stale")));
        EXPECT_EQ(config->XML()->GetValueByPath(QStringLiteral("k/@v")), c.Value);
        EXPECT_TRUE(fLog->Contains(c.Logged)) << fLog->Texts().join(u'\n').toStdString();
        EXPECT_EQ(fLog->Texts(etError).size(), c.Error ? 1 : 0) << fLog->Texts(etError).join(u'\n').toStdString();
    }
    // The tags do not match, so the parser has to refuse the file. Here the error must reach the
    // caller, whereas the desktop loader only logs it. The wording is left open: ExceptionText
    // gives "no exception" when the call ends normally, and anything else passes.
    WriteFileAtomic(file, QByteArray("<xcfg><k></x></xcfg>"));
    auto config = std::make_shared<TConfig>();
    EXPECT_NE(ExceptionText([&] { config->Load(std::make_shared<TConfigFileLoader>(file)); }), "no exception");
    // The directory "missing" does not exist, so no file can be made in it.
    EXPECT_NE(ExceptionText([&] { config->Save(std::make_shared<TConfigFileSaver>(Path("missing/dunel.config.xml"))); }),
              "no exception");
}

// ---- the desktop ---------------------------------------------------------------------

TEST_F(ShellFiles, DesktopNodesAndBytes) {
    const QString file = Path(QStringLiteral("dunel.desktop.xml"));
    int beforeSave = 0;
    auto desktop = std::make_shared<TDunelDesktop>([&] { ++beforeSave; });
    // The 3 is the number of write attempts, as DesktopWriteIsReadBack shows.
    desktop->SetSaver(std::make_shared<TDesktopFileSaver>(file, 3));
    desktop->GetXMLNode(QStringLiteral("main"))->SetAttrs(QStringLiteral("w"), QStringLiteral("1280"));
    desktop->ClientsXmlNode()->SetAttrs(QStringLiteral("sort"), QStringLiteral("1"));
    // This call and the next are made for their effect: asking for the node creates it, and the
    // loaded file must then hold "SelectClientForm/repsf" and "Cust".
    desktop->RestorePointsXmlNode();
    desktop->GetCustomizeRootXMLNode();
    // Save(false) runs the before-save step but writes nothing, so the counter is 1 and there is
    // no file. Save(true) runs the step again, giving 2, and starts the write.
    desktop->Save(false);
    EXPECT_EQ(beforeSave, 1);
    EXPECT_FALSE(QFile::exists(file));
    desktop->Save(true);
    desktop->WaitForSave();
    EXPECT_EQ(beforeSave, 2);
    ExpectProgramXmlBytes(FileBytes(file), "<clientsf sort=\"1\"/>");

    auto loaded = std::make_shared<TDunelDesktop>();
    loaded->Load(std::make_shared<TDesktopFileLoader>(file));
    QStringList names;
    for (const ILyxXmlNodePtr& node : Enumerate(loaded->XMLDocument()->Root()->Elements())) names << node->NodeName();
    EXPECT_EQ(names, (QStringList{"main", "SelectClientForm", "Cust"}));
    EXPECT_EQ(loaded->GetXMLNode(QStringLiteral("main"))->GetAttrs(QStringLiteral("w")), "1280");
    EXPECT_EQ(loaded->XMLDocument()->Root()->GetValueByPath(QStringLiteral("SelectClientForm/repsf")), "");
    // The empty value above does not prove that the node is there, since a path that leads nowhere
    // can read as empty too. This line does.
    EXPECT_TRUE(loaded->XMLDocument()->Root()->GetNodeByPath(QStringLiteral("SelectClientForm/repsf")));
}

// Unlike the configuration loader, this one does not throw on an unusable file: it logs one error
// and leaves a root that GetXMLNode can work under. A missing file leaves the document as it was.
TEST_F(ShellFiles, DesktopLoaderKeepsARoot) {
    const QString file = Path(QStringLiteral("dunel.desktop.xml"));
    struct Case {
        QByteArray Content;
        QString Logged;
        bool Error = false; // a file was there but held nothing usable
    };
    // The first file is readable but holds only a comment, so it has no root. The second has
    // mismatched tags; its expected text stops at the colon because the parser's own words follow.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<!-- nothing -->\r\n",
         QStringLiteral("Ошибка чтения файла настроек \"%1\" - отсутствует корневой элемент!").arg(file)},
        {"<xdsk><main></x></xdsk>", QStringLiteral("Ошибка чтения файла настроек \"%1\": ").arg(file)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Content.toStdString());
        WriteFileAtomic(file, c.Content);
        fLog->Clear();
        auto desktop = std::make_shared<TDunelDesktop>();
        desktop->Load(std::make_shared<TDesktopFileLoader>(file));
        EXPECT_TRUE(desktop->XMLDocument()->IsRootExists());
        EXPECT_EQ(fLog->Texts(etError).size(), 1);
        EXPECT_TRUE(fLog->Contains(c.Logged)) << fLog->Texts().join(u'\n').toStdString();
        EXPECT_TRUE(desktop->GetXMLNode(QStringLiteral("main")));
    }
    auto desktop = std::make_shared<TDunelDesktop>();
    desktop->GetXMLNode(QStringLiteral("kept"));
    desktop->Load(std::make_shared<TDesktopFileLoader>(Path(QStringLiteral("missing.xml"))));
    EXPECT_TRUE(desktop->XMLDocument()->Root()->HasChildNode(QStringLiteral("kept")));
}

// A written file is read back before it replaces the old one: failed
// read-backs are logged and tried again; when all attempts fail the old
// file stays whole.
TEST_F(ShellFiles, DesktopWriteIsReadBack) {
    const QString file = Path(QStringLiteral("dunel.desktop.xml"));
    // There are three attempts. With 2 failures the third read-back succeeds and "new" replaces
    // "old"; with 3 none succeeds and the old bytes must remain.
    for (const int failures : {2, 3}) {
        SCOPED_TRACE(failures);
        // Written again in each round, otherwise the second would start from the "new" file that
        // the first one left.
        WriteFileAtomic(file, QByteArray("<xdsk><old/></xdsk>"));
        fLog->Clear();
        int reads = 0;
        auto desktop = std::make_shared<TDunelDesktop>();
        desktop->GetXMLNode(QStringLiteral("new"));
        // Stands in for the read-back step: the first calls throw, later ones do the real check.
        // It runs in the write task and changes the local "reads", so the test reads that counter
        // only after WaitForSave.
        desktop->SetSaver(std::make_shared<TDesktopFileSaver>(file, 3, [&](TStream& aStream, const ILyxXmlDocumentPtr& aDocument) {
            if (++reads <= failures) throw Exception(QStringLiteral("read %1 failed").arg(reads));
            ReadBackXml(aStream, aDocument);
        }));
        desktop->Save(true);
        desktop->WaitForSave();
        EXPECT_EQ(reads, 3);
        QStringList expected;
        for (int i = 1; i <= failures; ++i)
            expected << QStringLiteral("Ошибка проверочного чтения файла \"%1\": read %2 failed").arg(file).arg(i);
        EXPECT_EQ(fLog->Texts(etError), expected);
        EXPECT_EQ(FileBytes(file).contains("<new/>"), failures < 3);
        if (failures == 3) {
            EXPECT_EQ(FileBytes(file), "<xdsk><old/></xdsk>");
        }
    }
    EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files), QStringList{"dunel.desktop.xml"}); // no temporary left

    fLog->Clear();
    auto desktop = std::make_shared<TDunelDesktop>();
    const QString unwritable = Path(QStringLiteral("missing/dunel.desktop.xml"));
    // Here the write itself fails, before any read-back, because the directory does not exist.
    desktop->SetSaver(std::make_shared<TDesktopFileSaver>(unwritable, 3));
    desktop->Save(true);
    desktop->WaitForSave();
    // The same failure three times is logged once.
    ASSERT_EQ(fLog->Texts(etError).size(), 1);
    for (const QString& line : fLog->Texts(etError))
        EXPECT_TRUE(line.startsWith(QStringLiteral("Ошибка записи файла настроек \"%1\": ").arg(unwritable))) << line.toStdString();
}

// The write runs in a task: a Save meanwhile does nothing (no before-save
// step either), and the desktop does not go before its write has ended.
TEST_F(ShellFiles, DesktopWaitsForItsWrite) {
    // Holds a save in the middle. Started says that the task has entered Save, and Release keeps
    // it there until the test lets go. Done is set last, so seeing it true means the whole Save
    // has run. Each promise can be used once, so an object serves one Save.
    class TBlockedSaver final : public ISaver<IDesktop> {
    public:
        void Save(const std::shared_ptr<IDesktop>& aDesktop) override {
            Started.set_value();
            Release.get_future().wait();
            // Read after the wait, when the main thread has already replaced "first" by "second"
            // in its own document. Finding "first" shows that the task holds a copy.
            Names << aDesktop->XMLDocument()->Root()->ChildNodes()->Get(0)->NodeName();
            Done = true;
        }
        std::promise<void> Started;
        std::promise<void> Release;
        QStringList Names;
        std::atomic<bool> Done{false};
    };
    auto saver = std::make_shared<TBlockedSaver>();
    int beforeSave = 0;
    auto desktop = std::make_shared<TDunelDesktop>([&] { ++beforeSave; });
    desktop->SetSaver(saver);
    desktop->GetXMLNode(QStringLiteral("first"));
    desktop->Save(true);
    // From here on the write is known to be under way and blocked, so the checks below do not
    // depend on timing.
    saver->Started.get_future().wait();
    EXPECT_TRUE(desktop->Saving());
    // The document is the main thread's again at once: the task writes a copy.
    desktop->XMLDocument()->Root()->ChildNodes()->Clear();
    desktop->GetXMLNode(QStringLiteral("second"));
    desktop->Save(true);
    // Still 1: the second Save returned before its before-save step, because the first write had
    // not ended.
    EXPECT_EQ(beforeSave, 1);

    // The main thread will block in desktop.reset() until the write ends, so another thread has to
    // release it. The flag holds the release back until just before the reset.
    std::atomic<bool> destroying{false};
    std::thread releaser([&] {
        while (!destroying) std::this_thread::yield();
        saver->Release.set_value();
    });
    destroying = true;
    desktop.reset();
    // The test has its own pointer to the saver, so its fields can be read after the desktop is
    // gone.
    EXPECT_TRUE(saver->Done);
    // A std::thread that is destroyed while still joinable ends the program.
    releaser.join();
    EXPECT_EQ(saver->Names, QStringList{"first"});
}

// ---- damaged settings files ------------------------------------------------------------

// The bytes of a whole document of that root as the program writes it, with
// a text that marks the file's own bytes.
QByteArray WholeSettingsFile(const QString& aRoot) {
    // Fifty children make the document long enough that its first half ends inside the list, with
    // the root still open.
    auto document = std::make_shared<TLyxXmlDocument>(aRoot);
    for (int i = 0; i < 50; ++i)
        document->Root()->AddChild(QStringLiteral("n%1").arg(i))->AddChild(QStringLiteral("c"))->SetText(
            QStringLiteral("Мусор-42 %1").arg(i));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("whole.xml"));
    // Written by the program's own writer, so the bytes have the form it gives its files. The
    // directory goes on return, after the bytes are read.
    WriteXmlFileVerified(document, file, aRoot);
    return FileBytes(file);
}

QByteArray RandomBytes() {
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(42);
    QByteArray bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    // Puts the marker where a parser might quote it in a message: as a tag, an attribute and an
    // entity.
    bytes.insert(100, "<Мусор-42 a=\"Мусор-42\">&Мусор-42;");
    return bytes;
}

// Nested("xcfg", 2) gives <xcfg><a><a></a></a></xcfg>. The result is well formed at any depth, so
// a refusal is due to the nesting alone.
QByteArray Nested(const QString& aRoot, int aDepth) {
    return "<" + aRoot.toUtf8() + ">" + QByteArray("<a>").repeated(aDepth) + QByteArray("</a>").repeated(aDepth) + "</" +
           aRoot.toUtf8() + ">";
}

// Either settings file, damaged in the ways a disk, a crash or a person
// damages it, is not used: the document starts empty, the file is moved
// aside under a name that says so (so nothing is written over it), one
// error is logged, and neither the log nor the user's message holds any of
// the file's bytes. Whole files, hand-written ones included, are read.
// A settings file that cannot be opened says the system's reason in Russian
// (a socket, which not even root can open).
TEST_F(ShellFiles, ASettingsFileThatCannotBeOpenedSaysWhy) {
    const QString file = Path(QStringLiteral("xcfg.xml"));
    const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(handle, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(file);
    // sun_path is a fixed array. The strict comparison leaves room for the closing zero, which the
    // zeroed address already holds.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // Binding creates the socket's entry in the directory, so the path exists but cannot be opened
    // as a file.
    ASSERT_EQ(::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("xcfg"));
    // ExceptionText puts the class before the message. The class matters here: a file that cannot
    // be opened is not reported as a damaged one.
    EXPECT_EQ(ExceptionText([&] { ReadSettingsXmlFile(document, file, QStringLiteral("xcfg")); }),
              "EFOpenError:устройство не подключено");
    ::close(handle);
}

TEST_F(ShellFiles, DamagedSettingsFilesAreKeptAsideAndNotUsed) {
    // Load hides how the two documents report damage: the configuration throws, while the
    // desktop's loader keeps the result to be asked for. The document comes back through a
    // parameter because the object that made it ends with the call.
    struct Kind {
        const char* Name;
        QString Root;
        QString OtherRoot;
        // Loads the file; the document and what was wrong.
        std::function<TSettingsFileDamage(const QString& aFile, ILyxXmlDocumentPtr& aDocument)> Load;
    };
    const Kind kinds[] = {
        {"configuration", QStringLiteral("xcfg"), QStringLiteral("xdsk"),
         [](const QString& aFile, ILyxXmlDocumentPtr& aDocument) {
             auto config = std::make_shared<TConfig>();
             // Taken before Load, which may throw; the document must be there to check in that
             // case too.
             aDocument = config->XMLDocument();
             try {
                 config->Load(std::make_shared<TConfigFileLoader>(aFile));
             } catch (const ESettingsFileDamaged& e) {
                 return e.Damage();
             } catch (const std::exception& e) {
                 ADD_FAILURE() << "not said as damage: " << e.what();
             }
             // An empty result stands for "not damaged", which is what a normal load gives.
             return TSettingsFileDamage{};
         }},
        {"desktop", QStringLiteral("xdsk"), QStringLiteral("xcfg"),
         [](const QString& aFile, ILyxXmlDocumentPtr& aDocument) {
             auto desktop = std::make_shared<TDunelDesktop>();
             aDocument = desktop->XMLDocument();
             const auto loader = std::make_shared<TDesktopFileLoader>(aFile);
             desktop->Load(loader);
             return loader->Damage();
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        const QString file = Path(kind.Root + QStringLiteral(".xml"));
        const QByteArray whole = WholeSettingsFile(kind.Root);
        const struct {
            const char* Name;
            QByteArray Content; // empty: a file far too large
            bool Damaged;
        } cases[] = {
            {"whole", whole, false},
            {"by hand, a comment after it", "<" + kind.Root.toUtf8() + " a=\"1\"/>\r\n<!-- Мусор-42 -->\r\n", false},
            {"cut in the middle", whole.left(whole.size() / 2), true},
            {"another root", WholeSettingsFile(kind.OtherRoot), true},
            {"nested 200,000 deep", Nested(kind.Root, 200000), true},
            {"random bytes", RandomBytes(), true},
            {"far too large", {}, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            // A ".damaged" file left by the case before would make this one end in ".damaged-2".
            // The directory itself is removed too, so it is made again.
            QDir(fDir.path()).removeRecursively();
            QDir().mkpath(fDir.path());
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            // For the large case only a short beginning is written. The resize below then takes
            // the file one byte over the limit.
            out.write(c.Content.isEmpty() ? "<" + kind.Root.toUtf8() + "><Мусор-42>" : c.Content);
            if (c.Content.isEmpty()) {
                ASSERT_TRUE(out.resize(kMaxSettingsFileBytes + 1)); // sparse: no disk taken
            }
            out.close();
            // Taken before loading, since a damaged file no longer has this name afterwards.
            const qint64 size = QFileInfo(file).size();
            fLog->Clear();

            ILyxXmlDocumentPtr document;
            const TSettingsFileDamage damage = kind.Load(file, document);
            ASSERT_TRUE(document->IsRootExists());
            EXPECT_EQ(document->Root()->NodeName(), kind.Root);
            EXPECT_EQ(damage.Damaged(), c.Damaged) << damage.Reason.toStdString();
            for (const QString& line : fLog->Texts()) EXPECT_FALSE(line.contains(QStringLiteral("Мусор"))) << line.toStdString();
            if (!c.Damaged) {
                EXPECT_TRUE(fLog->Texts(etError).isEmpty()) << fLog->Texts().join(u'\n').toStdString();
                EXPECT_TRUE(QFile::exists(file));
                continue;
            }
            EXPECT_EQ(fLog->Texts(etError).size(), 1) << fLog->Texts().join(u'\n').toStdString();
            EXPECT_EQ(document->Root()->ChildNodes()->Count(), 0);
            EXPECT_EQ(damage.KeptAs, file + QStringLiteral(".damaged"));
            EXPECT_FALSE(QFile::exists(file));
            EXPECT_EQ(QFileInfo(damage.KeptAs).size(), size);
            // The large file is compared by size only, which saves reading it all into memory.
            if (!c.Content.isEmpty()) {
                EXPECT_EQ(FileBytes(damage.KeptAs), c.Content);
            }
            const QString text = SettingsFileDamageText(file, damage);
            EXPECT_TRUE(text.contains(file) && text.contains(damage.KeptAs) && text.contains(QStringLiteral("повреждён")))
                << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("Мусор"))) << text.toStdString();
        }
        // A second damaged file keeps the first one.
        WriteFileAtomic(file, Nested(kind.Root, 1000));
        ILyxXmlDocumentPtr document;
        EXPECT_EQ(kind.Load(file, document).KeptAs, file + QStringLiteral(".damaged-2"));
        EXPECT_TRUE(QFileInfo(file + QStringLiteral(".damaged")).size() > kMaxSettingsFileBytes);
    }
}

} // namespace
