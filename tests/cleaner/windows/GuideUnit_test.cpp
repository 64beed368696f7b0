// The balloon tip: when and where it appears, its texts and its check box.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cleaner/engine/SharedState.h"
#include "cleaner/windows/GuideUnit.h"
#include "cleaner/windows/LangDataUnit.h"
#include "cleaner/windows/UiText.h"
#include "common/FormDriver.h"
#include "common/LongerLanguage.h"
#include "MainWindowTestSupport.h"

using namespace kv::forms;

namespace {

class GuideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvtest::StartApplication();
        savedPage = kv::CurrentPage;
        savedTips = kv::ShowBalloonTips;
        savedHidden = kv::RunHiddenly;
        kv::ShowBalloonTips = true;
        kv::RunHiddenly = false;
        guide = std::make_unique<kv::TfrmGuide>();
        guide->AnchorSource = [] {
            kv::GuideAnchor anchor;
            anchor.mainWindow = RECT{100, 50, 900, 650};
            anchor.mainPanelLeft = 150;
            anchor.mainPanelWidth = 600;
            return anchor;
        };
    }
    void TearDown() override
    {
        guide.reset();
        // A test may have shown the balloon in another language.
        kv::SetUiTextSource(nullptr);
        kv::LoadDefaultLanguage();
        kv::CurrentPage = savedPage;
        kv::ShowBalloonTips = savedTips;
        kv::RunHiddenly = savedHidden;
    }

    bool Appears() { return kvtest::PumpUntil([] { return kvtest::IsFormVisible(L"TfrmGuide"); }, 1000); }

    std::unique_ptr<kv::TfrmGuide> guide;
    int savedPage = 0;
    bool savedTips = true, savedHidden = false;
};

TEST_F(GuideTest, OnTheCleanPageItPointsAtCleanNow)
{
    kv::CurrentPage = kv::pgClean;
    guide->StartIfWanted();
    ASSERT_TRUE(Appears());
    RECT frame;
    ::GetWindowRect(guide->Handle(), &frame);
    EXPECT_EQ(frame.left, 100 + 150 + 600 - 340);
    EXPECT_EQ(frame.top, 50 + 180);
    EXPECT_EQ(frame.right - frame.left, 299); // the window fits its balloon picture
    EXPECT_EQ(kvtest::TextOf(*guide->labInfo), L"Click here to start cleaning junk files!");
    EXPECT_EQ(kvtest::TextOf(*guide->labShowNextTime), L"Always show balloon tips");
    EXPECT_TRUE(guide->cbShowNextTime->Checked());
    EXPECT_FALSE(guide->timUpdateInfo.Enabled()); // it fires once
    EXPECT_TRUE(::GetWindowLongW(guide->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
}

TEST_F(GuideTest, OnTheScanPageItPointsAtScanNow)
{
    kv::CurrentPage = kv::pgScan;
    guide->StartIfWanted();
    ASSERT_TRUE(Appears());
    RECT frame;
    ::GetWindowRect(guide->Handle(), &frame);
    EXPECT_EQ(frame.left, 510);
    EXPECT_EQ(frame.top, 50 + 120);
    EXPECT_EQ(kvtest::TextOf(*guide->labInfo), L"Click here to start scanning junk files!");
}

TEST_F(GuideTest, NeverAppearsWhenHiddenOrSwitchedOff)
{
    kv::CurrentPage = kv::pgClean;
    kv::RunHiddenly = true;
    guide->StartIfWanted();
    EXPECT_FALSE(guide->timUpdateInfo.Enabled());
    kv::RunHiddenly = false;
    kv::ShowBalloonTips = false;
    guide->StartIfWanted();
    EXPECT_FALSE(guide->timUpdateInfo.Enabled());
    kvtest::Pump(60);
    EXPECT_FALSE(kvtest::IsFormVisible(L"TfrmGuide"));
}

TEST_F(GuideTest, ItsLabelAndCheckBoxSwitchTheTipsOffAndOn)
{
    kv::CurrentPage = kv::pgClean;
    guide->StartIfWanted();
    ASSERT_TRUE(Appears());
    kvtest::Click(*guide->labShowNextTime);
    EXPECT_FALSE(guide->cbShowNextTime->Checked());
    EXPECT_FALSE(kv::ShowBalloonTips);
    kvtest::Click(*guide->cbShowNextTime);
    EXPECT_TRUE(guide->cbShowNextTime->Checked());
    EXPECT_TRUE(kv::ShowBalloonTips);
    // Switched off in the balloon, the next page entry shows nothing.
    kvtest::Click(*guide->labShowNextTime);
    guide->Hide();
    guide->StartIfWanted();
    kvtest::Pump(60);
    EXPECT_FALSE(kvtest::IsFormVisible(L"TfrmGuide"));
}

TEST_F(GuideTest, HidesWhenClickedOrWhenItLosesTheFocus)
{
    FormStyle style;
    style.className = L"TMainFormStandIn";
    Form main(style);
    main.Show();
    kv::CurrentPage = kv::pgScan;
    guide->StartIfWanted();
    ASSERT_TRUE(Appears());
    kvtest::Click(*guide->imgInfoBack, POINT{150, 110});
    EXPECT_FALSE(kvtest::IsFormVisible(L"TfrmGuide"));

    guide->StartIfWanted();
    ASSERT_TRUE(Appears());
    kvtest::ActivateWindow(main.Handle());
    EXPECT_FALSE(kvtest::IsFormVisible(L"TfrmGuide"));
}

// ---- The balloon's texts in a language longer than English

struct BalloonLanguageCase {
    const char* name;
    std::function<std::wstring(std::wstring_view english)> translate;
    bool outgrowsTheDesign; // the tip and the check-box line need more room than designed
    friend void PrintTo(const BalloonLanguageCase& c, std::ostream* out) { *out << c.name; }
};

// The balloon's tip and check-box texts, as the language table holds them.
constexpr int kBalloonTexts[] = {232, 233, 234};

// The English text made 40 % longer, `times` over: some five times as long
// for five, far longer than a translation is likely to be.
std::wstring Lengthened(std::wstring_view english, int times)
{
    std::wstring text(english);
    for (int i = 0; i < times; ++i) text = kvtest::LongerText(text);
    return text;
}

class GuideLanguageTest : public GuideTest, public ::testing::WithParamInterface<BalloonLanguageCase> {
protected:
    void SetUp() override
    {
        GuideTest::SetUp();
        kv::LoadDefaultLanguage();
        for (int index : kBalloonTexts)
            kv::LanguageStrings[static_cast<std::size_t>(index)] = GetParam().translate(kv::DefaultLanguageText(index));
        kv::SetUiTextSource([](int index) { return kv::LanguageText(index); });
    }

    // What the balloon on show cuts or covers, as "where: what": a text not
    // shown whole, a text over another or past the balloon's rounded body,
    // and a check-box line that leaves no bare balloon below it.
    std::vector<std::wstring> Faults()
    {
        std::vector<std::wstring> faults;
        for (Label* label : {guide->labInfo, guide->labShowNextTime})
            if (!kvtest::TextFits(*label)) faults.push_back(label->Name() + L" cut: " + label->Text());
        RECT overlap{};
        for (Control* check : std::initializer_list<Control*>{guide->cbShowNextTime, guide->labShowNextTime})
            if (::IntersectRect(&overlap, &guide->labInfo->Bounds(), &check->Bounds()))
                faults.push_back(L"labInfo over " + check->Name());
        // The picture's body ends 22 pixels before its right edge (the tail
        // lies there) and is rounded: texts keep clear of its border.
        const int bodyRight = guide->imgInfoBack->Width() - 22 - 6;
        for (Label* label : {guide->labInfo, guide->labShowNextTime})
            if (label->Left() + label->Width() > bodyRight) faults.push_back(label->Name() + L" past the balloon");
        const int checkLineBottom = guide->labShowNextTime->Top() + guide->labShowNextTime->Height();
        if (guide->imgInfoBack->Height() - checkLineBottom < 10) faults.push_back(L"no bare balloon below the check box");
        return faults;
    }
};

TEST_P(GuideLanguageTest, ShowsItsTextsWholeAndKeepsItsWidthAndItsBareStrip)
{
    for (const int page : {kv::pgClean, kv::pgScan}) {
        kv::CurrentPage = page;
        guide->Hide();
        guide->StartIfWanted();
        ASSERT_TRUE(Appears()) << "page " << page;
        EXPECT_EQ(kvtest::TextOf(*guide->labShowNextTime), kv::LanguageText(232));
        EXPECT_EQ(Faults(), std::vector<std::wstring>{}) << "page " << page;
        // The window is the balloon: its width, its place, and as tall as the picture.
        RECT frame{}, client{};
        ::GetWindowRect(guide->Handle(), &frame);
        ::GetClientRect(guide->Handle(), &client);
        EXPECT_EQ(frame.right - frame.left, 299);
        EXPECT_EQ(frame.left, 510);
        EXPECT_EQ(frame.top, 50 + (page == kv::pgClean ? 180 : 120));
        EXPECT_EQ(client.bottom, guide->imgInfoBack->Height());
        EXPECT_GE(guide->imgInfoBack->Height(), 118);
        if (GetParam().outgrowsTheDesign) {
            EXPECT_GT(guide->labInfo->Height(), 62);
            EXPECT_GT(guide->labShowNextTime->Height(), kvtest::LineHeight(*guide->labShowNextTime));
            EXPECT_GT(guide->imgInfoBack->Height(), 118);
        }
    }
    // A click on the bare balloon below the check-box line hides it and leaves the tips on.
    const int checkLineBottom = guide->labShowNextTime->Top() + guide->labShowNextTime->Height();
    kvtest::Click(*guide->imgInfoBack, POINT{150, (checkLineBottom + guide->imgInfoBack->Height()) / 2});
    EXPECT_FALSE(kvtest::IsFormVisible(L"TfrmGuide"));
    EXPECT_TRUE(kv::ShowBalloonTips);
    EXPECT_TRUE(guide->cbShowNextTime->Checked());
}

INSTANTIATE_TEST_SUITE_P(
    EveryLength, GuideLanguageTest,
    ::testing::Values(
        BalloonLanguageCase{"English", [](std::wstring_view english) { return std::wstring(english); }, false},
        BalloonLanguageCase{"FortyPercentLonger", [](std::wstring_view english) { return Lengthened(english, 1); },
                            false},
        // Several lines for the check box and more than the designed room for the tip.
        BalloonLanguageCase{"FiveTimesAsLong", [](std::wstring_view english) { return Lengthened(english, 5); },
                            true}),
    [](const ::testing::TestParamInfo<BalloonLanguageCase>& info) { return std::string(info.param.name); });

TEST_F(GuideTest, EnglishBringsBackTheDesignedLayoutAfterALongerLanguage)
{
    kv::CurrentPage = kv::pgClean;
    kv::LoadDefaultLanguage();
    kv::LanguageStrings[232] = Lengthened(kv::DefaultLanguageText(232), 5);
    kv::SetUiTextSource([](int index) { return kv::LanguageText(index); });
    guide->StartIfWanted();
    ASSERT_TRUE(Appears());
    EXPECT_GT(guide->imgInfoBack->Height(), 118);
    guide->Hide();
    kv::SetUiTextSource(nullptr);
    kv::LoadDefaultLanguage();

    guide->StartIfWanted();
    ASSERT_TRUE(Appears());
    RECT client{};
    ::GetClientRect(guide->Handle(), &client);
    EXPECT_EQ(client.bottom, 118);
    EXPECT_EQ(guide->imgInfoBack->Height(), 118);
    EXPECT_EQ(guide->labInfo->Top(), 12);
    EXPECT_EQ(guide->labInfo->Height(), 62);
    EXPECT_EQ(guide->cbShowNextTime->Top(), 88);
    EXPECT_EQ(guide->labShowNextTime->Top(), 88);
    EXPECT_EQ(guide->labShowNextTime->Height(), 16);
}

// ---- The keyboard while the balloon is active, over the Scan page

// A key as the system gives it: to the window that has the focus when it is
// pressed (the program's own loop makes its character).
struct PostedKey {
    UINT message;
    WPARAM key;
    LPARAM data;
};

// Repeat count 1, the key's scan code, the Alt bit where Alt is held, and the
// previous-state and transition bits of a release.
constexpr LPARAM KeyData(unsigned scanCode, bool alt = false, bool up = false)
{
    return static_cast<LPARAM>(1u | (scanCode << 16) | (alt ? 1u << 29 : 0u) | (up ? 3u << 30 : 0u));
}
constexpr PostedKey Down(WPARAM key, unsigned scanCode) { return {WM_KEYDOWN, key, KeyData(scanCode)}; }
constexpr PostedKey Up(WPARAM key, unsigned scanCode) { return {WM_KEYUP, key, KeyData(scanCode, false, true)}; }
constexpr PostedKey AltDown(WPARAM key, unsigned scanCode) { return {WM_SYSKEYDOWN, key, KeyData(scanCode, true)}; }
constexpr PostedKey AltUp(WPARAM key, unsigned scanCode) { return {WM_SYSKEYUP, key, KeyData(scanCode, true, true)}; }

struct BalloonKeyCase {
    const char* name;
    std::vector<PostedKey> keys;
    bool balloonShown;   // still on show afterwards
    bool tipsOn;         // the balloon's check box, and the setting it stands for
    int scanStarts;      // Scan Now pressed this often (its Alt+N)
    friend void PrintTo(const BalloonKeyCase& c, std::ostream* out) { *out << c.name; }
};

const BalloonKeyCase kBalloonKeyCases[] = {
    {"SpaceTogglesItsCheckBoxAndKeepsItShown", {Down(VK_SPACE, 0x39), Up(VK_SPACE, 0x39)}, true, false, 0},
    {"SpaceTwiceTogglesItBack",
     {Down(VK_SPACE, 0x39), Up(VK_SPACE, 0x39), Down(VK_SPACE, 0x39), Up(VK_SPACE, 0x39)}, true, true, 0},
    {"EnterOnlyHidesIt", {Down(VK_RETURN, 0x1C), Up(VK_RETURN, 0x1C)}, false, true, 0},
    // "b" is the first letter of the other row: the list would move its focus there.
    {"LetterOnlyHidesIt", {Down('B', 0x30), Up('B', 0x30)}, false, true, 0},
    {"ArrowOnlyHidesIt", {Down(VK_DOWN, 0x50), Up(VK_DOWN, 0x50)}, false, true, 0},
    {"TabOnlyHidesIt", {Down(VK_TAB, 0x0F), Up(VK_TAB, 0x0F)}, false, true, 0},
    {"EscapeOnlyHidesIt", {Down(VK_ESCAPE, 0x01), Up(VK_ESCAPE, 0x01)}, false, true, 0},
    // Alt alone goes on too; its release alone would open the window's menu.
    {"AltAloneGoesOnToThePage", {AltDown(VK_MENU, 0x38)}, false, true, 0},
    {"AltNAsKeyStrokesPressesScanNow",
     {AltDown(VK_MENU, 0x38), AltDown('N', 0x31), AltUp('N', 0x31), Up(VK_MENU, 0x38)}, false, true, 1},
    {"AltNAsASystemCharacterPressesScanNow", {{WM_SYSCHAR, L'n', KeyData(0x31, true)}}, false, true, 1},
};

// The program's main window on its Scan page with two results, the first
// unchecked and focused, and the balloon shown over it as a page entry shows it.
class BalloonKeyTest : public kvtest::MainWindowTest, public ::testing::WithParamInterface<BalloonKeyCase> {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        savedTips = kv::ShowBalloonTips;
        kv::ShowBalloonTips = true;
        Open();
        Application::Instance().SetMainForm(form.get());
        guide = std::make_unique<kv::TfrmGuide>(); // owned by the main window, as the program makes it
        guide->AnchorSource = [this] {
            kv::GuideAnchor anchor;
            ::GetWindowRect(form->Handle(), &anchor.mainWindow);
            anchor.mainPanelWidth = anchor.mainWindow.right - anchor.mainWindow.left;
            return anchor;
        };
        form->frmGuide = guide.get();
        form->StartButton->OnClick = [this] { ++scanStarts; };
        for (const wchar_t* name : {L"a.tmp", L"b.tmp"})
            form->ScanPage().AddScanItem(kv::TScanResult{name, kv::kFileResultImage, L"C:\\kv\\", 10, FILETIME{}, L"*.tmp"},
                                         L"");
        form->ScanButtonClick();
        ASSERT_TRUE(BalloonAppears());
        // The user unchecks the first row and clicks its name: the main window
        // is active and the balloon goes; then another page and back.
        kvtest::ClickCheckBox(List(), 0);
        kvtest::ClickRow(List(), 0);
        ASSERT_FALSE(List().Checked(0));
        ASSERT_EQ(FocusedRow(), 0);
        ASSERT_FALSE(kvtest::IsFormVisible(L"TfrmGuide"));
        form->PathButtonClick();
        form->ScanButtonClick();
        ASSERT_TRUE(BalloonAppears());
        ASSERT_EQ(::GetActiveWindow(), guide->Handle()) << "the balloon is shown active";
        ASSERT_EQ(::GetFocus(), guide->cbShowNextTime->Handle()) << "with the keyboard on its check box";
    }
    void TearDown() override
    {
        if (form) form->frmGuide = nullptr;
        guide.reset();
        Application::Instance().SetMainForm(nullptr);
        MainWindowTest::TearDown();
        kv::ShowBalloonTips = savedTips;
    }

    kv::forms::ListView& List() const { return *form->ScanPage().ScanListView; }
    int FocusedRow() const
    {
        return static_cast<int>(::SendMessageW(List().Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    }
    bool BalloonAppears() { return kvtest::PumpUntil([] { return kvtest::IsFormVisible(L"TfrmGuide"); }, 1000); }

    std::unique_ptr<kv::TfrmGuide> guide;
    int scanStarts = 0;
    bool savedTips = true;
};

TEST_P(BalloonKeyTest, NoKeyReachesThePagesListAndOnlySpaceIsTheBalloons)
{
    for (const PostedKey& key : GetParam().keys) {
        const HWND focus = ::GetFocus() ? ::GetFocus() : ::GetActiveWindow();
        ::PostMessageW(focus, key.message, key.key, key.data);
        kvtest::Pump();
    }
    kvtest::Pump(60);
    EXPECT_FALSE(List().Checked(0)) << "the unchecked row keeps its mark";
    EXPECT_TRUE(List().Checked(1));
    EXPECT_EQ(FocusedRow(), 0) << "the list's focus stays on its row";
    EXPECT_EQ(kvtest::IsFormVisible(L"TfrmGuide"), GetParam().balloonShown);
    EXPECT_EQ(guide->cbShowNextTime->Checked(), GetParam().tipsOn);
    EXPECT_EQ(kv::ShowBalloonTips, GetParam().tipsOn);
    EXPECT_EQ(scanStarts, GetParam().scanStarts);
    if (GetParam().balloonShown)
        EXPECT_EQ(::GetActiveWindow(), guide->Handle());
    else
        EXPECT_EQ(::GetActiveWindow(), form->Handle()) << "the keyboard is the main window's again";
}

INSTANTIATE_TEST_SUITE_P(Keys, BalloonKeyTest, ::testing::ValuesIn(kBalloonKeyCases),
                         [](const ::testing::TestParamInfo<BalloonKeyCase>& info) { return std::string(info.param.name); });

} // namespace
