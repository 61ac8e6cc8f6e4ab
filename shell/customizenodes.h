#pragma once
// Where a user's customisation of a package's dashboard is kept in the
// desktop document, under its customisation root ("Cust"):
//
//   <m{package ID}>               one per package, for every user
//     <user n="{user}">           one per user
//       <cfg n="{configuration}"> one per configuration; no "n" for the
//                                 unnamed one
//         <th id="{theme}"/>      the media library's current theme
//         <vars>…</vars>          the firmware variables' own layer
//         <styles>…</styles>      the style repository's layer
//         <cs><c n="{name}">…</c></cs>  one per customised indicator
//   <__def>                       a copy of the package node saved last: the
//                                 start of a package that has none yet
//
// Older desktops kept the "c" nodes directly under "cfg"; they move into
// "cs" when first met, in their order. Two indicators of one name share
// one "c".
//
// Main thread (the desktop document is the main thread's).

#include "foundation/xml/xmltypes.h"

#include <QHash>
#include <QString>

namespace dunel {

inline const QString kCustomizeDefaultNode = QStringLiteral("__def");

// The node "m" + aFirmwareID under aRoot, made when missing (as a copy of
// "__def" when the root has one).
ILyxXmlNodePtr CustomizeFirmwareNode(const ILyxXmlNodePtr& aRoot, const QString& aFirmwareID);
// The configuration node of a user under aRoot, made when missing.
// Exception "Firmware not assigned!" for an empty aFirmwareID.
ILyxXmlNodePtr CustomizeConfigNode(const ILyxXmlNodePtr& aRoot, const QString& aFirmwareID, const QString& aUserName,
                                   const QString& aUserConfigName);
// The configuration's "cs", made when missing, with older "c" nodes moved in.
ILyxXmlNodePtr CustomizeIndicatorsNode(const ILyxXmlNodePtr& aConfigNode);
// The first "c" of "cs" named aName, appended when missing; null for an
// empty name.
ILyxXmlNodePtr IndicatorCustomizeNode(const ILyxXmlNodePtr& aConfigNode, const QString& aName);
// The same for the indicators of a whole dashboard: "cs" is read once, so
// n indicators cost n steps, not a search of "cs" each.
class TIndicatorCustomizeNodes {
public:
    explicit TIndicatorCustomizeNodes(const ILyxXmlNodePtr& aConfigNode);
    ILyxXmlNodePtr Node(const QString& aName);

private:
    ILyxXmlNodePtr fCs;
    QHash<QString, ILyxXmlNodePtr> fByName;
};
// "__def" becomes a copy of the package's node.
void SaveDefaultCustomize(const ILyxXmlNodePtr& aRoot, const QString& aFirmwareID);

} // namespace dunel
