// Concurrent use of the desktop from several threads while focus events flow: no deadlock, no lost
// journal records, and removed handlers are never called after their removal returned.
#include <atomic>
#include <thread>

#include "sim_fixture.h"

namespace simtest {

namespace {
struct Counting : FocusHandler {
    std::atomic<bool> removed{false};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
    void on_focus_changed(const Element& e) override {
        if (removed) ++late;
        ++calls;
        try {
            B().uia().name(e);   // handlers may read elements
        } catch (const PlatformError&) {
        }
    }
};
}  // namespace

using ThreadTest = ClientTest;

TEST_F(ThreadTest, ConcurrentCallsAndHandlerChurn) {
    auto foreign = S().client().foreign_window();
    Handle main_h = main()->handle;
    constexpr int kRounds = 200;
    auto mark = S().journal().mark();
    std::atomic<int> calls{0};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {   // foreground ping-pong: focus events for the handlers
        for (int i = 0; i < kRounds; ++i) {
            B().windows().set_foreground_window(i % 2 ? main_h : foreign->handle);
            calls += 1;
        }
    });
    workers.emplace_back([&] {   // tree walks
        for (int i = 0; i < kRounds; ++i) {
            auto kids = B().uia().children(B().uia().desktop_root());
            for (auto& k : kids) {
                try {
                    B().uia().name(k);
                    calls += 1;
                } catch (const PlatformError&) {
                    calls += 1;
                }
            }
            calls += 2;   // desktop_root and children
        }
    });
    workers.emplace_back([&] {   // typing and clipboard use
        for (int i = 0; i < kRounds; ++i) {
            B().input().send_input(typed(u"k"));
            calls += 1;
            if (B().clipboard().open(0)) {
                B().clipboard().close();
                calls += 2;
            } else {
                calls += 1;
            }
        }
    });
    workers.emplace_back([&] {   // handler churn
        for (int i = 0; i < kRounds / 4; ++i) {
            auto h = std::make_shared<Counting>();
            B().uia().add_focus_changed_handler(h);
            std::this_thread::yield();
            B().uia().remove_focus_changed_handler(h);
            h->removed = true;
            calls += 2;
            EXPECT_EQ(h->late.load(), 0);
        }
    });
    for (auto& t : workers) t.join();
    JournalQuery q;
    q.since = mark;
    std::size_t from_workers = 0;
    for (const auto& r : S().journal().query(q))
        if (r.thread != "events") ++from_workers;   // the handlers' own reads run on the event thread
    EXPECT_EQ(from_workers, static_cast<std::size_t>(calls.load()));
}

}  // namespace simtest
