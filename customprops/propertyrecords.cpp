// Where a property and its repeating records meet: the records hold property
// trees, and a property makes its records on first use. This unit sits above
// both, so that neither includes the other.
#include "customprops/properties.h"
#include "customprops/records.h"

namespace dunel {

ICustomXMLPropertyRecordsPtr TCustomXMLProperty::Records() {
    if (!fRecords) fRecords = TCustomXMLPropertyRecords::Make(Self());
    return fRecords;
}

} // namespace dunel
