// UI Automation through the backend's uia(). Where the system has no UI Automation client (wine
// 8.0: CoCreateInstance of CUIAutomation gives "class not registered") the backend reports it as
// a PlatformError, and the tests that need a working client are skipped with that reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/win32/uia_automation.h"
#include "platform/win32/uia_client.h"
#include "support/standin_session.h"

#include <objbase.h>

namespace {

using namespace wintest;
namespace pl = pellix::platform;
namespace w = pellix::platform::win32;

pl::Uia& uia() { return pl::backend().uia(); }

// Holds on every system: a UI Automation call leaves the calling thread's COM state alone (the
// process's MTA serves it), so the caller's thread can still become an STA afterwards (a GUI
// toolkit, OleInitialize); an unavailable client is an ordinary PlatformError naming the creation.
TEST(Win32UiaAvailability, CallsLeaveTheThreadOutsideComAndUnavailabilityIsAPlatformError) {
    std::thread([] {
        auto& com = pl::backend().com();
        ASSERT_FALSE(com.thread_in_apartment());
        try {
            pl::Element root = uia().desktop_root();
            EXPECT_TRUE(static_cast<bool>(root));
            uia().children(root);
        } catch (const pl::ElementGone& e) {
            ADD_FAILURE() << "unavailability reported as a vanished element: " << e.what();
        } catch (const pl::CallTimedOut& e) {
            ADD_FAILURE() << "unavailability reported as a time-out: " << e.what();
        } catch (const pl::PlatformError& e) {
            EXPECT_EQ(e.op(), "CoCreateInstance");
            EXPECT_NE(e.code(), 0);
            EXPECT_NE(std::string(e.what()).find("unavailable"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(com.thread_in_apartment());
        EXPECT_EQ(::OleInitialize(nullptr), S_OK);
        ::OleUninitialize();
    }).join();
    // Capability names are answered without touching UI Automation.
    EXPECT_TRUE(uia().supports("AddFocusChangedEventHandler"));
    EXPECT_TRUE(uia().supports("RemoveAllEventHandlers"));
    EXPECT_TRUE(uia().supports("RemoveFocusChangedEventHandler"));
    EXPECT_FALSE(uia().supports("AddStructureChangedEventHandler"));
}

class Win32Uia : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            root_ = uia().desktop_root();
        } catch (const pl::PlatformError& e) {
            GTEST_SKIP() << e.what();
        }
        auto& s = StandinSession::get();
        auto main = uia().element_from_handle(s.main);
        ASSERT_TRUE(main.has_value());
        main_ = *main;
    }

    pl::Element child_of_class(const pl::Element& parent, const char16_t* cls) {
        for (const auto& c : uia().children(parent)) {
            if (uia().class_name(c) == Text(cls)) return c;
        }
        ADD_FAILURE() << "no child of class " << utf8(Text(cls));
        return pl::Element();
    }

    pl::Element root_;
    pl::Element main_;
};

TEST_F(Win32Uia, PropertiesOfTheStandinWindow) {
    auto& s = StandinSession::get();
    EXPECT_EQ(uia().name(main_), text(standin::kMainTitle));
    EXPECT_EQ(uia().class_name(main_), Text(u"mmui::MainWindow"));
    EXPECT_EQ(uia().control_type_name(main_), Text(u"WindowControl"));
    EXPECT_EQ(uia().process_id(main_), std::optional<std::uint32_t>(s.pid));
    EXPECT_EQ(uia().native_window_handle(main_), std::optional<Handle>(s.main));
    EXPECT_EQ(uia().bounding_rectangle(main_), pl::backend().windows().window_rect(s.main));
    EXPECT_EQ(uia().is_offscreen(main_), std::optional<bool>(false));
    const auto id = uia().runtime_id(main_);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(uia().runtime_id_property(main_), std::optional<std::vector<std::int32_t>>(id));

    const pl::Element edit = child_of_class(main_, u"Edit");
    ASSERT_TRUE(static_cast<bool>(edit));
    EXPECT_EQ(uia().control_type_name(edit), Text(u"EditControl"));
    EXPECT_EQ(uia().native_window_handle(edit), std::optional<Handle>(s.edit));
}

TEST_F(Win32Uia, ControlViewTreeMoves) {
    const auto kids = uia().children(main_);
    std::vector<Text> types;
    for (const auto& k : kids) types.push_back(uia().control_type_name(k).value_or(u"?"));
    for (const char16_t* want : {u"EditControl", u"ListControl", u"ButtonControl"}) {
        EXPECT_NE(std::find(types.begin(), types.end(), Text(want)), types.end()) << utf8(Text(want));
    }
    ASSERT_FALSE(kids.empty());
    EXPECT_FALSE(uia().previous_sibling(kids.front()).has_value());
    for (std::size_t i = 0; i < kids.size(); ++i) {
        auto parent = uia().parent(kids[i]);
        ASSERT_TRUE(parent.has_value());
        EXPECT_TRUE(uia().same_element(*parent, main_));
        if (i > 0) {
            auto before = uia().previous_sibling(kids[i]);
            ASSERT_TRUE(before.has_value());
            EXPECT_TRUE(uia().same_element(*before, kids[i - 1]));
        }
    }
    EXPECT_FALSE(uia().parent(root_).has_value());
}

TEST_F(Win32Uia, FindFirstSearchesBelowTheScopeInPreOrder) {
    pl::Condition main_window;
    main_window.class_name = u"mmui::MainWindow";
    auto found = uia().find_first(root_, main_window, std::nullopt);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(uia().same_element(*found, main_));
    // The scope itself is never a match.
    EXPECT_FALSE(uia().find_first(main_, main_window, std::nullopt).has_value());

    pl::Condition send_button;
    send_button.control_type = u"ButtonControl";
    send_button.name = text(standin::kButtonText);
    auto button = uia().find_first(main_, send_button, 1);
    ASSERT_TRUE(button.has_value());
    EXPECT_EQ(uia().native_window_handle(*button), std::optional<Handle>(StandinSession::get().button));
    EXPECT_FALSE(uia().find_first(main_, send_button, 0).has_value());

    pl::Condition unknown_type;
    unknown_type.control_type = u"NoSuchControl";
    EXPECT_FALSE(uia().find_first(main_, unknown_type, std::nullopt).has_value());
}

TEST_F(Win32Uia, PatternsActOnTheControls) {
    auto& s = StandinSession::get();
    const pl::Element edit = child_of_class(main_, u"Edit");
    auto value = uia().pattern(edit, pl::PatternKind::Value);
    ASSERT_TRUE(value.has_value());
    uia().value_set(*value, u"设置的值");
    EXPECT_EQ(uia().value_get(*value), Text(u"设置的值"));
    EXPECT_EQ(window_text_of(s.edit), Text(u"设置的值"));

    const pl::Element button = child_of_class(main_, u"Button");
    EXPECT_FALSE(uia().pattern(button, pl::PatternKind::Toggle).has_value());   // a push button
    auto legacy = uia().pattern(button, pl::PatternKind::LegacyIAccessible);
    ASSERT_TRUE(legacy.has_value());
    EXPECT_EQ(uia().legacy_name(*legacy), text(standin::kButtonText));
    auto invoke = uia().pattern(button, pl::PatternKind::Invoke);
    ASSERT_TRUE(invoke.has_value());
    const auto mark = s.mark();
    uia().invoke(*invoke);
    const std::uint64_t clicked = MAKEWPARAM(standin::kButtonId, BN_CLICKED);
    auto lines = s.wait_lines(mark, [&](const auto& l) {
        return std::any_of(l.begin(), l.end(), [&](const LogLine& x) { return x.msg == WM_COMMAND && x.wparam == clicked; });
    });
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const LogLine& x) { return x.msg == WM_COMMAND && x.wparam == clicked; }));

    EXPECT_TRUE(uia().pattern(main_, pl::PatternKind::Window).has_value());
    const pl::Element list = child_of_class(main_, u"ListBox");
    auto items = uia().children(list);
    ASSERT_FALSE(items.empty());
    auto scroll = uia().pattern(items.back(), pl::PatternKind::ScrollItem);
    ASSERT_TRUE(scroll.has_value());
    uia().scroll_into_view(*scroll);
}

TEST_F(Win32Uia, VanishedElementIsGoneForEveryOperation) {
    auto& s = StandinSession::get();
    auto& win = pl::backend().windows();
    auto added = win.send_message_timeout(s.main, standin::kCmdAddChild, 0, pl::MsgArg::of(0), 0, 5000);
    ASSERT_TRUE(added.ok);
    auto extra = uia().element_from_handle(added.result);
    ASSERT_TRUE(extra.has_value());
    EXPECT_TRUE(uia().exists(*extra));
    ASSERT_TRUE(win.send_message_timeout(s.main, standin::kCmdRemoveChild, 0, pl::MsgArg::of(0), 0, 5000).ok);
    EXPECT_TRUE(eventually([&] { return !uia().exists(*extra); }));
    EXPECT_THROW(uia().name(*extra), pl::ElementGone);
    EXPECT_THROW(uia().children(*extra), pl::ElementGone);
    pl::Condition anything;
    anything.control_type = u"ButtonControl";
    EXPECT_THROW(uia().find_first(*extra, anything, 2), pl::ElementGone);
    EXPECT_FALSE(uia().same_element(*extra, main_));
    EXPECT_FALSE(uia().element_from_handle(added.result).has_value());
}

class Recorder : public pl::FocusHandler {
public:
    void on_focus_changed(const pl::Element& e) override {
        std::lock_guard<std::mutex> lock(m_);
        seen_.push_back(e);
    }
    std::vector<pl::Element> seen() {
        std::lock_guard<std::mutex> lock(m_);
        return seen_;
    }

private:
    std::mutex m_;
    std::vector<pl::Element> seen_;
};

TEST_F(Win32Uia, FocusHandlerSeesFocusChangesUntilRemoved) {
    auto& s = StandinSession::get();
    ASSERT_TRUE(bring_to_foreground(s.main));
    const pl::Element edit = child_of_class(main_, u"Edit");
    const pl::Element button = child_of_class(main_, u"Button");
    auto recorder = std::make_shared<Recorder>();
    uia().add_focus_changed_handler(recorder);
    uia().set_focus(edit);
    EXPECT_TRUE(eventually([&] {
        auto seen = recorder->seen();
        return std::any_of(seen.begin(), seen.end(), [&](const pl::Element& e) { return uia().same_element(e, edit); });
    }));
    uia().remove_focus_changed_handler(recorder);
    const auto after_removal = recorder->seen().size();
    uia().set_focus(button);
    pl::backend().clock().sleep(0.3);
    EXPECT_EQ(recorder->seen().size(), after_removal);

    // Registered again and removed with everything else.
    uia().add_focus_changed_handler(recorder);
    uia().remove_all_event_handlers();
    const auto after_all = recorder->seen().size();
    uia().set_focus(edit);
    pl::backend().clock().sleep(0.3);
    EXPECT_EQ(recorder->seen().size(), after_all);
}

// The client's first user is a thread in an STA that then leaves COM and ends, as the pulse does
// when it stops: every other thread keeps using the client.
TEST_F(Win32Uia, ClientOutlivesTheStaOfItsFirstUser) {
    w::Win32Uia own;   // a client of its own, so that thread A is its first user
    std::thread a([&] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        try {
            auto recorder = std::make_shared<Recorder>();
            own.add_focus_changed_handler(recorder);
            own.remove_focus_changed_handler(recorder);
        } catch (const pl::PlatformError& e) {
            ADD_FAILURE() << e.what();
        }
        ::CoUninitialize();
    });
    a.join();
    std::thread b([&] {
        auto& s = StandinSession::get();
        try {
            std::optional<pl::Element> main;
            for (const auto& top : own.children(own.desktop_root())) {
                try {
                    if (own.native_window_handle(top) == std::optional<Handle>(s.main)) main = top;
                } catch (const pl::ElementGone&) {
                    // another program's window closed meanwhile
                }
            }
            ASSERT_TRUE(main.has_value());
            EXPECT_EQ(own.name(*main), text(standin::kMainTitle));
            EXPECT_FALSE(own.children(*main).empty());
        } catch (const pl::PlatformError& e) {
            ADD_FAILURE() << "walk after the STA ended: " << e.what();
        }
    });
    b.join();
}

// Children that come and go while they are listed (ordinary in a chat list) are not their parent
// vanishing: listings and searches below a window that stays never report it gone.
TEST_F(Win32Uia, ListingsBelowAParentWhoseChildrenChurnNeverCallItGone) {
    auto& s = StandinSession::get();
    auto& win = pl::backend().windows();
    auto churn = [&](std::uintptr_t ms) {
        return win.send_message_timeout(s.main, standin::kCmdChurn, ms, pl::MsgArg::of(0), 0, 5000);
    };
    ASSERT_EQ(churn(10).result, 1u);
    struct StopChurn {
        decltype(churn)& stop;
        ~StopChurn() { stop(0); }
    } stop_churn{churn};

    pl::Condition nothing;
    nothing.automation_id = u"no element has this id";
    int listings = 0, gave_up = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         std::chrono::steady_clock::now() < until; ++listings) {
        try {
            ASSERT_GE(uia().children(main_).size(), 3u);
            ASSERT_FALSE(uia().find_first(main_, nothing, 2).has_value());
        } catch (const pl::ElementGone& e) {
            FAIL() << "the main window was reported gone: " << e.what();
        } catch (const pl::PlatformError& e) {
            // Allowed only as the bounded restarts running out.
            ASSERT_NE(std::string(e.what()).find("kept changing"), std::string::npos) << e.what();
            ++gave_up;
        }
    }
    EXPECT_LT(gave_up, listings);
}

// A property the element does not support reads absent, not as UI Automation's default value:
// list items have no window of their own, and their handle must not read as 0.
TEST_F(Win32Uia, UnsupportedPropertiesAreAbsentNotTheirDefaults) {
    const pl::Element list = child_of_class(main_, u"ListBox");
    std::size_t items = 0;
    for (const auto& item : uia().children(list)) {
        if (uia().control_type_name(item) != Text(u"ListItemControl")) continue;
        ++items;
        EXPECT_NE(uia().native_window_handle(item), std::optional<Handle>(0));
        EXPECT_TRUE(uia().bounding_rectangle(item).has_value());   // supported: still read
    }
    EXPECT_EQ(items, std::size(standin::kListItems));
}

// The client is the one that gives up on unresponsive providers (IUIAutomation2's time-outs), so
// a hung chat client ends in CallTimedOut instead of a call that never returns.
TEST_F(Win32Uia, TheClientGivesUpWithinTheLibrarysBudgetAndSetsNoFocusOfItsOwn) {
    w::ComPtr<IUIAutomation> automation = w::create_automation();
    w::ComPtr<IUIAutomation2> timing;
    ASSERT_EQ(automation->QueryInterface(IID_IUIAutomation2, timing.put_void()), S_OK);
    DWORD connection = 0, transaction = 0;
    ASSERT_EQ(timing->get_ConnectionTimeout(&connection), S_OK);
    ASSERT_EQ(timing->get_TransactionTimeout(&transaction), S_OK);
    EXPECT_EQ(connection, w::kUiaCallBudgetMs);
    EXPECT_EQ(transaction, w::kUiaCallBudgetMs);
    BOOL auto_focus = TRUE;
    ASSERT_EQ(timing->get_AutoSetFocus(&auto_focus), S_OK);
    EXPECT_EQ(auto_focus, FALSE);
}

}  // namespace
