// The sender's writes to the send-progress window, read back from a real
// window of the test's own: its status line with GetDlgItemText and its
// progress bar with PBM_GETPOS.
#include <gtest/gtest.h>

#include "DeliveryTestSupport.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EExceptionManager.h"
#include "crashreport/delivery/ESendProgress.h"
#include "crashreport/output/EDialogState.h"

namespace {

using namespace kv::crashreport;
using deliverytest::ProgressWindow;

// Before each test the shared SendProgress() counters are reset and a test window of the fixture's
// own is installed. Each write is then checked against what that window reports back.
class SendProgressWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        SendProgress().BarPosition = 0;
        SendProgress().Attempt = 0;
        SendProgress().AttemptCount = 0;
        window_.Install();
    }
    void TearDown() override
    {
        // SendProgress() is shared state. Clearing the window pointer means that writes made after
        // this test find no window.
        SendProgress().SendProgressWindow.store(nullptr);
        SendProgress().BarPosition = 0;
    }

    ProgressWindow window_;
};

TEST_F(SendProgressWrites, TheLineAndTheAttemptLine)
{
    SetSendProgressText("Resolving...");
    EXPECT_EQ(window_.Text(), "Resolving...");
    SendProgress().Attempt = 2;
    SendProgress().AttemptCount = 3;
    // The attempt line is prefixed with "Message Attempt/AttemptCount: ", here 2 and 3.
    SetSendProgressAttemptText("Connecting with server...");
    EXPECT_EQ(window_.Text(), "Message 2/3: Connecting with server...");
}

TEST_F(SendProgressWrites, ThePositionNeverMovesBackButAnAdvanceAlwaysMoves)
{
    // A plain set keeps the larger of the new and the stored position. Writing 30 after 40 leaves
    // 40 both on the bar and in BarPosition. An advance adds to the stored value, so 40 + 5 gives
    // 45.
    SetSendProgressBar(40);
    EXPECT_EQ(window_.BarPosition(), 40);
    SetSendProgressBar(30);
    EXPECT_EQ(window_.BarPosition(), 40);
    EXPECT_EQ(SendProgress().BarPosition, 40);
    AdvanceSendProgressBar(5);
    EXPECT_EQ(window_.BarPosition(), 45);
    SetSendProgressBar(45);
    EXPECT_EQ(window_.BarPosition(), 45);
}

TEST_F(SendProgressWrites, TheWebDialogueStatesDriveTheBar)
{
    struct Step {
        const char* name;
        TSendState state;
        int percent;
        int bar;
    };
    // The sending row is Round(percent / 100 * 65 + 35), half-way to even.
    const Step steps[] = {
        {"connecting starts at 5", ssConnecting, 0, 5},
        {"connected adds 5", ssConnected, 0, 10},
        {"login adds 5", ssLogin, 0, 15},
        {"project adds 5", ssSelectProject, 0, 20},
        {"search adds 5", ssSearching, 0, 25},
        {"modify adds 5", ssModifying, 0, 30},
        {"sending 10 % is 41.5, to 42", ssSending, 10, 42},
        {"sending 50 % is 67.5, to 68", ssSending, 50, 68},
        {"sending 30 % is 54.5: never back", ssSending, 30, 68},
        {"sent is full", ssSent, 0, 100},
        {"disconnecting is full", ssDisconnecting, 0, 100},
        {"disconnected is full", ssDisconnected, 0, 100},
        {"a new dialogue starts again at 5", ssConnecting, 0, 5},
    };
    // Each row sends one state and checks the bar. A connecting state puts the bar back to 5 even
    // after 100, so a new dialogue is not held up by the last one's position. Within sending, 30 %
    // gives 54.5, which stays at the 68 already reached.
    for (const Step& step : steps) {
        ShowSendState(step.state, step.percent);
        EXPECT_EQ(window_.BarPosition(), step.bar) << step.name;
    }
}

TEST_F(SendProgressWrites, TheStatesShowTheirOwnTexts)
{
    const std::pair<TSendState, TMessageType> rows[] = {
        {ssConnecting, mtSendDialog_Connecting}, {ssConnected, mtSendDialog_Connected},
        {ssLogin, mtSendDialog_Login},           {ssSelectProject, mtSendDialog_SelectProject},
        {ssSearching, mtSendDialog_Searching},   {ssModifying, mtSendDialog_Modifying},
        {ssSending, mtSendDialog_Sending},       {ssSent, mtSendDialog_Sent},
        {ssDisconnecting, mtSendDialog_Disconnecting}, {ssDisconnected, mtSendDialog_Disconnected},
    };
    for (const auto& [state, text] : rows) {
        ShowSendState(state, 0);
        // Each state must write the current language's text for its paired message type.
        EXPECT_EQ(window_.Text(), CurrentText(text)) << "state " << int(state);
    }
    // The count of texts written is compared, rather than the last text, so that no write at all
    // is what is checked, not just a repeat of the same text.
    const std::size_t before = window_.Texts().size();
    ShowSendState(static_cast<TSendState>(10), 0);
    EXPECT_EQ(window_.Texts().size(), before) << "a state outside the table writes nothing";
}

TEST_F(SendProgressWrites, UploadProgressByKind)
{
    SetSendProgressBar(70);
    // Kind 0 shows the connecting text and asks for position 0, and kind 1 shows the connected
    // text. Kind 2 shows the sending text and takes done / total: 805 of 1000 gives 80.5, which
    // rounds to 80. A total of 0 leaves the bar where it was.
    UpdateSendProgress(0, 1000, 0);
    EXPECT_EQ(window_.Text(), CurrentText(mtSendDialog_Connecting));
    EXPECT_EQ(window_.BarPosition(), 70) << "kind 0 asks for 0, which a plain write never goes back to";
    UpdateSendProgress(1, 1000, 0);
    EXPECT_EQ(window_.Text(), CurrentText(mtSendDialog_Connected));
    UpdateSendProgress(2, 1000, 805);
    EXPECT_EQ(window_.Text(), CurrentText(mtSendDialog_Sending));
    EXPECT_EQ(window_.BarPosition(), 80); // 80.5, half-way to even
    UpdateSendProgress(2, 0, 0);
    EXPECT_EQ(window_.BarPosition(), 80) << "an empty upload moves nothing and divides by nothing";
}

TEST_F(SendProgressWrites, MailBytesAboveThirtyTwoBitsOfPercent)
{
    // 30 MB times 100 is past 2^32: the share must still come out right.
    UpdateSendProgressBytes(30'000'000, 40'000'000);
    EXPECT_EQ(window_.BarPosition(), 75);
    UpdateSendProgressBytes(40'000'000, 40'000'000);
    EXPECT_EQ(window_.BarPosition(), 100);
}

TEST_F(SendProgressWrites, TheCloseMessageEndsTheWindow)
{
    // The close message must destroy the window itself, not merely hide it.
    CloseSendProgressDialog();
    EXPECT_TRUE(window_.Closed());
    EXPECT_FALSE(::IsWindow(window_.Handle()));
}

TEST(SendProgressWithoutWindow, EveryWriteDoesNothing)
{
    SendProgress().SendProgressWindow.store(nullptr);
    // The position starts at 12. Every write below is then made with no window, so 12 stays and
    // none of the writes reaches BarPosition.
    SendProgress().BarPosition = 12;
    SetSendProgressText("x");
    SetSendProgressBar(50);
    AdvanceSendProgressBar(5);
    ShowSendState(ssConnecting, 0);
    CloseSendProgressDialog();
    EXPECT_EQ(SendProgress().BarPosition, 12) << "no window, no position kept either";
    // Puts the shared position back to 0 for later tests.
    SendProgress().BarPosition = 0;
}

TEST(SendProgressPump, InlineItServesTheThreadsMessagesAndKeepsAQuitForTheProgram)
{
    ProgressWindow window;
    window.Install();
    ::PostMessageW(window.Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"never mind"));
    ::PostQuitMessage(7);
    ::PostMessageW(window.Handle(), WM_NULL, 0, 0);
    // The queue holds WM_SETTEXT, WM_NULL and a pending quit with code 7. Posted messages are
    // retrieved before WM_QUIT, so the inline pump serves both window messages and then meets the
    // quit. The quit is posted again afterwards, so the program's own loop still receives it.
    SetReportInline(true);
    PumpSendMessages();
    // Set back to false so that later tests pump as not inline.
    SetReportInline(false);
    MSG message;
    ASSERT_TRUE(::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) << "the quit is asked for again";
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 7u);
    EXPECT_FALSE(::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) << "the rest was served";
    // Install stored the window in SendProgress(), so it is cleared here, as the fixture's
    // TearDown does.
    SendProgress().SendProgressWindow.store(nullptr);
}

TEST(SendProgressPump, NotInlineItLeavesTheQueueAlone)
{
    ::PostThreadMessageW(::GetCurrentThreadId(), WM_APP + 5, 0, 0);
    SetReportInline(false);
    PumpSendMessages();
    MSG message;
    ASSERT_TRUE(::PeekMessageW(&message, nullptr, WM_APP + 5, WM_APP + 5, PM_REMOVE));
}

} // namespace
