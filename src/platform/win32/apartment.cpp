#include "platform/win32/apartment.h"

#include "platform/win32/win32_api.h"

#include <objbase.h>

namespace pellix::platform::win32 {

bool thread_in_apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(::CoGetApartmentType(&type, &qualifier))) return false;   // CO_E_NOTINITIALIZED
    return !(type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA);
}

void enter_mta_if_outside() {
    // Checked on every call rather than once per thread: a scope may have left COM since.
    // The entry is never balanced here; uninitialising from a thread-exit hook could run after
    // the objects it would release are gone.
    if (!thread_in_apartment()) ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

}  // namespace pellix::platform::win32
