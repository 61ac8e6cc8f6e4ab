#pragma once
// The registration of this library's file loaders (versions 2 and 3) and
// saver (version 3), made once at start-up; the removal is for tests.

namespace dunel {

void RegisterFirmwareStorage();
void UnregisterFirmwareStorage();

} // namespace dunel
