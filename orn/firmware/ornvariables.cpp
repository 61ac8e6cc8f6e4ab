/*
 * Keeps a package's variables in memory, stores them in XML and encodes their values so they do
 * not appear there as plain text. The list creates each variable, subscribes to its modify event
 * and passes that on as its own. Loading and saving run from the list to its variables, and each
 * variable puts its text through the hidden-value encoding. A variable holds a package value and a
 * custom value side by side, with a flag choosing which one is read, and the two are stored by
 * separate pairs of methods.
 */
#include "orn/firmware/ornvariables.h"

#include "foundation/strings.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"
#include "orn/firmware/firmwaresettings.h"
#include "orn/firmware/firmwareutils.h"

#include <algorithm>

namespace dunel {

namespace {

// One length byte plus 100 bytes of text. A 5-byte value fills 6 bytes and gets 95 of padding, so
// values of up to 100 bytes all give Base64 of equal length.
constexpr size_t kHiddenPaddedSize = 101;

QString HiddenFormatError() { return QStringLiteral("Неверный формат данных!"); }

// Padding that depends only on the bytes before it: FNV-1a of them seeds a
// xorshift generator.
void AppendPadding(TBytes& aBytes) {
    uint32_t state = 2166136261u;
    for (uint8_t b : aBytes) state = (state ^ b) * 16777619u;
    // A xorshift generator never leaves zero, so a zero seed would make the whole padding zeros.
    if (state == 0) state = 0x9E3779B9u;
    while (aBytes.size() < kHiddenPaddedSize) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        aBytes.push_back(static_cast<uint8_t>(state >> 24));
    }
}

QString VarContent(const ILyxXmlNodePtr& aNode) { return aNode->Text(); }

} // namespace

QString EncodeHiddenValue(const QString& aValue) {
    if (aValue.isEmpty()) return QString();
    const QByteArray text = aValue.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 128 Cyrillic letters take 256 bytes and are
    // refused. The length byte could not hold 256; it would wrap to 0.
    if (text.size() > kHiddenValueMaxBytes) throw ERangeError(QStringLiteral("Range check error"));
    const TFirmwareSettings settings = FirmwareSettings();
    TBytes bytes;
    bytes.reserve(std::max<size_t>(kHiddenPaddedSize, static_cast<size_t>(text.size()) + 1));
    bytes.push_back(static_cast<uint8_t>(text.size()));
    // The cast wraps the sum modulo 256. Were the constants 0x10 and 0xC0, 0x41 would become 0x51,
    // then 0x111, stored as 0x11.
    for (char c : text)
        bytes.push_back(static_cast<uint8_t>((static_cast<uint8_t>(c) ^ settings.HiddenValueXor) + settings.HiddenValueAdd));
    if (bytes.size() < kHiddenPaddedSize) AppendPadding(bytes);
    return EncodeBase64Lines(bytes);
}

QString DecodeHiddenValue(const QString& aText) {
    if (aText.trimmed().isEmpty()) return QString();
    TBytes bytes;
    if (!TryDecodeBase64Lines(aText, bytes) || bytes.empty()) throw Exception(HiddenFormatError());
    const size_t length = bytes[0];
    // Bytes after the stated length are padding and are ignored; fewer bytes than stated means the
    // text is not an encoding. The check for an empty array above keeps this subtraction from
    // wrapping.
    if (bytes.size() - 1 < length) throw Exception(HiddenFormatError());
    const TFirmwareSettings settings = FirmwareSettings();
    QByteArray text(static_cast<qsizetype>(length), '\0');
    // Undoes the encoding in reverse order: subtract first, then XOR. Swapping the two would give
    // different text.
    for (size_t i = 0; i < length; ++i)
        text[static_cast<qsizetype>(i)] = static_cast<char>(static_cast<uint8_t>(bytes[i + 1] - settings.HiddenValueAdd) ^ settings.HiddenValueXor);
    // Malformed sequences read as U+FFFD, as the package's other texts do.
    return QString::fromUtf8(text);
}

// ---- TOrnVar ----------------------------------------------------------------------------

TOrnVar::TOrnVar(int32_t aID)
    : fEvents(std::make_shared<TEvents<IOrnVar>>(static_cast<IOrnVar*>(this))), fID(aID) {}

std::shared_ptr<TOrnVar> TOrnVar::Create(const IOrnVarsPtr& aOwner, int32_t aID) {
    CheckAssigned(aOwner, QStringLiteral("TOrnVar"), QStringLiteral("aOwner"));
    auto var = std::make_shared<TOrnVar>(aID);
    var->fOwner = aOwner;
    aOwner->Add(var);
    return var;
}

int32_t TOrnVar::ID() {
    std::lock_guard g(fLock);
    return fID;
}

QString TOrnVar::Value() {
    std::lock_guard g(fLock);
    return fCustomized ? fCustValue : fValue;
}

// Writes to whichever value Value() currently reads, so a customised variable keeps its package
// value intact.
void TOrnVar::SetValue(const QString& aValue) {
    {
        std::lock_guard g(fLock);
        (fCustomized ? fCustValue : fValue) = aValue;
    }
    // Raised after the lock is released: the mutex is not recursive, so a synchronous handler that
    // reads the variable would otherwise deadlock. The list subscribes to EVENT_CODE_MODIFY alone,
    // so a new value does not raise the list's event.
    fEvents->Call(EVENT_CODE_CHANGE);
}

QString TOrnVar::Name() {
    std::lock_guard g(fLock);
    return fName;
}

void TOrnVar::SetName(const QString& aValue) {
    {
        std::lock_guard g(fLock);
        if (fName == aValue) return;
        fName = aValue;
    }
    fEvents->Call(EVENT_CODE_MODIFY);
}

bool TOrnVar::Customized() {
    std::lock_guard g(fLock);
    return fCustomized;
}

// Flips the flag without an event. The custom value stays stored, so switching back on brings it
// back.
void TOrnVar::SetCustomized(bool aValue) {
    std::lock_guard g(fLock);
    fCustomized = aValue;
}

bool TOrnVar::IsSecret() {
    std::lock_guard g(fLock);
    return fIsSecret;
}

void TOrnVar::SetIsSecret(bool aValue) {
    {
        std::lock_guard g(fLock);
        if (fIsSecret == aValue) return;
        fIsSecret = aValue;
    }
    fEvents->Call(EVENT_CODE_MODIFY);
}

void TOrnVar::LoadFromXMLNode(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TOrnVar.LoadFromXMLNode"), QStringLiteral("aNode"));
    const int32_t id = aNode->HasAttribute(QStringLiteral("id")) ? aNode->GetAttrHex(QStringLiteral("id")) : 0;
    const QString name = aNode->HasAttribute(QStringLiteral("n")) ? aNode->GetAttrs(QStringLiteral("n")) : QString();
    const QString content = VarContent(aNode);
    QString value;
    try {
        value = DecodeHiddenValue(content);
    } catch (const Exception&) {
        value = content;
    }
    std::lock_guard g(fLock);
    fCustomized = false;
    fID = id;
    fName = name;
    fValue = value;
    // Without the attribute the flag stays as it was, which is secret for a new variable. Any
    // number but 1 clears it.
    if (aNode->HasAttribute(QStringLiteral("sec"))) fIsSecret = aNode->GetAttrHex(QStringLiteral("sec")) == 1;
}

void TOrnVar::SaveToXMLNode(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TOrnVar.SaveToXMLNode"), QStringLiteral("aNode"));
    int32_t id;
    QString name, value;
    bool secret;
    {
        std::lock_guard g(fLock);
        id = fID;
        name = fName;
        // Takes the package value even when the variable is customised, so a custom value does not
        // end up in the package.
        value = fValue;
        secret = fIsSecret;
    }
    // Encoding can throw ERangeError, so it runs before the node is first changed.
    const QString content = EncodeHiddenValue(value);
    aNode->SetAttrHex(QStringLiteral("id"), id);
    aNode->SetAttrs(QStringLiteral("n"), name);
    aNode->SetAttrHex(QStringLiteral("sec"), secret ? 1 : 0);
    aNode->SetText(content);
}

void TOrnVar::LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TOrnVar.LoadCustomizeFromXMLNode"), QStringLiteral("aNode"));
    QString value;
    bool decoded = true;
    try {
        value = DecodeHiddenValue(VarContent(aNode));
    } catch (const Exception&) {
        decoded = false;
    }
    std::lock_guard g(fLock);
    if (decoded) fCustValue = value;
    fCustomized = true;
}

void TOrnVar::SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TOrnVar.SaveCustomizeToXMLNode"), QStringLiteral("aNode"));
    int32_t id;
    QString value;
    {
        std::lock_guard g(fLock);
        id = fID;
        value = fCustValue;
    }
    const QString content = EncodeHiddenValue(value);
    aNode->SetAttrHex(QStringLiteral("id"), id);
    aNode->SetText(content);
}

void TOrnVar::Delete() {
    // Subscribers are told while the variable is still in its list; the removal that follows drops
    // the list's subscription.
    fEvents->Call(EVENT_CODE_DELETE);
    if (IOrnVarsPtr owner = fOwner.lock()) owner->Remove(SelfAs<IOrnVar>());
}

// ---- TOrnVars ---------------------------------------------------------------------------

TOrnVars::TOrnVars()
    : TInterfacedList<IOrnVar>(dupAccept), fEvents(std::make_shared<TEvents<IOrnVars>>(static_cast<IOrnVars*>(this))) {}

void TOrnVars::ReportChange() {
    // Changes made while the counter is above zero are dropped, not queued: EndUpdate just lowers
    // the counter.
    if (fUpdateCount > 0) return;
    fEvents->Call(EVENT_CODE_MODIFY);
}

IOrnVarPtr TOrnVars::NewItem(int32_t aID) {
    std::shared_ptr<TOrnVar> var = TOrnVar::Create(SelfAs<IOrnVars>(), aID);
    // The list owns the variable and the variable's events own the handler, so a strong pointer
    // here would form a cycle that keeps both alive.
    std::weak_ptr<TOrnVars> self = SelfAs<TOrnVars>();
    var->Events()->SubscribeProc(
        SelfAs<IOrnVars>(),
        [self] {
            if (auto list = self.lock()) list->ReportChange();
        },
        {EVENT_CODE_MODIFY}, TCallType::Sync);
    ReportChange();
    return var;
}

// Increments first, so an empty new list hands out 1, and a list loaded with a last identifier of
// 7 hands out 8.
IOrnVarPtr TOrnVars::NewItem() { return NewItem(++fLastID); }

IOrnVarPtr TOrnVars::FindVarByName(const QString& aName) {
    const QString wanted = AnsiUpperCase(aName);
    for (const IOrnVarPtr& var : ToArray())
        if (AnsiUpperCase(var->Name()) == wanted) return var;
    return nullptr;
}

IOrnVarPtr TOrnVars::VarByID(int32_t aID) {
    for (const IOrnVarPtr& var : ToArray())
        if (var->ID() == aID) return var;
    return nullptr;
}

void TOrnVars::LoadFromXMLNode(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TOrnVars.LoadFromXMLNode"), QStringLiteral("aNode"));
    Clear();
    fLastID = aNode->HasAttribute(QStringLiteral("lid")) ? aNode->GetAttrHex(QStringLiteral("lid")) : 0;
    const TUpdateScope update(*this);
    for (const ILyxXmlNodePtr& child : Enumerate(aNode->Elements())) {
        // The 0 is a placeholder that loading replaces. Going through NewItem gives loaded
        // variables the same subscription as new ones.
        IOrnVarPtr var = NewItem(0);
        var->LoadFromXMLNode(child);
        // With "lid" 3 and variables 2 and 9 this ends at 9, so the next new variable gets 10.
        fLastID = std::max(fLastID, var->ID());
    }
}

void TOrnVars::SaveToXMLNode(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TOrnVars.SaveToXMLNode"), QStringLiteral("aNode"));
    // Encoded first, so a value too long to encode leaves the node untouched.
    std::vector<ILyxXmlNodePtr> items;
    for (const IOrnVarPtr& var : ToArray()) {
        ILyxXmlNodePtr item = std::make_shared<TLyxXmlNode>(QStringLiteral("var"));
        var->SaveToXMLNode(item);
        items.push_back(std::move(item));
    }
    aNode->SetAttrHex(QStringLiteral("lid"), fLastID);
    aNode->ChildNodes()->Clear();
    for (const ILyxXmlNodePtr& item : items) aNode->AddElement(QStringLiteral("var"))->Assign(item);
}

void TOrnVars::LoadCustomizeFromXMLNode(const ILyxXmlNodePtr& aNode) {
    // Flags are cleared first, so a variable the node does not mention returns to its package
    // value. A null node therefore resets them all.
    for (const IOrnVarPtr& var : ToArray()) var->SetCustomized(false);
    if (!aNode) return;
    for (const ILyxXmlNodePtr& child : Enumerate(aNode->Elements())) {
        if (!child->HasAttribute(QStringLiteral("id"))) continue;
        // An entry whose identifier matches no variable is skipped.
        if (IOrnVarPtr var = VarByID(child->GetAttrHex(QStringLiteral("id")))) var->LoadCustomizeFromXMLNode(child);
    }
}

void TOrnVars::SaveCustomizeToXMLNode(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TOrnVars.SaveCustomizeToXMLNode"), QStringLiteral("aNode"));
    std::vector<ILyxXmlNodePtr> items;
    for (const IOrnVarPtr& var : ToArray()) {
        // Variables that are not customised are left out, which is how a later load knows to reset
        // them.
        if (!var->Customized()) continue;
        ILyxXmlNodePtr item = std::make_shared<TLyxXmlNode>(QStringLiteral("var"));
        var->SaveCustomizeToXMLNode(item);
        items.push_back(std::move(item));
    }
    aNode->ChildNodes()->Clear();
    for (const ILyxXmlNodePtr& item : items) aNode->AddElement(QStringLiteral("var"))->Assign(item);
}

void TOrnVars::BeforeRemove(const IOrnVarPtr& aItem) {
    TInterfacedList<IOrnVar>::BeforeRemove(aItem);
    // The subscriber must be the same IOrnVars pointer that NewItem subscribed with, or the
    // handler would stay attached to the removed variable.
    if (aItem && IndexOf(aItem) >= 0) aItem->Events()->Unsubscribe(SelfAs<IOrnVars>());
    ReportChange();
}

} // namespace dunel
