/*
 * Owns the main, progress and guide forms and takes them through start-up: initialise the
 * application, prepare the language, create the forms, run the message loop and free the forms.
 */
#include "cleaner/windows/StartupWindows.h"

#include "cleaner/engine/SharedState.h"
#include "cleaner/windows/LangDataUnit.h"
#include "cleaner/windows/LanguageUnit.h"
#include "platform/forms/Form.h"

namespace kv {

// Freeing again is harmless: the pointers are already empty after RunMessageLoop.
TWindowStartup::~TWindowStartup() { FreeWindows(); }

void TWindowStartup::InitializeApplication() { forms::Application::Instance().Initialize(L"Kestrelvane"); }

void TWindowStartup::PrepareLanguage() { PrepareStartupLanguage(); }

void TWindowStartup::CreateStartupWindows()
{
    forms::Application& application = forms::Application::Instance();
    MainForm = std::make_unique<TMainForm>();
    application.SetMainForm(MainForm.get());
    application.ShowMainForm = !RunHiddenly;
    // The progress form is owned by the main form's window, so the main form must be created
    // first.
    ProgressForm = std::make_unique<TProgressForm>(MainForm->Handle());
    frmGuide = std::make_unique<TfrmGuide>();
    MainForm->ProgressForm = ProgressForm.get();
    MainForm->frmGuide = frmGuide.get();
    frmGuide->AnchorSource = [main = MainForm.get()] {
        // The balloon's tail points just left of the control panel's buttons.
        GuideAnchor anchor;
        ::GetWindowRect(main->Handle(), &anchor.mainWindow);
        const RECT panel = main->MainPanel->ScreenBounds();
        const RECT controls = main->ControlPanel->ScreenBounds();
        anchor.mainPanelLeft = panel.left - anchor.mainWindow.left;
        // The width runs from the main panel's left edge to 50 pixels past the control panel's
        // left edge. The left edge is measured from the main window's left.
        anchor.mainPanelWidth = controls.left + 50 - panel.left;
        return anchor;
    };
}

int TWindowStartup::RunMessageLoop()
{
    const int exitCode = forms::Application::Instance().Run();
    FreeWindows();
    return exitCode;
}

void TWindowStartup::FreeWindows()
{
    // The main form goes first, then the forms it points to.
    MainForm.reset();
    frmGuide.reset();
    ProgressForm.reset();
}

} // namespace kv
