#pragma once
// The service password that guards raising the access level. The
// configuration may hold it, never in clear, as the element "service" with
// the attribute "password":
//
//   <service password="sha256:<rounds>:<salt, hex>:<digest, hex>"/>
//
// the digest being SHA-256 over the salt and the password's UTF-8 bytes,
// hashed again with them for each further round. Without such an element
// the access level is a convenience of the program, not a security
// boundary: anyone may set any level. Main thread only.

#include "foundation/xml/xmltypes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace dunel {

// The level the program starts work with; raising it above this needs the
// password when one is configured.
inline constexpr int32_t kStartAccessLevel = 2;
inline constexpr int32_t kServicePasswordRounds = 20000;

// The stored form of a password with this salt (random when empty).
QString MakeServicePasswordHash(const QString& aPassword, QByteArray aSalt = {},
                                int32_t aRounds = kServicePasswordRounds);
// True when aPassword gives aStored's digest (compared in constant time);
// false for a stored text that is not of the form above.
bool ServicePasswordMatches(const QString& aStored, const QString& aPassword);
// The stored password of the configuration's root, or empty.
QString ConfiguredServicePassword(const ILyxXmlNodePtr& aConfigRoot);
// Whether the access level may become aLevel: always up to the start
// level, and above it when no password is configured or aPassword matches.
bool AccessLevelChangeAllowed(const ILyxXmlNodePtr& aConfigRoot, int32_t aLevel, const QString& aPassword);

} // namespace dunel
