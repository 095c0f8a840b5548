// Shared set-up of the simulated desktop's tests: a fresh desktop per test and small helpers.
#pragma once

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/portable/input_records.h"
#include "platform/sim/client.h"
#include "platform/sim/input_codes.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace simtest {

using namespace pellix::platform;
using namespace pellix::platform::simulated;

inline Sim& S() { return pellix::platform::sim(); }
inline Backend& B() { return pellix::platform::backend(); }

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { S().reset(scene()); }
    void TearDown() override { S().reset("none"); }
    virtual std::string scene() const { return "none"; }
};

class ClientTest : public SimTest {
protected:
    std::string scene() const override { return "main"; }
    WindowRef main() { return S().client().main(); }
    NodeRef find_class(const char* cls) {
        FindSpec f;
        f.class_name = u16(cls);
        return S().find(f);
    }
    // Runs timed reactions up to `seconds` ahead on the virtual clock.
    void advance(double seconds) { S().clock().advance(seconds); }
};

inline std::vector<InputRecord> press(std::uint16_t vk) { return {key_record(vk, true), key_record(vk, false)}; }
inline std::vector<InputRecord> chord(std::uint16_t vk) {
    return {key_record(0x11, true), key_record(vk, true), key_record(vk, false), key_record(0x11, false)};
}
inline std::vector<InputRecord> typed(const Text& t) {
    std::vector<InputRecord> out;
    for (char16_t c : t) {
        out.push_back(unicode_record(c, true));
        out.push_back(unicode_record(c, false));
    }
    return out;
}

// Puts a text on the clipboard through the interfaces, as the library does.
inline void put_text(const Text& t) {
    auto& c = B().clipboard();
    ASSERT_TRUE(c.open(0));
    ASSERT_TRUE(c.empty());
    Handle h = c.global_alloc(GMEM_MOVEABLE_, (t.size() + 1) * 2);
    auto* p = static_cast<char16_t*>(c.global_lock(h));
    std::copy(t.begin(), t.end(), p);
    p[t.size()] = 0;
    c.global_unlock(h);
    ASSERT_EQ(c.set_data(CF_UNICODETEXT_, h), h);
    ASSERT_TRUE(c.close());
}

inline Element el(const NodeRef& n) { return S().element(n); }

// A window of class `cls` and title `title` at `rect`; every other field keeps its default.
inline WindowSpec test_window(Text cls, Text title, Rect rect) {
    WindowSpec w;
    w.cls = std::move(cls);
    w.title = std::move(title);
    w.rect = rect;
    return w;
}

// The journal's records of the operation `op`.
inline JournalQuery op_query(std::string op) {
    JournalQuery q;
    q.op = std::move(op);
    return q;
}

}  // namespace simtest
