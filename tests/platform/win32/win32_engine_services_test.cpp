// The stop button's poll during a run: what TakeStopButtonInput makes of
// the queued input, and what it lets through or drops.
#include "platform/win32/win32_engine_services.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvanel {
namespace {

// A frame with the stop button and another button in it, hidden.
class StopButtonPollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        if (!frame_) GTEST_SKIP() << "no display to make windows on";
        stop_ = CreateWindowExW(0, L"BUTTON", L"stop", WS_CHILD | WS_VISIBLE, 0, 0, 20, 10, frame_,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
        other_ = CreateWindowExW(0, L"BUTTON", L"Play", WS_CHILD | WS_VISIBLE, 30, 0, 20, 10,
                                 frame_, nullptr, GetModuleHandleW(nullptr), nullptr);
        services_.AttachWindow(nullptr, 0, stop_, frame_);
        // Nothing of the windows' making is left for the poll.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    void TearDown() override
    {
        if (frame_) DestroyWindow(frame_);
    }

    HWND frame_ = nullptr;
    HWND stop_ = nullptr;
    HWND other_ = nullptr;
    Win32EngineServices services_;
};

TEST_F(StopButtonPollTest, ClassifiesTheStopButtonsInputAndDropsTheRestOfTheFramesDuringARun)
{
    struct Row {
        const char* what;
        bool toStop;
        UINT message;
        WPARAM wParam;
        StopInput expected;
    };
    const Row rows[] = {
        {"nothing queued", true, 0, 0, StopInput::None},
        {"a left press", true, WM_LBUTTONDOWN, MK_LBUTTON, StopInput::Click},
        {"a key", true, WM_KEYDOWN, VK_SPACE, StopInput::Key},
        {"a key with Alt", true, WM_SYSKEYDOWN, VK_SPACE, StopInput::Other},
        {"a right press", true, WM_RBUTTONDOWN, MK_RBUTTON, StopInput::Other},
        {"a mouse move", true, WM_MOUSEMOVE, 0, StopInput::Other},
        {"a press on another control", false, WM_LBUTTONDOWN, MK_LBUTTON, StopInput::None},
        {"a key for the frame", false, WM_KEYDOWN, VK_SPACE, StopInput::None},
    };
    services_.BeginRun();
    for (const Row& r : rows) {
        if (r.message) PostMessageW(r.toStop ? stop_ : other_, r.message, r.wParam, 0);
        EXPECT_EQ(services_.TakeStopButtonInput(), r.expected) << r.what;
        // Taken once: the next poll finds the queue empty.
        EXPECT_EQ(services_.TakeStopButtonInput(), StopInput::None) << r.what;
    }
    services_.EndRun();
}

TEST_F(StopButtonPollTest, PassesTheTakenInputOnToTheButtonOnce)
{
    // Passed on, the input is dispatched to the button once; a second pass-on
    // has nothing to pass, and nothing goes back into the queue.
    services_.BeginRun();
    PostMessageW(stop_, WM_MOUSEMOVE, 0, 0);
    ASSERT_EQ(services_.TakeStopButtonInput(), StopInput::Other);
    services_.PassOnStopButtonInput();
    services_.PassOnStopButtonInput();  // nothing taken any more
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, stop_, 0, 0, PM_NOREMOVE));
    services_.EndRun();
}

}  // namespace
}  // namespace sorvanel
