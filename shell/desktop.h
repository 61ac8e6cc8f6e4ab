#pragma once
// The desktop document: everything about the user's working surface that
// survives a restart (window placement, open tabs, the customisation tree,
// dialog layouts), one XML document with the root "xdsk" whose direct
// children are named nodes, each owned by one part of the program. The file
// is DesktopFileName() ("dunel.desktop.xml" in the data folder).
//
// Save(true) brings the document up to date (the before-save procedure),
// then a pool task writes a copy of it through the saver, so the main thread
// may go on changing the document meanwhile. A Save while a write runs is
// ignored, before-save step included. The desktop waits for its write
// before it goes; WaitForSave waits earlier, e.g. before the program ends.
//
// Threads: the document and the operations are the main thread's; Saving
// may be asked from any thread.

#include "foundation/threadpool.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/sync.h"
#include "shell/verifiedxmlfile.h"

#include <QString>
#include <functional>
#include <memory>

namespace dunel {

class IDesktop {
public:
    static constexpr const char* InterfaceName = "IDesktop";
    virtual ~IDesktop() = default;
    // The root's child of that name, made when missing.
    virtual ILyxXmlNodePtr GetXMLNode(const QString& aName) = 0;
    // The root's child "Cust", made when missing.
    virtual ILyxXmlNodePtr GetCustomizeRootXMLNode() = 0;
    virtual ILyxXmlDocumentPtr XMLDocument() = 0;
    virtual void Load(const std::shared_ptr<ILoader<IDesktop>>& aLoader) = 0;
    // Runs the before-save procedure; with aSaveToFile a task then writes
    // the document through the saver.
    virtual void Save(bool aSaveToFile) = 0;
    virtual std::shared_ptr<ISaver<IDesktop>> Saver() = 0;
    virtual void SetSaver(std::shared_ptr<ISaver<IDesktop>> aValue) = 0;
    // "SelectClientForm"/"clientsf" and "SelectClientForm"/"repsf", made when missing.
    virtual ILyxXmlNodePtr ClientsXmlNode() = 0;
    virtual ILyxXmlNodePtr RestorePointsXmlNode() = 0;
    // A write task runs.
    virtual bool Saving() = 0;
    // Waits until no write task runs (on the main thread serving its calls).
    virtual void WaitForSave() = 0;
};

using IDesktopPtr = std::shared_ptr<IDesktop>;

class TDunelDesktop final : public IDesktop, public TInterfacedObject {
public:
    explicit TDunelDesktop(std::function<void()> aBeforeSave = nullptr);
    ~TDunelDesktop() override;

    ILyxXmlNodePtr GetXMLNode(const QString& aName) override;
    ILyxXmlNodePtr GetCustomizeRootXMLNode() override { return GetXMLNode(QStringLiteral("Cust")); }
    ILyxXmlDocumentPtr XMLDocument() override { return fDoc; }
    void Load(const std::shared_ptr<ILoader<IDesktop>>& aLoader) override;
    void Save(bool aSaveToFile) override;
    std::shared_ptr<ISaver<IDesktop>> Saver() override { return fSaver; }
    void SetSaver(std::shared_ptr<ISaver<IDesktop>> aValue) override { fSaver = std::move(aValue); }
    ILyxXmlNodePtr ClientsXmlNode() override;
    ILyxXmlNodePtr RestorePointsXmlNode() override;
    bool Saving() override { return fSaving->Value(); }
    void WaitForSave() override;
    // Its file is being written.
    bool SaveUnderWay() const;

private:
    std::function<void()> fBeforeSave;
    ILyxXmlDocumentPtr fDoc;
    std::shared_ptr<ISaver<IDesktop>> fSaver;
    std::shared_ptr<TSync<bool>> fSaving;
    ITaskPtr fSavingTask;
};

// Reads the file when it exists. A document without a root element gets an
// empty "xdsk"; a damaged file is kept aside (ReadSettingsXmlFile), logged
// and not passed on: Damage() says what was wrong for the user.
class TDesktopFileLoader final : public ILoader<IDesktop> {
public:
    explicit TDesktopFileLoader(QString aFileName) : fFileName(std::move(aFileName)) {}
    void Load(const std::shared_ptr<IDesktop>& aDesktop) override;
    const TSettingsFileDamage& Damage() const { return fDamage; }

private:
    QString fFileName;
    TSettingsFileDamage fDamage;
};

// Writes the file through a temporary that is read back before it replaces
// the file; a failed write or read-back is logged and tried again, up to
// aSaveAttempts writes in all; then the saver gives up (the previous file
// stays). Nothing is raised.
class TDesktopFileSaver final : public ISaver<IDesktop> {
public:
    TDesktopFileSaver(QString aFileName, int aSaveAttempts, TXmlReadBack aReadBack = ReadBackXml)
        : fFileName(std::move(aFileName)), fSaveAttempts(aSaveAttempts), fReadBack(std::move(aReadBack)) {}
    void Save(const std::shared_ptr<IDesktop>& aDesktop) override;

private:
    QString fFileName;
    int fSaveAttempts;
    TXmlReadBack fReadBack;
};

} // namespace dunel
