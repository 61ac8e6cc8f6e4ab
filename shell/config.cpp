/*
 * Holds the program's configuration as one XML document and moves it to and from disk through
 * loader and saver objects. TConfig passes itself to them and raises an event around the transfer;
 * the file loader and saver work directly on its document.
 */
#include "shell/config.h"

#include "foundation/logger.h"
#include "foundation/xml/xmldocument.h"
#include "shell/verifiedxmlfile.h"

#include <QFileInfo>

namespace dunel {

namespace {
const QString kConfigRoot = QStringLiteral("xcfg");
}

TConfig::TConfig()
    : fEvents(std::make_shared<TEvents<IConfig>>(static_cast<IConfig*>(this), std::vector<int32_t>{})),
      fXML(std::make_shared<TLyxXmlDocument>(kConfigRoot)) {}

void TConfig::Load(const std::shared_ptr<ILoader<IConfig>>& aLoader) {
    CheckAssigned(aLoader, QStringLiteral("TConfig.Load"), QStringLiteral("Loader"));
    aLoader->Load(SelfAs<IConfig>());
    // Not reached when the loader throws, so listeners hear nothing of a failed load.
    fEvents->Call(kConfigLoaded);
}

void TConfig::Save(const std::shared_ptr<ISaver<IConfig>>& aSaver) {
    CheckAssigned(aSaver, QStringLiteral("TConfig.Save"), QStringLiteral("Saver"));
    // Raised before the saver runs, so what listeners put into the document now is still written.
    fEvents->Call(kConfigSaving);
    aSaver->Save(SelfAs<IConfig>());
}

void TConfigFileLoader::Load(const std::shared_ptr<IConfig>& aConfig) {
    const ILyxXmlDocumentPtr document = aConfig->XMLDocument();
    document->ChildNodes()->Clear();
    TSettingsFileDamage damage;
    bool found = false;
    // The first name that is a file wins, even when it is damaged: the ".xml" one is tried only if
    // the plain name is missing.
    for (const QString& name : {fFileName, fFileName + QStringLiteral(".xml")}) {
        if (!QFileInfo(name).isFile()) continue;
        found = true;
        damage = ReadSettingsXmlFile(document, name, kConfigRoot);
        if (!damage.Damaged()) GetLogger()->Info(QStringLiteral("Config loaded: %s"), {name}, {});
        break;
    }
    if (damage.Damaged()) {
        // The program goes on with an empty configuration; the caller tells the user.
        GetLogger()->Error(QStringLiteral("Ошибка чтения конфигурации \"%s\": %s"), {fFileName, damage.Reason}, {});
        // The root is set up before the throw, so a caller that catches the exception still has a
        // usable document.
        document->Init(kConfigRoot);
        throw ESettingsFileDamaged(damage);
    }
    if (!document->IsRootExists()) {
        // A first start has no file yet: that is no error.
        if (found)
            GetLogger()->Error(QStringLiteral("Load config data, recreate."));
        else
            GetLogger()->Info(QStringLiteral("Load config data, recreate."));
        document->Init(kConfigRoot);
    }
}

// Writes to the plain name, which Load tries first, so a ".xml" file beside it is no longer read
// after a save.
void TConfigFileSaver::Save(const std::shared_ptr<IConfig>& aConfig) {
    WriteXmlFileVerified(aConfig->XMLDocument(), fFileName, kConfigRoot);
}

} // namespace dunel
