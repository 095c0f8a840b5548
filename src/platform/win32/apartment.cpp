#include "platform/win32/apartment.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "platform/win32/hresult_errors.h"
#include "platform/win32/win32_api.h"

#include <objbase.h>

namespace pellix::platform::win32 {

bool thread_in_apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(::CoGetApartmentType(&type, &qualifier))) return false;   // CO_E_NOTINITIALIZED
    return !(type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA);
}

namespace {

// The usage is taken once and never given back: the backend lives as long as the process.
HRESULT increment_mta_usage() {
    using IncrementFn = HRESULT(WINAPI*)(void** cookie);
    IncrementFn increment = nullptr;
    if (HMODULE ole32 = ::GetModuleHandleW(L"ole32.dll")) {
        increment = reinterpret_cast<IncrementFn>(
            reinterpret_cast<void*>(::GetProcAddress(ole32, "CoIncrementMTAUsage")));
    }
    if (!increment) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);   // before Windows 8
    void* cookie = nullptr;
    return increment(&cookie);
}

}  // namespace

void keep_process_mta() {
    static const HRESULT kept = increment_mta_usage();
    check("CoIncrementMTAUsage", kept);
}

void run_in_apartment(std::uint32_t coinit, const std::function<void()>& body) {
    std::exception_ptr error;
    try {
        std::thread helper([&] {
            try {
                const HRESULT hr = ::CoInitializeEx(nullptr, coinit);
                check("CoInitializeEx", hr);
                struct Leave {
                    ~Leave() { ::CoUninitialize(); }
                } leave;
                body();
            } catch (...) {
                error = std::current_exception();
            }
        });
        helper.join();
    } catch (const std::system_error& e) {
        throw PlatformError("CreateThread", e.code().value(),
                            std::string("no thread for the call: ") + e.what());
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace pellix::platform::win32
