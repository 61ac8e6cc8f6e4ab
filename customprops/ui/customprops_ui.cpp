/*
 * Makes ColorToRGB the resolver of system colours for property values.
 */
#include "customprops/ui/customprops_ui.h"

#include "customprops/colortext.h"
#include "foundation/ui/colors.h"

namespace dunel {

void RegisterCustomPropsUi() { SetSystemColorResolver(&ColorToRGB); }

} // namespace dunel
