// The Windows backend's test program: starts the stand-in once for every test and stops it after.
#include <gtest/gtest.h>

#include "support/standin_session.h"

namespace {

class StandinEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string failure = wintest::StandinSession::get().start();
        ASSERT_EQ(failure, "") << "the stand-in application is needed by the window tests";
    }
    void TearDown() override { wintest::StandinSession::get().stop(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StandinEnvironment);
    return RUN_ALL_TESTS();
}
