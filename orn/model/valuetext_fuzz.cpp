// Feeds arbitrary text to the readers of value texts, as a firmware package
// or a user would: the display format of a float parameter and the integer
// text rule. Any crash, runaway allocation or sanitizer report is a fault;
// the conversion errors are their normal answer to a bad text.
#include "foundation/formatsettings.h"
#include "orn/model/dataproviders.h"
#include "orn/model/valuetext.h"

#include <cstddef>
#include <cstdint>
#include <limits>

using namespace dunel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // A format gives one number around its literal text: at most about 450
    // characters for the largest double with thousands and 18 decimals.
    for (double value : {0.0, -1234.5678, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
        try {
            const QString shown = FormatFloatValue(text, value, FixedFormatSettings());
            if (shown.size() > text.size() + 600) __builtin_trap();
        } catch (const EConvertError&) {
        }
    }
    auto provider = std::make_shared<TFloatDataProvider>();
    provider->SetStrFmt(text);
    try {
        provider->AsString();
        provider->SetAsString(text);
    } catch (const Exception&) {
    }

    // A text that reads as an integer reads back the same from its decimal form.
    int32_t value = 0;
    const int32_t position = ParseIntegerText(text, value);
    if (position < 0 || position > text.size() + 1) __builtin_trap();
    if (position == 0) {
        int32_t again = 0;
        if (ParseIntegerText(QString::number(value), again) != 0 || again != value) __builtin_trap();
    }
    return 0;
}
