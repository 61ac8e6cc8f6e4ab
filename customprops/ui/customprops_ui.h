#pragma once
// Start-up of the property editors: called once, after the application
// object exists and before any property tree writes a colour.

namespace dunel {

// Property values resolve system colours through the application palette.
void RegisterCustomPropsUi();

} // namespace dunel
