/*
 * Creates and checks the salted, repeatedly hashed service password and decides whether the access
 * level may be raised. AccessLevelChangeAllowed reads the stored text from the configuration and
 * hands it to ServicePasswordMatches, which recomputes the digest with the stored salt and rounds.
 * MakeServicePasswordHash writes the same four-part form, so a change to either side must be made
 * in both.
 */
#include "shell/accesspassword.h"

#include "foundation/cipher.h"

#include <QRandomGenerator>
#include <QStringList>

namespace dunel {

namespace {

// The first round hashes just the salt and the password, as the digest is still empty; each later
// one puts the previous digest in front of them.
QByteArray PasswordDigest(const QByteArray& aSalt, const QByteArray& aPassword, int32_t aRounds) {
    QByteArray digest;
    for (int32_t round = 0; round < aRounds; ++round) {
        PSHA256Context context = SHA256Init();
        SHA256Update(*context, digest.constData(), static_cast<size_t>(digest.size()));
        SHA256Update(*context, aSalt.constData(), static_cast<size_t>(aSalt.size()));
        SHA256Update(*context, aPassword.constData(), static_cast<size_t>(aPassword.size()));
        // Resized after the old digest has been fed in, because Final overwrites it in place.
        digest.resize(32);
        SHA256Final(context, reinterpret_cast<uint8_t*>(digest.data()));
    }
    return digest;
}

// Every byte is looked at, whatever differs first.
bool SameBytes(const QByteArray& aLeft, const QByteArray& aRight) {
    if (aLeft.size() != aRight.size()) return false;
    uint8_t difference = 0;
    for (qsizetype i = 0; i < aLeft.size(); ++i)
        difference |= static_cast<uint8_t>(aLeft[i]) ^ static_cast<uint8_t>(aRight[i]);
    return difference == 0;
}

} // namespace

QString MakeServicePasswordHash(const QString& aPassword, QByteArray aSalt, int32_t aRounds) {
    if (aSalt.isEmpty()) {
        aSalt.resize(16);
        // Sixteen bytes are filled as four 32-bit words.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(aSalt.data()), aSalt.size() / 4);
    }
    const QByteArray digest = PasswordDigest(aSalt, aPassword.toUtf8(), aRounds);
    return QStringLiteral("sha256:%1:%2:%3")
        .arg(aRounds)
        .arg(QString::fromLatin1(aSalt.toHex()), QString::fromLatin1(digest.toHex()));
}

bool ServicePasswordMatches(const QString& aStored, const QString& aPassword) {
    const QStringList parts = aStored.trimmed().split(u':');
    if (parts.size() != 4 || parts[0] != QLatin1String("sha256")) return false;
    bool ok = false;
    const int32_t rounds = parts[1].toInt(&ok);
    // A bound on the rounds keeps a damaged file from freezing the window.
    if (!ok || rounds < 1 || rounds > 10'000'000) return false;
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    // A SHA-256 digest has 32 bytes, so a shortened one is refused before any hashing.
    if (salt.isEmpty() || expected.size() != 32) return false;
    return SameBytes(PasswordDigest(salt, aPassword.toUtf8(), rounds), expected);
}

QString ConfiguredServicePassword(const ILyxXmlNodePtr& aConfigRoot) {
    if (!aConfigRoot) return QString();
    const ILyxXmlNodePtr service = aConfigRoot->ChildNodes()->FindByNodeName(QStringLiteral("service"));
    return service ? service->GetAttrs(QStringLiteral("password")).trimmed() : QString();
}

bool AccessLevelChangeAllowed(const ILyxXmlNodePtr& aConfigRoot, int32_t aLevel, const QString& aPassword) {
    if (aLevel <= kStartAccessLevel) return true;
    const QString stored = ConfiguredServicePassword(aConfigRoot);
    // A password that is stored but malformed matches nothing, so levels above 2 stay closed.
    return stored.isEmpty() || ServicePasswordMatches(stored, aPassword);
}

} // namespace dunel
