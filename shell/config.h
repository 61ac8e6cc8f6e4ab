#pragma once
// The program's configuration: one XML document (root "xcfg") whose child
// elements other parts read as their settings ("DunelVersion", "updates").
// The document knows no keys; it loads, saves and announces both through
// its events: kConfigLoaded after a loader has filled it, kConfigSaving before
// a saver writes it (subscribers may put their keys in then). The file is
// ConfigFileName() ("dunel.config.xml" in the data folder).
//
// Main thread only (the main window loads it at start-up and saves it at
// shutdown).

#include "foundation/xml/xmltypes.h"
#include "generics/events/events.h"
#include "shell/verifiedxmlfile.h"

#include <QString>
#include <memory>

namespace dunel {

constexpr int32_t kConfigLoaded = 10;
constexpr int32_t kConfigSaving = 11;

class IConfig {
public:
    static constexpr const char* InterfaceName = "IConfig";
    virtual ~IConfig() = default;
    // The document's root element.
    virtual ILyxXmlNodePtr XML() = 0;
    virtual ILyxXmlDocumentPtr XMLDocument() = 0;
    // The loader fills the document, then kConfigLoaded is published.
    virtual void Load(const std::shared_ptr<ILoader<IConfig>>& aLoader) = 0;
    // kConfigSaving is published, then the saver writes the document.
    virtual void Save(const std::shared_ptr<ISaver<IConfig>>& aSaver) = 0;
    virtual std::shared_ptr<IEvents<IConfig>> Events() = 0;
};

using IConfigPtr = std::shared_ptr<IConfig>;

class TConfig final : public IConfig, public TInterfacedObject {
public:
    TConfig();
    ILyxXmlNodePtr XML() override { return fXML->Root(); }
    ILyxXmlDocumentPtr XMLDocument() override { return fXML; }
    void Load(const std::shared_ptr<ILoader<IConfig>>& aLoader) override;
    void Save(const std::shared_ptr<ISaver<IConfig>>& aSaver) override;
    std::shared_ptr<IEvents<IConfig>> Events() override { return fEvents; }

private:
    std::shared_ptr<TEvents<IConfig>> fEvents;
    ILyxXmlDocumentPtr fXML;
};

// Empties the document and reads the file, or, when it is missing, the file
// of that name with ".xml" added; a document still without a root gets an
// empty "xcfg" ("Load config data, recreate." is logged). A damaged file
// (ReadSettingsXmlFile) is kept aside and not used: the document gets an
// empty "xcfg" and ESettingsFileDamaged is raised.
class TConfigFileLoader final : public ILoader<IConfig> {
public:
    explicit TConfigFileLoader(QString aFileName) : fFileName(std::move(aFileName)) {}
    void Load(const std::shared_ptr<IConfig>& aConfig) override;

private:
    QString fFileName;
};

// Writes the file through a temporary that is read back before it replaces
// the file; errors raise.
class TConfigFileSaver final : public ISaver<IConfig> {
public:
    explicit TConfigFileSaver(QString aFileName) : fFileName(std::move(aFileName)) {}
    void Save(const std::shared_ptr<IConfig>& aConfig) override;

private:
    QString fFileName;
};

} // namespace dunel
