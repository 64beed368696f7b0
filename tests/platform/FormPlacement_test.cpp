// Where a window opens: inside the work area of its monitor, whatever size
// it asks for, and with its caption and close box in reach when even its
// smallest size is larger than the screen.
#include <gtest/gtest.h>

#include <ostream>

#include "common/FormDriver.h"
#include "platform/forms/Form.h"
#include "platform/forms/FormPlacement.h"

using namespace kv::forms;

namespace {

// One row of the placement table: the request handed to FitIntoWorkArea, the work area it must
// fit, and the rectangle expected back. Every RECT here is left, top, right and bottom, so a width
// is right minus left.
struct PlacementCase {
    const char* name;
    PlacementRequest request;
    RECT workArea;
    RECT expected;
};

// Lets gtest print a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

constexpr RECT kScreen640{0, 0, 640, 480};
// A work area, not a whole screen: 768 pixels high less the 30 of the task bar gives the bottom of
// 738.
constexpr RECT kScreen1024{0, 0, 1024, 738};       // a task bar of 30 pixels below
// Its left edge is 1024, not 0, and its top is 30, so a rule that clamps to 0 instead of to the
// area's own edges fails the two cases that use it.
constexpr RECT kRightMonitor{1024, 30, 2304, 1024}; // a second monitor, its task bar on top
// Smallest size of the resizable main window; a window may shrink down to it but never below it.
constexpr SIZE kMainMinimum{640, 480};

// Traced: a fixed 200 x 100 at (600, 450) on 640 x 480 slides back until right is 640 and bottom
// 480, so (440, 380). A fixed 700 x 560 keeps its size, its top goes to 0 and its right edge to
// 640, so left is -60 and the caption and close box stay on screen. An 800 x 600 resizable with a
// 640 x 480 minimum on a 600 x 400 area shrinks only to 640 x 480, then is placed the same way:
// (-40, 0, 600, 480).
const PlacementCase kPlacementCases[] = {
    {"WindowThatFitsStaysWhereItAsked", {{100, 80, 500, 380}, {}, false}, kScreen1024, {100, 80, 500, 380}},
    // What the main window met on a 640 x 480 screen: centred, it opened at (-73, -33).
    {"MainWindowLargerThanTheScreenShrinksToIt", {{-73, -33, 713, 513}, kMainMinimum, true}, kScreen640, {0, 0, 640, 480}},
    {"ResizableWiderOnlyKeepsItsHeight", {{-50, 100, 690, 300}, {}, true}, kScreen640, {0, 100, 640, 300}},
    {"OffTheLeftAndTopMovesIn", {{-30, -20, 170, 80}, {}, false}, kScreen640, {0, 0, 200, 100}},
    {"OffTheRightAndBottomMovesIn", {{600, 450, 800, 550}, {}, false}, kScreen640, {440, 380, 640, 480}},
    {"FixedSizeLargerThanTheScreenKeepsCaptionAndCloseBoxInside", {{-30, -40, 670, 520}, {}, false}, kScreen640,
     {-60, 0, 640, 560}},
    {"MinimumLargerThanTheScreenKeepsCaptionAndCloseBoxInside", {{-100, -100, 700, 500}, kMainMinimum, true},
     RECT{0, 0, 600, 400}, {-40, 0, 600, 480}},
    {"ShrinksToTheWorkAreaNotTheWholeScreen", {{0, 0, 1100, 800}, kMainMinimum, true}, kScreen1024, {0, 0, 1024, 738}},
    {"SecondMonitorWithItsTaskBarOnTop", {{1500, 0, 1900, 300}, {}, false}, kRightMonitor, {1500, 30, 1900, 330}},
    {"SecondMonitorLeftEdgeIsItsOwn", {{1000, 200, 1300, 400}, {}, true}, kRightMonitor, {1024, 200, 1324, 400}},
};

class FormPlacementTable : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(FormPlacementTable, OpensInsideTheWorkArea)
{
    const PlacementCase& c = GetParam();
    // A pure computation: no window is created, so these cases need no application or display.
    const RECT placed = FitIntoWorkArea(c.request, c.workArea);
    EXPECT_EQ(placed.left, c.expected.left);
    EXPECT_EQ(placed.top, c.expected.top);
    EXPECT_EQ(placed.right, c.expected.right);
    EXPECT_EQ(placed.bottom, c.expected.bottom);
}

// The suffix of each test name is the case's name, so names must stay unique and valid as
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, FormPlacementTable, ::testing::ValuesIn(kPlacementCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The forms themselves open so

RECT PrimaryWorkArea()
{
    RECT area{};
    // SPI_GETWORKAREA gives the primary monitor's area minus its task bars, the area the forms are
    // expected to open in.
    EXPECT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    return area;
}

void ExpectInside(HWND window, const RECT& area)
{
    // The window rect is the outer frame, borders and caption included, so the whole window is
    // checked, not only its client.
    RECT frame{};
    ::GetWindowRect(window, &frame);
    EXPECT_GE(frame.left, area.left);
    EXPECT_GE(frame.top, area.top);
    EXPECT_LE(frame.right, area.right);
    EXPECT_LE(frame.bottom, area.bottom);
}

class FormPlacementTest : public ::testing::Test {
protected:
    // The application must exist before any Form is constructed.
    void SetUp() override { kvtest::StartApplication(); }
};

TEST_F(FormPlacementTest, ACentredResizableFormLargerThanTheScreenOpensShrunkInsideIt)
{
    const RECT area = PrimaryWorkArea();
    FormStyle style;
    style.className = L"TPlacementLarge";
    // The client alone is 300 pixels wider and 200 higher than the work area, so the frame around
    // it is larger still.
    style.clientWidth = area.right - area.left + 300;
    style.clientHeight = area.bottom - area.top + 200;
    // A minimum well below the work area's size leaves room to shrink the form to exactly the
    // area.
    style.minimumSize = SIZE{200, 150};
    Form form(style);
    ExpectInside(form.Handle(), area);
    RECT frame{};
    ::GetWindowRect(form.Handle(), &frame);
    // Equal widths show the form was shrunk to the area, not merely moved inside a larger frame
    // that would then overhang.
    EXPECT_EQ(frame.right - frame.left, area.right - area.left) << "as wide as the work area";
    EXPECT_EQ(frame.bottom - frame.top, area.bottom - area.top) << "as high as the work area";
}

TEST_F(FormPlacementTest, AFormDesignedOffTheScreenOpensOnIt)
{
    const RECT area = PrimaryWorkArea();
    // Designed 500 pixels left of the area and 100 below its bottom, entirely off the screen.
    FormStyle style = kvtest::HostStyle(L"TPlacementOff", 200, 100, area.left - 500, area.bottom + 100);
    // A dialog border is a fixed size, so this form is moved back into the area rather than
    // resized.
    style.border = BorderStyle::Dialog;
    Form form(style);
    ExpectInside(form.Handle(), area);
}

} // namespace
