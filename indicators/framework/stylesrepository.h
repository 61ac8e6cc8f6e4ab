#pragma once
// The style sets of one firmware package (TIndicatorStylesRepository: an
// ordered list with IDs, a tree of named groups, lookups, new style sets by
// class and the package's XML of styles) and the tab's service that owns
// them with the package's default style set (TIndicatorStylesHolder,
// registered in the tab's registry as IIndicatorStylesHolder).
//
// XML of the styles node:
//   <Groups><g id="1" n="Группа"><g id="2" n="Sub"/></g></Groups>
//   <Styles def="1"><s cn="0" id="1" c="( по-умолчанию )" def="1">…</s>…</Styles>
// The group tree is kept as a node of the loaded document and only read.
//
// The holder owns the repository and counts the default style set; the
// repository owns its style sets; links back hold no count.
//
// Threads: main thread.

#include "indicators/framework/indicatorstyles.h"

#include <QObject>
#include <QPointer>

namespace dunel {

class TIndicatorStylesRepository : public TInterfacedList<IIndicatorStyles>, public virtual IIndicatorStylesRepository {
public:
    explicit TIndicatorStylesRepository(const IIndicatorStylesHolderPtr& aOwner);

    IIndicatorStylesHolderPtr Owner() override { return fOwner.lock(); }
    int32_t GetNextID() override { return ++fLastID; }
    IIndicatorStylesPtr FindByID(int32_t aID) override;
    IIndicatorStylesPtr FindByCaption(const QString& aCaption) override;
    IIndicatorStylesPtr FindByClass(const TIndicatorStylesClass& aClass) override;
    IIndicatorStylesPtr NewStyles(const TIndicatorStylesClass& aClass) override;
    void LoadCustomize() override;
    void SaveCustomize() override;
    ILyxXmlNodePtr CustomizeNode() override { return fCustomizeNode; }
    void SetCustomizeNode(const ILyxXmlNodePtr& aValue) override;
    ILyxXmlNodePtr NodeGroupFromID(int32_t aID) override;
    QString NodeGroupFullNameFromID(int32_t aID) override;
    ILyxXmlNodePtr Groups() override { return fGroups; }
    void SetGroups(const ILyxXmlNodePtr& aValue) override { fGroups = aValue; }
    // Every child of the node is a style set, its class by "cn" (an unknown
    // or missing one: TIndicatorStyles); the last ID is the largest loaded.
    void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;

private:
    int32_t fLastID = 0;
    std::weak_ptr<IIndicatorStylesHolder> fOwner;
    ILyxXmlNodePtr fGroups;
    ILyxXmlNodePtr fCustomizeNode;
};

class TIndicatorStylesHolder : public IIndicatorStylesHolder, public TInterfacedObject {
public:
    // Use Make, which also makes the repository. aOwner (the tab) and the
    // registry outlive the holder.
    TIndicatorStylesHolder(QObject* aOwner, TInterfaceContainer* aInterfaceContainer);
    static std::shared_ptr<TIndicatorStylesHolder> Make(QObject* aOwner, TInterfaceContainer* aInterfaceContainer);

    // Empties the repository; the default style set stays until the next load.
    void Clear() override;
    IIndicatorStylesRepositoryPtr Styles() override { return fStyles; }
    IIndicatorStylesPtr DefStyle() override { return fDefStyle; }
    // Reads "Groups" and "Styles" (each made when missing); the default is
    // the style set "def" names, else the first; an empty package gets a
    // new one, "( по-умолчанию )".
    void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    // Writes "Styles" (with "def"); "Groups" is left as it is.
    void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    TInterfaceContainer& InterfaceContainer() override { return *fInterfaceContainer; }
    QObject* HolderOwner() const { return fOwner; }

private:
    QPointer<QObject> fOwner;
    TInterfaceContainer* fInterfaceContainer;
    IIndicatorStylesRepositoryPtr fStyles;
    IIndicatorStylesPtr fDefStyle;
};

} // namespace dunel
