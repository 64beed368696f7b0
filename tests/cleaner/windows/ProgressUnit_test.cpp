// The progress window: its numbered log, the bar, paging through the log and
// hiding when it loses the focus.
#include <gtest/gtest.h>

#include "cleaner/engine/FunctionUnit.h"
#include "cleaner/windows/ProgressUnit.h"
#include "cleaner/windows/UiText.h"
#include "cleaner/windows/LangDataUnit.h"
#include "common/FormDriver.h"
#include "common/LongerLanguage.h"
#include "platform/Format.h"
#include "platform/Handles.h"

using namespace kv::forms;

namespace {

class ProgressFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvtest::StartApplication();
        progress = std::make_unique<kv::TProgressForm>();
    }

    // What Clean Now does: a fresh log, one line per step, the log kept for paging.
    void LogSteps(int count)
    {
        progress->ClearLog();
        for (int step = 1; step <= count; ++step)
            progress->AddProgressLine(step, count, kv::Format(L"Step %d : <OK>", {step}));
        progress->FinishLog();
    }

    static std::wstring Lines(int first, int last)
    {
        std::wstring text;
        for (int step = first; step <= last; ++step)
            text += kv::Format(L"%.2d.  Step %d : <OK>\r\n", {step, step});
        return text;
    }

    std::wstring Shown() const { return kvtest::TextOf(*progress->StatusLabel); }

    std::unique_ptr<kv::TProgressForm> progress;
};

TEST_F(ProgressFormTest, IsFoundByItsClassNameAndStartsHidden)
{
    HWND window = kvtest::FindForm(L"TProgressForm");
    ASSERT_EQ(window, progress->Handle());
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_EQ(&kvtest::ControlById(window, kv::TProgressForm::idStatusLabel), progress->StatusLabel);
}

TEST_F(ProgressFormTest, ElevenStepsAreNumberedAndFillTheBar)
{
    progress->Show();
    progress->ClearLog();
    for (int step = 1; step <= 11; ++step) {
        progress->AddProgressLine(step, 11, L"Temp Folder : <OK>");
        EXPECT_EQ(progress->ProgressBar->Width(), step * 353 / 11);
    }
    EXPECT_EQ(progress->ProgressBar->Width(), kv::TProgressForm::kBarWidth);
    const kv::StringList lines(Shown());
    ASSERT_EQ(lines.Count(), 11u);
    EXPECT_EQ(lines[0], L"01.  Temp Folder : <OK>");
    EXPECT_EQ(lines[9], L"10.  Temp Folder : <OK>");
    EXPECT_EQ(lines[10], L"11.  Temp Folder : <OK>");
}

TEST_F(ProgressFormTest, NoStepTotalShowsAFullBar)
{
    progress->AddProgressLine(1, 0, L"No junk file was selected from Scan panel");
    EXPECT_EQ(progress->ProgressBar->Width(), 353);
}

TEST_F(ProgressFormTest, ALogTextIsNeverAFormatPattern)
{
    progress->ClearLog();
    progress->AddProgressLine(3, 4, L"100% %s %d %n done");
    EXPECT_EQ(Shown(), L"03.  100% %s %d %n done\r\n");
}

TEST_F(ProgressFormTest, ThirteenLinesPageToElevenToThirteenAndBack)
{
    progress->Show();
    LogSteps(13);
    EXPECT_EQ(Shown(), Lines(1, 13));
    kvtest::Click(*progress->StatusLabel);
    EXPECT_EQ(Shown(), Lines(11, 13));
    EXPECT_EQ(progress->ProgressPage, 2);
    EXPECT_EQ(progress->ProgressPageCount, 2);
    kvtest::Click(*progress->StatusLabel); // no page beyond the last
    EXPECT_EQ(Shown(), Lines(11, 13));
    kvtest::RightClick(*progress->StatusLabel);
    EXPECT_EQ(Shown(), Lines(1, 10));
    EXPECT_EQ(progress->ProgressPage, 1);
    kvtest::RightClick(*progress->StatusLabel); // nothing before the first
    EXPECT_EQ(Shown(), Lines(1, 10));
}

TEST_F(ProgressFormTest, APageHoldsTenWholeLinesAndNoTextIsCutInAnyLanguage)
{
    progress->Show();
    // The longest texts Clean Now shows, in English and 40 % longer.
    const int doneTexts[] = {81, 88, 101, 99, 86, 82, 91, 93, 95, 97, 102, 103, 239};
    for (const bool longer : {false, true}) {
        auto text = [longer](int index) {
            const std::wstring english = kv::EnglishLanguageText(index);
            return longer ? kvtest::LongerText(english) : english;
        };
        progress->ClearLog();
        for (int step = 1; step <= 13; ++step) {
            progress->ShowProgressText(text(87));
            progress->AddProgressLine(step, 13, text(doneTexts[step - 1]));
        }
        progress->FinishLog();
        progress->ShowProgressText(text(109));
        kvtest::Pump();
        const int line = kvtest::LineHeight(*progress->StatusLabel);
        EXPECT_GE(progress->StatusLabel->Height(), 10 * line) << "longer " << longer;
        EXPECT_LT(progress->StatusLabel->Height(), 11 * line) << "a page is ten lines, not more";
        for (const std::wstring& logged : progress->ProgressLines.Lines())
            EXPECT_LE(kvtest::TextWidth(*progress->StatusLabel, logged, false), progress->StatusLabel->Width()) << logged;
        for (kv::forms::Control* label : std::initializer_list<kv::forms::Control*>{progress->ProgressLabel,
                                                                                  progress->HideProgressPanelButton})
            EXPECT_LE(kvtest::TextWidth(*label, label->Text(), false), label->Width()) << label->Text();
        RECT client{};
        ::GetClientRect(progress->Handle(), &client);
        for (kv::forms::Control* control : std::initializer_list<kv::forms::Control*>{
                 progress->StatusLabel, progress->ProgressLabel, progress->HideProgressPanelButton}) {
            RECT inside{};
            EXPECT_TRUE(::IntersectRect(&inside, &control->Bounds(), &client) && ::EqualRect(&inside, &control->Bounds()))
                << testing::PrintToString(control->Name());
        }
        EXPECT_EQ(progress->BackImage->Width(), client.right);
        EXPECT_EQ(progress->BackImage->Height(), client.bottom);
    }
}

TEST_F(ProgressFormTest, TheWheelPagesLikeTheMouseButtons)
{
    progress->Show();
    LogSteps(13);
    kvtest::TurnWheel(*progress, -1);
    EXPECT_EQ(Shown(), Lines(11, 13));
    kvtest::TurnWheel(*progress, 1);
    EXPECT_EQ(Shown(), Lines(1, 10));
}

TEST_F(ProgressFormTest, TenLinesMakeOnePage)
{
    progress->Show();
    LogSteps(10);
    kvtest::Click(*progress->StatusLabel);
    EXPECT_EQ(Shown(), Lines(1, 10));
    kvtest::RightClick(*progress->StatusLabel);
    EXPECT_EQ(Shown(), Lines(1, 10));
    EXPECT_EQ(progress->ProgressPageCount, 1);
}

TEST_F(ProgressFormTest, ActivationTakesTheLanguageTexts)
{
    kv::SetUiTextSource([](int index) { return kv::Format(L"text %d", {index}); });
    progress->Show();
    kvtest::Pump();
    kv::SetUiTextSource(nullptr);
    EXPECT_EQ(progress->Text(), L"text 59");
    EXPECT_EQ(kvtest::TextOf(*progress->HideProgressPanelButton), L"text 73");
}

TEST_F(ProgressFormTest, HidesWhenItLosesTheFocusOrItsCloseLabelIsClicked)
{
    FormStyle style;
    style.className = L"TMainFormStandIn";
    Form other(style);
    other.Show();
    progress->Show();
    kvtest::Pump();
    ASSERT_TRUE(kvtest::IsFormVisible(L"TProgressForm"));
    EXPECT_EQ(kvtest::TextOf(*progress->HideProgressPanelButton), L"Close");
    kvtest::ActivateWindow(other.Handle());
    EXPECT_FALSE(kvtest::IsFormVisible(L"TProgressForm"));
    EXPECT_TRUE(::IsWindow(progress->Handle())); // hidden, not destroyed: it lives for the whole run

    progress->Show();
    kvtest::Pump();
    ASSERT_TRUE(kvtest::IsFormVisible(L"TProgressForm"));
    kvtest::Click(*progress->HideProgressPanelButton);
    EXPECT_FALSE(kvtest::IsFormVisible(L"TProgressForm"));
}

// While Clean Now works the window stays up when the user reaches for the
// main window (for Stop, say); its Close label still hides it.
TEST_F(ProgressFormTest, WhileWorkingItStaysUpWhenItLosesTheFocus)
{
    FormStyle style;
    style.className = L"TMainFormStandIn";
    Form other(style);
    other.Show();
    progress->SetWorking(true);
    progress->Show();
    kvtest::Pump();
    kvtest::ActivateWindow(other.Handle());
    EXPECT_TRUE(kvtest::IsFormVisible(L"TProgressForm"));
    kvtest::Click(*progress->HideProgressPanelButton);
    EXPECT_FALSE(kvtest::IsFormVisible(L"TProgressForm"));
    progress->SetWorking(false);
    progress->Show();
    kvtest::Pump();
    kvtest::ActivateWindow(other.Handle());
    EXPECT_FALSE(kvtest::IsFormVisible(L"TProgressForm")) << "done: it hides as before";
}

// Every move of the window's place in the z-order that took it into the
// topmost band, while a recorder lives (the window procedures of the
// thread, seen by a hook).
class TopmostPasses {
public:
    explicit TopmostPasses(HWND window)
        : hook_(::SetWindowsHookExW(WH_CALLWNDPROC, Record, nullptr, ::GetCurrentThreadId()))
    {
        watched_ = window;
        count_ = 0;
    }
    TopmostPasses(const TopmostPasses&) = delete;
    TopmostPasses& operator=(const TopmostPasses&) = delete;
    ~TopmostPasses() { watched_ = nullptr; }
    int Count() const noexcept { return count_; }
    bool Hooked() const noexcept { return hook_.IsValid(); }

private:
    static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam)
    {
        const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && sent->hwnd == watched_ && sent->message == WM_WINDOWPOSCHANGING) {
            const auto* place = reinterpret_cast<const WINDOWPOS*>(sent->lParam);
            if (!(place->flags & SWP_NOZORDER) && place->hwndInsertAfter == HWND_TOPMOST) ++count_;
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static inline HWND watched_ = nullptr;
    static inline int count_ = 0;
    kv::WindowsHook hook_;
};

// A timer's tick while a menu is open: the window is asked to go to the
// front, then the menu is closed.
struct CallInMenu {
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        GUITHREADINFO thread{};
        thread.cbSize = sizeof(thread);
        menuModeSeen = ::GetGUIThreadInfo(::GetCurrentThreadId(), &thread) &&
                       (thread.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE));
        if (progress) progress->BringAboveOwner();
        progress = nullptr;
        ::EndMenu();
    }
    static inline kv::TProgressForm* progress = nullptr;
    static inline bool menuModeSeen = false;
};

// While Clean Now works and its owner is in front, the window goes to the
// front through the topmost band (under Wine only that restacks a screen
// whose order differs from the program's) and comes back out of it, still
// owned; never while a menu is open, as on the screen it would stand over
// the menu, nor with another window in front.
TEST_F(ProgressFormTest, GoesToTheFrontOverItsOwnerButNeverOverAnOpenMenu)
{
    FormStyle style;
    style.className = L"TMainFormStandIn";
    Form owner(style);
    owner.Show();
    progress = std::make_unique<kv::TProgressForm>(owner.Handle());
    progress->SetWorking(true);
    progress->Show();
    kvtest::Pump();
    kvtest::ActivateWindow(owner.Handle());
    kvtest::Pump();
    ASSERT_EQ(::GetForegroundWindow(), owner.Handle());
    const TopmostPasses passes(progress->Handle());
    ASSERT_TRUE(passes.Hooked());

    progress->BringAboveOwner();
    EXPECT_EQ(passes.Count(), 1) << "the owner in front";
    EXPECT_FALSE(::GetWindowLongW(progress->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) << "and back out of the band";
    EXPECT_EQ(::GetWindow(progress->Handle(), GW_OWNER), owner.Handle()) << "still owned by it";
    EXPECT_EQ(::GetWindow(progress->Handle(), GW_HWNDNEXT), owner.Handle()) << "right above it";

    // Called from within the menu's own loop, as a count arriving then is.
    CallInMenu::progress = progress.get();
    CallInMenu::menuModeSeen = false;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, CallInMenu::Tick);
    const HMENU menu = ::CreatePopupMenu();
    ::AppendMenuW(menu, MF_STRING, 1, L"Item");
    ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 10, 10, 0, owner.Handle(), nullptr);
    ::KillTimer(nullptr, timer);
    ::DestroyMenu(menu);
    ASSERT_TRUE(CallInMenu::menuModeSeen) << "the call came while the menu was open";
    EXPECT_EQ(passes.Count(), 1) << "no pass through the band with the menu open";

    // Another window in front: nothing is put over it either.
    Form other(FormStyle{});
    other.Show();
    kvtest::ActivateWindow(other.Handle());
    kvtest::Pump();
    const int before = passes.Count();
    progress->BringAboveOwner();
    EXPECT_EQ(passes.Count(), before) << "another window in front";
    progress->SetWorking(false);
}

// The keyboard closes the window once the work is done: Tab reaches its
// Close, which shows the focus and is pressed by Enter or Space; Enter and
// Escape close it from anywhere in it. While the work runs neither key takes
// it away.
struct CloseKeyCase {
    const char* name;
    WPARAM key;
    bool tabToCloseFirst;
};

void PrintTo(const CloseKeyCase& keys, std::ostream* out) { *out << keys.name; }

class ProgressCloseKeys : public ProgressFormTest, public ::testing::WithParamInterface<CloseKeyCase> {};

INSTANTIATE_TEST_SUITE_P(Keys, ProgressCloseKeys,
                         ::testing::Values(CloseKeyCase{"Enter", VK_RETURN, false},
                                           CloseKeyCase{"Escape", VK_ESCAPE, false},
                                           CloseKeyCase{"TabThenEnter", VK_RETURN, true},
                                           CloseKeyCase{"TabThenSpace", VK_SPACE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ProgressCloseKeys, CloseTheWindowOnlyOnceTheWorkIsDone)
{
    const CloseKeyCase& keys = GetParam();
    const auto showAndFocus = [&] {
        progress->Show();
        kvtest::ActivateWindow(progress->Handle());
        kvtest::Pump();
        if (keys.tabToCloseFirst) kvtest::PressKeyAtFocus(VK_TAB);
    };
    const auto focusedName = [] {
        kv::forms::WinControl* focused = kvtest::FocusedControl();
        return focused ? focused->Name() : std::wstring(L"(none)");
    };

    progress->SetWorking(true);
    showAndFocus();
    if (keys.key != VK_SPACE) {
        kvtest::PressKeyAtFocus(keys.key);
        EXPECT_TRUE(kvtest::IsFormVisible(L"TProgressForm")) << "the work runs: the key does not close it";
    }

    progress->SetWorking(false);
    progress->FinishLog();
    showAndFocus();
    ASSERT_TRUE(kvtest::IsFormVisible(L"TProgressForm"));
    if (keys.tabToCloseFirst) {
        EXPECT_EQ(focusedName(), L"HideProgressPanelButton") << "Tab reaches Close";
        EXPECT_FALSE(::SendMessageW(::GetFocus(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)
            << "the keyboard in use: the focus shows";
    }
    kvtest::PressKeyAtFocus(keys.key);
    EXPECT_FALSE(kvtest::IsFormVisible(L"TProgressForm"));
    EXPECT_TRUE(::IsWindow(progress->Handle())) << "hidden, not destroyed";
}

// The step in hand: the bar moves on within the step, its count follows the
// step's text, and a count that outgrows the label widens the window.
TEST_F(ProgressFormTest, TheStepInHandShowsHowFarItGot)
{
    progress->Show();
    progress->ClearLog();
    progress->AddProgressLine(1, 4, L"Recycle Bin : <OK>");
    progress->ShowProgressText(L"Cleaning junk files ...");
    progress->ShowStepProgress(2, 4, 0, 1000);
    EXPECT_EQ(progress->ProgressBar->Width(), 353 / 4);
    progress->ShowStepProgress(2, 4, 500, 1000);
    EXPECT_EQ(progress->ProgressBar->Width(), 353 / 4 + 353 / 8);
    EXPECT_EQ(kvtest::TextOf(*progress->ProgressLabel), L"Cleaning junk files ...   " + kv::FormatThousands(500) +
                                                             L" / " + kv::FormatThousands(1000));
    // A folder's step does not know its total: the count alone, the bar where the step began.
    progress->ShowProgressText(L"Cleaning Temp Folder ...");
    progress->ShowStepProgress(3, 4, 12345, 0);
    EXPECT_EQ(progress->ProgressBar->Width(), 2 * 353 / 4);
    EXPECT_EQ(kvtest::TextOf(*progress->ProgressLabel), L"Cleaning Temp Folder ...   " + kv::FormatThousands(12345));
    // A count past its total (entries that came meanwhile) never overfills the step.
    progress->ShowStepProgress(4, 4, 20, 10);
    EXPECT_EQ(progress->ProgressBar->Width(), 353);
    // The window may be wider than designed already (its title's width): a
    // step text that nearly fills the label makes sure the count outgrows it.
    progress->ShowProgressText(L"Sending files to the User Defined Backup Folder, one by one ...");
    const int width = progress->Width();
    progress->ShowStepProgress(4, 4, 987654321, 987654321);
    const std::wstring shown = kvtest::TextOf(*progress->ProgressLabel);
    EXPECT_LE(progress->ProgressLabel->MeasureText(shown).cx, progress->ProgressLabel->Width());
    EXPECT_GT(progress->Width(), width) << "the window widens for the count";
    // Its track widens with it, and the full bar fills the track.
    RECT client{};
    ::GetClientRect(progress->Handle(), &client);
    EXPECT_EQ(progress->ProgressBar->Width(), kv::TProgressForm::kBarWidth + client.right - 400);
}

// A new run starts empty: no step text (the last run's end), no bar, no log,
// and the last run's lines are no longer paged through.
TEST_F(ProgressFormTest, ClearingForANewRunEmptiesTheStepTheBarTheLogAndThePages)
{
    LogSteps(13);
    progress->ShowProgressText(kv::UiText(109));
    progress->ClearLog();
    EXPECT_EQ(kvtest::TextOf(*progress->ProgressLabel), L"");
    EXPECT_EQ(Shown(), L"");
    EXPECT_EQ(progress->ProgressBar->Width(), 0);
    progress->StatusLabelMouseDown(MouseButton::Left);
    EXPECT_EQ(Shown(), L"") << "paging showed the last run's lines";
}

} // namespace
