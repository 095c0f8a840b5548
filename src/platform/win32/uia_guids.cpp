// The one translation unit that defines the GUIDs the UI Automation declarations name.
#include <initguid.h>

#include "platform/win32/uia_api.h"
