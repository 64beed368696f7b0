// The picture button's four-picture state machine, driven with the mouse.
#include <gtest/gtest.h>

#include <cstdint>

#include "cleaner/windows/BmpButtons.h"
#include "common/FormDriver.h"
#include "common/TestSupport.h"

using namespace kv::forms;

namespace {

// Tests a picture button that shows one of four pictures (normal, mouse over, pressed, disabled)
// by driving it with real mouse moves, presses and enable changes. The fixture builds a form
// holding one button, counts its clicks and shows it; Run feeds each Step's action through Do and
// then compares Current with the expected picture, printing the step's reason on a mismatch.
// Current tells the pictures apart only by comparing pixels, so anything not equal to the over,
// pressed or disabled picture reads as normal. Other tests check painting, cutting a strip into
// frames, loading a strip file, the cursor, enter and exit events, and the help button's glyph.
enum { idButton = 1 };
enum class Shown { Leave, Enter, Down, Disabled };
enum class Act { None, MoveOver, MoveAway, PressLeft, ReleaseLeft, PressRight, ReleaseRight, Disable, Enable, PressElsewhere };

struct Step {
    Act act;
    Shown expected;
    const char* why;
};

class BmpButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvtest::StartApplication();
        form = std::make_unique<Form>(kvtest::HostStyle(L"TBmpButtonHost", 240, 120, 60, 60));
        form->Build({{Make<kv::TBmpButton>, L"StartButton", idButton, 0, 50, 40, 96, 32, nullptr, L"BUTTONSTART"}});
        button = &kvtest::ControlOf<kv::TBmpButton>(form->Handle(), idButton);
        // Each click adds one, so tests can check whether a press and release became a click.
        button->OnClick = [this] { ++clicks; };
        form->Show();
        // Handles pending window messages so the button is shown before the first step runs.
        kvtest::Pump();
    }

    Shown Current() const
    {
        const Bitmap& shown = button->Picture();
        // The order of the checks matters only if two pictures had equal pixels; the first match
        // wins.
        if (shown.SamePixels(button->EnterImage())) return Shown::Enter;
        if (shown.SamePixels(button->DownImage())) return Shown::Down;
        if (shown.SamePixels(button->DisabledImage())) return Shown::Disabled;
        return Shown::Leave;
    }

    void Do(Act act)
    {
        switch (act) {
        case Act::None: break;
        case Act::MoveOver: kvtest::MoveMouseTo(*button); break;
        case Act::MoveAway: kvtest::MoveMouseAway(*button); break;
        case Act::PressLeft: kvtest::Press(*button, MouseButton::Left); break;
        case Act::ReleaseLeft: kvtest::Release(*button, MouseButton::Left); break;
        case Act::PressRight: kvtest::Press(*button, MouseButton::Right); break;
        case Act::ReleaseRight: kvtest::Release(*button, MouseButton::Right); break;
        case Act::Disable: button->SetEnabled(false); break;
        case Act::Enable: button->SetEnabled(true); break;
        // A left press on the form itself rather than on the button, so the press does not start
        // over the button.
        case Act::PressElsewhere: kvtest::Press(*form, MouseButton::Left, POINT{5, 5}); break;
        }
    }

    void Run(std::initializer_list<Step> steps)
    {
        for (const Step& step : steps) {
            Do(step.act);
            // EXPECT rather than ASSERT lets the later steps still run, and each failure names its
            // step through why.
            EXPECT_EQ(Current(), step.expected) << step.why;
        }
    }

    std::unique_ptr<Form> form;
    kv::TBmpButton* button = nullptr;
    int clicks = 0;
};

TEST_F(BmpButtonTest, ShowsThePictureOfEachState)
{
    Run({
        {Act::None, Shown::Leave, "a new button shows its normal picture"},
        {Act::MoveOver, Shown::Enter, "mouse over"},
        {Act::PressLeft, Shown::Down, "pressed"},
        {Act::ReleaseLeft, Shown::Enter, "released over the button"},
        {Act::MoveAway, Shown::Leave, "mouse away"},
        {Act::Disable, Shown::Disabled, "disabled"},
        {Act::MoveOver, Shown::Disabled, "a disabled button does not light up"},
        {Act::Enable, Shown::Leave, "enabled again: the normal picture, even under the mouse"},
        // A disabled window gets no mouse input: the button hears of the
        // mouse again when it next moves.
        {Act::MoveOver, Shown::Enter, "the mouse moves over it, enabled"},
    });
    // Only the one left press and release over the button counts as a click; moving and enabling
    // add none.
    EXPECT_EQ(clicks, 1);
    // The last move left the mouse over the enabled button, so it reports the mouse inside.
    EXPECT_TRUE(button->EnterNow());
}

TEST_F(BmpButtonTest, DisablingWhileHoveredShowsTheDisabledPictureAtOnce)
{
    Run({
        {Act::MoveOver, Shown::Enter, "mouse over"},
        {Act::Disable, Shown::Disabled, "disabled under the mouse"},
        {Act::MoveAway, Shown::Disabled, "leaving a disabled button keeps the disabled picture"},
        {Act::Enable, Shown::Leave, "enabled"},
    });
}

TEST_F(BmpButtonTest, ARightPressDoesNotShowThePressedPicture)
{
    Run({
        {Act::MoveOver, Shown::Enter, "mouse over"},
        {Act::PressRight, Shown::Enter, "right press"},
        {Act::ReleaseRight, Shown::Enter, "right release"},
    });
    // A right press and release never clicks.
    EXPECT_EQ(clicks, 0);
}

TEST_F(BmpButtonTest, AReleaseOverTheButtonAfterAPressElsewhereDoesNotLightItUp)
{
    Run({
        {Act::MoveAway, Shown::Leave, "the mouse is away from the window"},
        {Act::PressElsewhere, Shown::Leave, "press on the window, away from the button"},
        {Act::ReleaseLeft, Shown::Leave, "released over the button without entering it"},
    });
    EXPECT_EQ(clicks, 0);
    // The release came with no enter, so the button never took the mouse as inside.
    EXPECT_FALSE(button->EnterNow());
}

TEST_F(BmpButtonTest, TheWindowPaintsThePictureShown)
{
    const POINT centre{48, 16};
    kvtest::MoveMouseTo(*button);
    // The picture's pixel is ARGB, so red is bits 16 to 23 and green bits 8 to 15, while the
    // painted colour is a COLORREF read through its own macros.
    const std::uint32_t enter = button->EnterImage().Pixel(centre.x, 28);
    const COLORREF shown = kvtest::ShownPixel(*button, POINT{centre.x, 28});
    EXPECT_EQ(GetRValue(shown), (enter >> 16) & 0xFF);
    EXPECT_EQ(GetGValue(shown), (enter >> 8) & 0xFF);
    // The normal and over pictures differ at this point, so the test would fail if the normal
    // picture were painted.
    EXPECT_NE(button->EnterImage().Pixel(centre.x, 28), button->LeaveImage().Pixel(centre.x, 28));
}

TEST_F(BmpButtonTest, AStripIsCutIntoFourFrames)
{
    const Bitmap strip = Bitmap::FromPngResource(L"BUTTONSTOP");
    button->LoadStrip(strip);
    // The strip holds four frames side by side, left to right: normal, over, pressed, disabled; a
    // 384 pixel strip gives 96 pixel frames.
    const int frame = strip.Width() / 4;
    EXPECT_EQ(button->LeaveImage().Width(), frame);
    EXPECT_TRUE(button->EnterImage().SamePixels(strip.Crop(frame, 0, frame, strip.Height())));
    EXPECT_TRUE(button->DisabledImage().SamePixels(strip.Crop(3 * frame, 0, frame, strip.Height())));
    // Loading a strip leaves the button showing its normal frame.
    EXPECT_TRUE(button->Picture().SamePixels(button->LeaveImage()));
    // Setting a picture from itself keeps it.
    button->SetDownImage(button->DownImage());
    EXPECT_TRUE(button->DownImage().SamePixels(strip.Crop(2 * frame, 0, frame, strip.Height())));
}

TEST_F(BmpButtonTest, AStripFileIsLoadedOnlyWhenItExists)
{
    const std::wstring folder = kvtest::ScratchFolder(L"bmpbutton");
    button->SetBitmapFileName(folder + L"missing.png");
    // A missing file is not taken, and the name reads back empty.
    EXPECT_EQ(button->BitmapFileName(), L"");

    // Writes the embedded resource's bytes to a file, so a real strip file exists on disk.
    HRSRC found = ::FindResourceW(nullptr, L"BUTTONCLEAN", RT_RCDATA);
    ASSERT_NE(found, nullptr);
    const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(nullptr, found)));
    kvtest::WriteBytes(folder + L"clean.png", std::string_view(bytes, ::SizeofResource(nullptr, found)));
    button->SetBitmapFileName(folder + L"clean.png");
    EXPECT_EQ(button->BitmapFileName(), folder + L"clean.png");
    const Bitmap strip = Bitmap::FromPngResource(L"BUTTONCLEAN");
    // The file's first frame became the normal picture, the same as cutting the resource itself.
    EXPECT_TRUE(button->LeaveImage().SamePixels(strip.Crop(0, 0, strip.Width() / 4, strip.Height())));
}

TEST_F(BmpButtonTest, ShowsTheHandCursorAndReportsEnterAndExit)
{
    EXPECT_EQ(button->Cursor(), ::LoadCursorW(nullptr, IDC_HAND));
    std::vector<std::string> events;
    button->OnMouseEnter = [&] { events.push_back("enter"); };
    button->OnMouseExit = [&] { events.push_back("exit"); };
    kvtest::MoveMouseTo(*button);
    kvtest::MoveMouseAway(*button);
    // Entering and leaving give exactly one event each, in that order.
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "exit"}));
}

// The "?" button (the window's help) as it shows in each state: its glyph
// drawn on its gradient as the other picture buttons' are, with no square of
// another colour behind the glyph. Each row of a button's body is one colour
// where the glyph is not, and the glyph only lightens it.
int Lightness(std::uint32_t argb) { return ((argb >> 16) & 0xFF) + ((argb >> 8) & 0xFF) + (argb & 0xFF); }

// Builds its own form with one help button and checks the painted button in each of its four
// states.
TEST(HelpPictureButton, ShowsNothingDarkerThanItsGradientBehindItsGlyph)
{
    kvtest::StartApplication();
    Form form(kvtest::HostStyle(L"THelpButtonHost", 120, 80, 60, 60));
    form.Build({{Make<kv::TBmpButton>, L"HelpButton", idButton, 0, 40, 20, 24, 24, nullptr, L"BUTTONHELP"}});
    auto& button = kvtest::ControlOf<kv::TBmpButton>(form.Handle(), idButton);
    form.Show();
    kvtest::Pump();
    // For each row inside the frame, the pixel at x = 3 is taken as that row's background, and a
    // pixel counts when its lightness is more than 6 below it; with a background of 300, 293
    // counts and 294 does not.
    const auto darkerPixels = [&] {
        const Bitmap shown = kvtest::ShownClient(button);
        int darker = 0;
        // Inside the frame and its rounded corners.
        for (int y = 3; y < shown.Height() - 3; ++y) {
            // Lightness adds the red, green and blue channels, from 0 to 765, and leaves alpha
            // out.
            const int background = Lightness(shown.Pixel(3, y));
            for (int x = 3; x < shown.Width() - 3; ++x)
                if (Lightness(shown.Pixel(x, y)) < background - 6) ++darker;
        }
        return darker;
    };
    EXPECT_EQ(darkerPixels(), 0) << "normal";
    kvtest::MoveMouseTo(button);
    EXPECT_EQ(darkerPixels(), 0) << "mouse over";
    kvtest::Press(button, MouseButton::Left);
    EXPECT_EQ(darkerPixels(), 0) << "pressed";
    kvtest::Release(button, MouseButton::Left);
    // Releasing and moving away first means the disabled picture is checked with the mouse off the
    // button.
    kvtest::MoveMouseAway(button);
    button.SetEnabled(false);
    EXPECT_EQ(darkerPixels(), 0) << "disabled";
}

} // namespace
