/*
 * Keeps one XML document in memory and moves it between a settings file and the parts of the
 * program that use it. Load hands the desktop to a loader, which reads the file into the document.
 * Save runs the before-save procedure on the calling thread, copies the document and lets a pool
 * task write the copy through the saver. A saving flag shared with that task keeps a second write
 * from starting, and the destructor waits for the task.
 */
#include "shell/desktop.h"

#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/xml/xmldocument.h"

#include <QFileInfo>

namespace dunel {

namespace {

const QString kDesktopRoot = QStringLiteral("xdsk");

ILyxXmlNodePtr SelectClientFormChild(IDesktop& aDesktop, const QString& aName) {
    return aDesktop.GetXMLNode(QStringLiteral("SelectClientForm"))->ChildNodes()->GetItems(aName);
}

} // namespace

TDunelDesktop::TDunelDesktop(std::function<void()> aBeforeSave)
    : fBeforeSave(std::move(aBeforeSave)),
      fDoc(std::make_shared<TLyxXmlDocument>(kDesktopRoot)),
      fSaving(std::make_shared<TSync<bool>>(false)) {}

TDunelDesktop::~TDunelDesktop() {
    // An exception must not leave a destructor, so the wait runs inside RunLogged.
    RunLogged([this] { WaitForSave(); }, QStringLiteral("Desktop"));
    fSavingTask.reset();
}

ILyxXmlNodePtr TDunelDesktop::GetXMLNode(const QString& aName) { return fDoc->Root()->ChildNodes()->GetItems(aName); }

ILyxXmlNodePtr TDunelDesktop::ClientsXmlNode() { return SelectClientFormChild(*this, QStringLiteral("clientsf")); }

ILyxXmlNodePtr TDunelDesktop::RestorePointsXmlNode() { return SelectClientFormChild(*this, QStringLiteral("repsf")); }

void TDunelDesktop::Load(const std::shared_ptr<ILoader<IDesktop>>& aLoader) {
    CheckAssigned(aLoader, QStringLiteral("TDunelDesktop.Load"), QStringLiteral("Loader"));
    aLoader->Load(SelfAs<IDesktop>());
}

void TDunelDesktop::Save(bool aSaveToFile) {
    if (fSaving->Value()) return;
    if (fBeforeSave) fBeforeSave();
    if (!aSaveToFile || !fSaver) return;
    // The task writes a copy, so the document stays free for the main thread.
    auto copy = std::make_shared<TDunelDesktop>();
    // Copied before the task starts, so later edits of the document don't reach the write. The
    // copy has no saver and no task of its own, so its destructor has nothing to wait for.
    copy->fDoc->ChildNodes()->Assign(fDoc->ChildNodes());
    fSaving->SetValue(true);
    // The task captures shared pointers and not this, so it doesn't reach into the desktop's own
    // fields.
    fSavingTask = TTask::Run([saver = fSaver, copy, saving = fSaving] {
        RunLogged([&] { saver->Save(copy); }, QStringLiteral("Desktop"));
        saving->SetValue(false);
    });
}

void TDunelDesktop::WaitForSave() {
    if (fSavingTask) fSavingTask->Wait();
}

// The flag behind Saving() is cleared inside the task, so this can still be true for a moment
// after Saving() has turned false.
bool TDunelDesktop::SaveUnderWay() const { return fSavingTask && !fSavingTask->IsFinished(); }

void TDesktopFileLoader::Load(const std::shared_ptr<IDesktop>& aDesktop) {
    // Reset first, so Damage() speaks of the latest Load; a missing file leaves it empty and the
    // document as it was.
    fDamage = {};
    if (!QFileInfo(fFileName).isFile()) return;
    const ILyxXmlDocumentPtr document = aDesktop->XMLDocument();
    try {
        fDamage = ReadSettingsXmlFile(document, fFileName, kDesktopRoot);
        if (fDamage.Damaged()) {
            GetLogger()->Error(QStringLiteral("Ошибка чтения файла настроек \"%s\": %s"), {fFileName, fDamage.Reason}, {});
            document->Init(kDesktopRoot);
        } else if (!document->IsRootExists()) {
            GetLogger()->Error(QStringLiteral("Ошибка чтения файла настроек \"%s\" - отсутствует корневой элемент!"), {fFileName}, {});
            document->Init(kDesktopRoot);
        }
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("Ошибка чтения файла настроек \"%s\": %s"), {fFileName, ExceptionMessage(e)}, {});
        // What the reader left may lack a root; every part expects one.
        if (!document->IsRootExists()) document->Init(kDesktopRoot);
    }
}

void TDesktopFileSaver::Save(const std::shared_ptr<IDesktop>& aDesktop) {
    // A failure that comes again the same way (a folder that takes no
    // files) is logged once.
    QString last;
    auto log = [&](const QString& aLine) {
        // The line goes in as an argument, so a percent sign in a path is not taken for a format
        // mark.
        if (aLine != last) GetLogger()->Error(QStringLiteral("%s"), {aLine}, {});
        last = aLine;
    };
    for (int attempt = 1; attempt <= fSaveAttempts; ++attempt) {
        try {
            WriteXmlFileVerified(aDesktop->XMLDocument(), fFileName, kDesktopRoot, fReadBack);
            return;
        } catch (const EXmlReadBackError& e) {
            log(Format(QStringLiteral("Ошибка проверочного чтения файла \"%s\": %s"), {fFileName, e.Message()}));
        } catch (const std::exception& e) {
            log(Format(QStringLiteral("Ошибка записи файла настроек \"%s\": %s"), {fFileName, ExceptionMessage(e)}));
        }
    }
}

} // namespace dunel
