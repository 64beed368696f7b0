/*
 * Builds the About page: a two-column list with one row per TAboutPage::Row. The caption column is
 * left empty for the language table, and the details column is filled from kDetails. Arranging
 * sizes the first column to its widest text and lets the second fill the rest. SetProgramVersion
 * fills in the version row later.
 */
#include "cleaner/windows/AboutPage.h"

namespace kv {
namespace {

// The rows' captions come from the language table; these are their details.
const wchar_t* const kDetails[TAboutPage::rowCount] = {
    L"Orbelune Software",
    L"Kestrelvane",
    L"",
    L"Jan. 1st, 2013",
    L"Windows 8/7/Vista/XP/2008/2003/2000",
    TMainForm::HomePageAddress,
    TMainForm::SupportAddress,
};

} // namespace

TAboutPage::TAboutPage(TMainForm& mainForm, forms::Panel& host) : TMainFormPage(mainForm, host)
{
    AppInfoListView = &AddPageList(idAppInfoListView, L"AppInfoListView", false);
    AppInfoListView->AddColumn(L"Application Info", 150);
    AppInfoListView->AddColumn(L"Details", 320);
    AppInfoListView->CellTips = true;
    // Rows are added in kDetails order, so its entries must stay in the order of TAboutPage::Row.
    for (const wchar_t* details : kDetails) AppInfoListView->AddItem(L"", {details});
}

void TAboutPage::Arrange(int width, int height)
{
    TMainFormPage::Arrange(width, height);
    AppInfoListView->SetColumnWidth(0, ColumnNeed(*AppInfoListView, 0));
    FillColumn(*AppInfoListView, 1, width, ColumnNeed(*AppInfoListView, 1));
}

void TAboutPage::Enter()
{
    Arrange(Host.Width(), Host.Height()); // the captions may be another language's now
    AppInfoListView->Show();
    MainForm.SetControlButtons(false, false, false, false, false, false, false);
    MainForm.IndexLabel->SetText(MainForm.AboutButton->Hint());
}

void TAboutPage::SetProgramVersion(const std::wstring& version)
{
    // A new version text can be wider than the old one, so the columns are measured again.
    AppInfoListView->SetSubItem(rowVersion, 0, version);
    Arrange(Host.Width(), Host.Height());
}

} // namespace kv
