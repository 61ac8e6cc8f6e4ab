#include "orn/firmware/firmwareutils.h"

#include "foundation/streams.h"
#include "orn/firmware/storagev3.h"
#include "testing/exceptiontext.h"
#include "testing/firmwarefixture.h"
#include "testing/firmwarepack.h"
#include "testing/memorylogger.h"
#include "testing/qstringprint.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dunel;

// A package's XML is outside input: a block that nests deeper or holds more
// nodes than any real package is refused with a clear message instead of
// taking the machine's memory and time.
TEST(PackageXmlLimits, HostileBlocksAreRefused) {
    TScopedFirmwareStorage storage;
    TScopedMemoryLogger log;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TBytes good = ReadFileBytes(SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("FW1"), dir.path()), dir.path()));
    const auto loadWithWorkBlock = [&](const QByteArray& aText) {
        TPackedFirmware package = UnpackFirmwareBytes(good);
        package.Blocks[3].assign(aText.begin(), aText.end());
        TMemoryStream stream(PackFirmwareBytes(package));
        return ExceptionText([&] { LoadFirmwareStreamV3(stream, std::make_shared<TFirmware>(), dir.filePath("FW1.m3")); });
    };
    const int32_t depth = kPackageXmlLimits.MaxDepth;
    const int64_t nodes = kPackageXmlLimits.MaxNodes;
    // Elements left open are no error.
    EXPECT_EQ(loadWithWorkBlock("<r>" + QByteArray("<a>").repeated(depth - 1)), QStringLiteral("no exception"));
    EXPECT_EQ(loadWithWorkBlock("<r>" + QByteArray("<a>").repeated(depth)),
              QStringLiteral("EFirmwareDataError:Блок 4 (work): XML вложен глубже %1 уровней").arg(depth));
    EXPECT_EQ(loadWithWorkBlock("<r>" + QByteArray("<a/>").repeated(nodes - 1) + "</r>"), QStringLiteral("no exception"));
    EXPECT_EQ(loadWithWorkBlock("<r>" + QByteArray("<a/>").repeated(nodes) + "</r>"),
              QStringLiteral("EFirmwareDataError:Блок 4 (work): В XML больше %1 узлов и атрибутов").arg(nodes));
}
