// Platform calls of the main-window driver that no other test makes: the read-only
// element-from-point query with which the driver pokes lazily built parts of the client's tree.
// Skipped where the system has no UI Automation client (wine 8.0).
#include <gtest/gtest.h>

#include "support/standin_session.h"

namespace {

using namespace wintest;
namespace pl = pellix::platform;

TEST(Win32DriverCalls, ElementFromPointAnswersForAPointOfTheWindowAndMovesNothing) {
    auto& uia = pl::backend().uia();
    try {
        uia.desktop_root();
    } catch (const pl::PlatformError& e) {
        GTEST_SKIP() << e.what();
    }
    auto& s = StandinSession::get();
    auto rect = pl::backend().windows().window_rect(s.edit);
    ASSERT_TRUE(rect.has_value());
    const auto cursor = pl::backend().input().cursor_pos();
    const pl::Point inside{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2};
    auto hit = uia.element_from_point(inside);
    ASSERT_TRUE(hit.has_value());
    auto hit_rect = uia.bounding_rectangle(*hit);
    ASSERT_TRUE(hit_rect.has_value());
    EXPECT_TRUE(hit_rect->left <= inside.x && inside.x < hit_rect->right && hit_rect->top <= inside.y &&
                inside.y < hit_rect->bottom);
    EXPECT_EQ(pl::backend().input().cursor_pos(), cursor);   // a query, not a mouse movement
}

}  // namespace
