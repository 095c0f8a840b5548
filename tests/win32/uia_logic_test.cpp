// The logic of the UI Automation half that needs no UI Automation client (which wine lacks): the
// restarts of a listing whose children change, and the bounding rectangle's conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/win32/hresult_errors.h"
#include "platform/win32/uia_bounds.h"
#include "platform/win32/uia_listing.h"

namespace {

namespace pl = pellix::platform;
namespace w = pellix::platform::win32;

const pl::ElementGone kChildGone("GetNextSiblingElement", 0x80040201,
                                 "GetNextSiblingElement failed: the element is no longer available");

// A listing whose first `vanishing` passes meet a vanished element, below a parent that exists
// or not; counts what it was asked.
struct Listing {
    int vanishing = 0;
    bool parent_there = true;
    int passes = 0;
    int parent_tests = 0;

    std::vector<int> list() {
        return w::list_with_restarts(
            [&] {
                if (++passes <= vanishing) throw kChildGone;
                return std::vector<int>{1, 2, 3};
            },
            [&] {
                ++parent_tests;
                return parent_there;
            });
    }
};

TEST(Win32Listing, AChildVanishingRestartsTheListingWhileTheParentExists) {
    Listing calm;
    EXPECT_EQ(calm.list(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(calm.passes, 1);
    EXPECT_EQ(calm.parent_tests, 0);   // no extra round trip when nothing vanished

    Listing churn{w::kListingAttempts - 1};
    EXPECT_EQ(churn.list(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(churn.passes, w::kListingAttempts);
    EXPECT_EQ(churn.parent_tests, w::kListingAttempts - 1);
}

TEST(Win32Listing, AGoneParentIsElementGoneAndEndlessChurnAPlatformError) {
    Listing orphan{1, false};
    try {
        orphan.list();
        FAIL() << "a listing below a vanished parent must fail";
    } catch (const pl::ElementGone& e) {
        EXPECT_EQ(e.op(), kChildGone.op());
        EXPECT_EQ(orphan.passes, 1);   // not listed again
    }

    Listing endless{1000};
    try {
        endless.list();
        FAIL() << "endless churn must end in an error";
    } catch (const pl::ElementGone& e) {
        FAIL() << "the parent exists, yet it was reported gone: " << e.what();
    } catch (const pl::PlatformError& e) {
        EXPECT_EQ(e.op(), kChildGone.op());
        EXPECT_EQ(e.code(), kChildGone.code());
        EXPECT_NE(std::string(e.what()).find("kept changing"), std::string::npos) << e.what();
    }
    EXPECT_EQ(endless.passes, w::kListingAttempts);
}

TEST(Win32Listing, OtherErrorsPassWithoutARestart) {
    int passes = 0;
    auto failing = [&]() -> int {
        ++passes;
        throw pl::CallTimedOut("GetNextSiblingElement", 0x80131505, "timed out");
    };
    EXPECT_THROW(w::list_with_restarts(failing, [] { return true; }), pl::CallTimedOut);
    EXPECT_EQ(passes, 1);
    // The parent's own test failing differently is that failure, not a vanished element.
    auto vanishing = []() -> int { throw kChildGone; };
    auto parent_fails = []() -> bool { throw pl::PlatformError("GetCurrentPropertyValue(ProcessId)", 5, "denied"); };
    try {
        w::list_with_restarts(vanishing, parent_fails);
        FAIL();
    } catch (const pl::ElementGone&) {
        FAIL() << "the parent's failed test became ElementGone";
    } catch (const pl::PlatformError& e) {
        EXPECT_EQ(e.code(), 5);
    }
}

struct BoundsCase {
    const char* what;
    double left, top, width, height;
    bool ok;
    pl::Rect rect;
};

class Win32Bounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(Win32Bounds, ValidBoundsRoundToPixelsAndBrokenOnesThrow) {
    const auto& c = GetParam();
    if (c.ok) {
        EXPECT_EQ(w::rect_from_bounds(c.left, c.top, c.width, c.height, "BoundingRectangle"), c.rect);
        return;
    }
    try {
        const pl::Rect r = w::rect_from_bounds(c.left, c.top, c.width, c.height, "BoundingRectangle");
        ADD_FAILURE() << "got {" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
    } catch (const pl::ElementGone&) {
        ADD_FAILURE() << "a broken rectangle is not a vanished element";
    } catch (const pl::PlatformError& e) {
        EXPECT_EQ(e.op(), "BoundingRectangle");
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = 2147483647.0;

INSTANTIATE_TEST_SUITE_P(
    Cases, Win32Bounds,
    ::testing::Values(
        BoundsCase{"window", 100, 100, 480, 320, true, {100, 100, 580, 420}},
        BoundsCase{"empty", 0, 0, 0, 0, true, {0, 0, 0, 0}},
        BoundsCase{"left_monitor", -1920.4, -8.6, 1920.4, 1088, true, {-1920, -9, 0, 1079}},
        BoundsCase{"scaled_halves", 10.5, -10.5, 0.25, 0.25, true, {11, -11, 11, -10}},
        BoundsCase{"largest", kMax, 0, 0.4, 0, true, {2147483647, 0, 2147483647, 0}},
        BoundsCase{"smallest", -kMax - 1, 0, 0, 0, true, {-2147483647 - 1, 0, -2147483647 - 1, 0}},
        BoundsCase{"nan_left", kNaN, 0, 10, 10, false, {}},
        BoundsCase{"nan_top", 0, kNaN, 10, 10, false, {}},
        BoundsCase{"nan_width", 0, 0, kNaN, 10, false, {}},
        BoundsCase{"nan_height", 0, 0, 10, kNaN, false, {}},
        BoundsCase{"infinite_left", kInf, 0, 10, 10, false, {}},
        BoundsCase{"infinite_width", 0, 0, kInf, 10, false, {}},
        BoundsCase{"minus_infinite_height", 0, 0, 10, -kInf, false, {}},
        BoundsCase{"beyond_32_bits", 3e9, 0, 10, 10, false, {}},
        BoundsCase{"right_edge_beyond", 2e9, 0, 2e9, 10, false, {}},
        BoundsCase{"rounds_beyond", kMax + 0.5, 0, 0, 0, false, {}},
        BoundsCase{"below_32_bits", 0, -3e9, 10, 10, false, {}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
