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

// ---- The keyboard while the balloon is active

// A key as the system posts it to the window with the focus.
struct PostedKey {
    UINT message;
    WPARAM key;
    LPARAM data;
};

struct GuideKeyCase {
    const char* name;
    std::vector<PostedKey> keys;
    int scanClicks;          // the page's "&Scan" button pressed this often
    std::wstring typed;      // what reached the main window's edit box
    friend void PrintTo(const GuideKeyCase& c, std::ostream* out) { *out << c.name; }
};

// Repeat count 1, the key's scan code, and the Alt bit where Alt is held.
constexpr LPARAM KeyData(unsigned scanCode, bool alt = false) { return 1 | (scanCode << 16) | (alt ? 1u << 29 : 0); }

// Key downs go through the program's own loop, which makes their characters.
const GuideKeyCase kGuideKeyCases[] = {
    {"AltLetterAsASystemCharacter", {{WM_SYSCHAR, L's', KeyData(0x1F, true)}}, 1, L""},
    {"AltThenLetterAsKeyStrokes",
     {{WM_SYSKEYDOWN, VK_MENU, KeyData(0x38, true)}, {WM_SYSKEYDOWN, 'S', KeyData(0x1F, true)}}, 1, L""},
    {"LetterTypedGoesToTheFocusedControl", {{WM_KEYDOWN, 'X', KeyData(0x2D)}}, 0, L"x"},
    {"EscapeOnlyHidesIt", {{WM_KEYDOWN, VK_ESCAPE, KeyData(0x01)}}, 0, L""},
};

class GuideKeyTest : public GuideTest, public ::testing::WithParamInterface<GuideKeyCase> {
protected:
    enum { idScan = 1, idEdit };
    void SetUp() override
    {
        GuideTest::SetUp();
        // The balloon belongs to the main window, as the program makes it.
        main = std::make_unique<Form>(kvtest::HostStyle(L"TMainFormStandIn", 400, 300, 60, 60));
        main->Build({{Make<Button>, L"ScanButton", idScan, 0, 10, 10, 90, 26, L"&Scan"},
                     {Make<Edit>, L"SearchEdit", idEdit, 0, 10, 50, 200, 22}});
        main->Get<Button>(idScan).OnClick = [this] { ++scanClicks; };
        main->OnKeyDown = [this](WPARAM, bool&) { ++mainKeys; };
        main->KeyPreview = true;
        Application::Instance().SetMainForm(main.get());
        guide = std::make_unique<kv::TfrmGuide>();
        guide->AnchorSource = [] { return kv::GuideAnchor{RECT{60, 60, 500, 400}, 0, 400}; };
        main->Show();
        kvtest::ActivateWindow(main->Handle());
        main->Get<Edit>(idEdit).SetFocus();
    }
    void TearDown() override
    {
        guide.reset();
        Application::Instance().SetMainForm(nullptr);
        main.reset();
        GuideTest::TearDown();
    }

    std::unique_ptr<Form> main;
    int scanClicks = 0;
    int mainKeys = 0;
};

TEST_P(GuideKeyTest, AKeyHidesTheBalloonAndGoesOnToTheMainWindow)
{
    kv::CurrentPage = kv::pgScan;
    guide->StartIfWanted();
    ASSERT_TRUE(Appears());
    ASSERT_EQ(::GetActiveWindow(), guide->Handle()) << "the balloon is shown active";
    const HWND keyboard = ::GetFocus() ? ::GetFocus() : guide->Handle();
    ASSERT_EQ(::GetAncestor(keyboard, GA_ROOT), guide->Handle());
    for (const PostedKey& key : GetParam().keys) {
        // Each key goes where the keyboard is when it is pressed.
        const HWND focus = ::GetFocus() ? ::GetFocus() : ::GetActiveWindow();
        ::PostMessageW(focus, key.message, key.key, key.data);
        kvtest::Pump();
    }
    ASSERT_TRUE(kvtest::PumpUntil([&] { return !kvtest::IsFormVisible(L"TfrmGuide"); }, 1000)) << "the balloon hides";
    EXPECT_EQ(::GetActiveWindow(), main->Handle()) << "the keyboard is the main window's again";
    EXPECT_EQ(scanClicks, GetParam().scanClicks);
    EXPECT_EQ(kvtest::TextOf(main->Get<Edit>(idEdit)), GetParam().typed);
    if (GetParam().keys.front().key == VK_ESCAPE) EXPECT_EQ(mainKeys, 0) << "Esc is the balloon's alone";
    EXPECT_TRUE(kv::ShowBalloonTips) << "no key switches the tips off";
}

INSTANTIATE_TEST_SUITE_P(Keys, GuideKeyTest, ::testing::ValuesIn(kGuideKeyCases),
                         [](const ::testing::TestParamInfo<GuideKeyCase>& info) { return std::string(info.param.name); });

} // namespace
