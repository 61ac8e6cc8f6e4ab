#pragma once
// The module constants of a firmware package (IModConsts, declared in
// formula/imodconsts.h so that formulas reach them): groups "c" of keys "v",
// each key's text one CDATA section, inside the provider's root element.
// Besides the XML, a group has a text form and a CSV form for the constants
// editor, and the older form of the configuration converts into groups.
// Not thread-safe.

#include "foundation/interfaced.h"
#include "formula/imodconsts.h"

namespace dunel {

class TModConsts : public IModConsts, public TInterfacedObject {
public:
    // Every operation that needs the provider raises "Provider not assigned
    // in TModConsts object!" without one.
    explicit TModConsts(std::shared_ptr<IConstsProvider> aProvider) : fProvider(std::move(aProvider)) {}

    ILyxXmlNodePtr GetConstXMLNode(const QString& aName) override;
    QString GetConstValue(const QString& aGroupName, const QString& aKeyName, const QString& aDefValue) override;
    QString ReplaceConst(const QString& aStr) override;
    void CopyFrom(const ILyxXmlNodePtr& aXML) override;
    ILyxXmlNodePtr GetRoot() override;
    // One quoted value per row, rows ended by CR alone; the row number is
    // the key read as an integer, so missing keys leave empty rows.
    QString GetAsCSV(const ILyxXmlNodePtr& aGroup) override;
    // "=key" lines, each followed by the value's lines; values lose the
    // blanks around their lines.
    void SetAsText(const ILyxXmlNodePtr& aGroup, const QString& aText) override;
    QString GetAsText(const ILyxXmlNodePtr& aGroup) override;

    int32_t Count();
    ILyxXmlNodePtr GetItems(int32_t aIndex);
    // Moves the groups of the older child "Consts" of aConstsRoot into its
    // child "cs" and removes "Consts".
    static void ConvertFromPrev(const ILyxXmlNodePtr& aConstsRoot);

private:
    IConstsProvider& Provider();

    std::shared_ptr<IConstsProvider> fProvider;
};

} // namespace dunel
