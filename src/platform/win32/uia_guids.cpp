// The one translation unit that defines the GUIDs the UI Automation and imaging declarations name.
#include <initguid.h>

#include "platform/win32/uia_api.h"
#include "platform/win32/wic_api.h"
