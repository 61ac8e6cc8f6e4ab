#pragma once
// Readable Qt strings in the failure messages of GoogleTest.

#include "testing/qstringprint.h"
