// Registry writes under HKCU and system parameters.
#include <gtest/gtest.h>

#include "support/standin_session.h"

namespace {

using namespace wintest;
namespace pl = pellix::platform;

pl::Settings& settings() { return pl::backend().settings(); }

// The value removed again whatever the test's outcome.
struct EnvironmentValue {
    std::wstring name = L"PELLIX_WINE_TEST_" + std::to_wstring(GetCurrentProcessId());
    ~EnvironmentValue() { RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", name.c_str()); }
};

TEST(Win32Settings, StringWrittenUnderEnvironmentReadsBackAsRegSz) {
    EnvironmentValue value;
    const Text data = u"值 C:\\路径\\bin;%PATH%";
    {
        pl::RegKey key = settings().reg_create_key(pl::Hive::CurrentUser, u"Environment");
        ASSERT_TRUE(key.is_open());
        settings().reg_set_string(key, text(value.name.c_str()), data);
        settings().reg_close(key);
        EXPECT_FALSE(key.is_open());
    }
    DWORD type = 0;
    wchar_t buf[256] = {};
    DWORD bytes = sizeof buf;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Environment", value.name.c_str(),
                           RRF_RT_ANY | RRF_NOEXPAND, &type, buf, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The stored data includes its terminating zero.
    EXPECT_EQ(bytes, (data.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(Text(reinterpret_cast<const char16_t*>(buf)), data);
}

TEST(Win32Settings, WritingThroughAClosedKeyThrows) {
    EnvironmentValue value;
    pl::RegKey key = settings().reg_create_key(pl::Hive::CurrentUser, u"Environment");
    settings().reg_close(key);
    try {
        settings().reg_set_string(key, text(value.name.c_str()), u"x");
        FAIL() << "a write through a closed key must fail";
    } catch (const pl::PlatformError& e) {
        EXPECT_EQ(e.op(), "RegSetValueExW");
        EXPECT_NE(e.code(), 0);
    }
}

TEST(Win32Settings, KeyLeftOpenIsClosedByItsDestructor) {
    EnvironmentValue value;
    {
        pl::RegKey key = settings().reg_create_key(pl::Hive::CurrentUser, u"Environment");
        settings().reg_set_string(key, text(value.name.c_str()), u"kept");
    }
    wchar_t buf[16] = {};
    DWORD bytes = sizeof buf;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Environment", value.name.c_str(), RRF_RT_REG_SZ,
                           nullptr, buf, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(buf), L"kept");
}

TEST(Win32Settings, ScreenReaderFlagSetAndRead) {
    constexpr std::uint32_t kGet = 0x46, kSet = 0x47, kUpdateAndBroadcast = 3;
    auto before = settings().spi_get_bool(kGet);
    ASSERT_TRUE(before.has_value());
    for (bool on : {true, false}) {
        EXPECT_TRUE(settings().spi_set(kSet, on ? 1 : 0, kUpdateAndBroadcast));
        EXPECT_EQ(settings().spi_get_bool(kGet), std::optional<bool>(on));
    }
    settings().spi_set(kSet, *before ? 1 : 0, kUpdateAndBroadcast);
    EXPECT_FALSE(settings().spi_get_bool(0xFFFF).has_value());   // no such parameter
}

}  // namespace
