/*
 * Implements the options objects: their defaults, copying between objects, file wrappers around
 * the stream methods, and the change notification that keeps a module's shared copy current. Every
 * setter goes through Store, which writes the field and calls Changed. Changed stores the shared
 * copy only when the update counter sharedData_ is zero and the object belongs to the module this
 * code runs in, so bulk work such as SetToDefaultOptions and Assign is bracketed to store once at
 * its end. The filter list notifies its owner the same way, and the Ex subclass checks the atomic
 * options-in-force pointer to decide whether Active and FreezeActivate changes reach the freeze
 * watchdog.
 */
#include "crashreport/core/ECore.h"

#include <atomic>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/EErrors.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/ESystem.h"
#include "platform/Immortal.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

// Set and read from different threads without a lock; the object pointed to is not owned here.
std::atomic<TOspreyModuleOptions*> g_currentOptions{nullptr};
// How many starts of the unit are still open; see InitializeOptionsUnit and FinalizeOptionsUnit.
std::atomic<int> g_optionsUnitStarts{0};

HMODULE LoadedModuleHandle(const std::string& name)
{
    // GetModuleHandleA only finds a module that is already loaded and adds no reference. An empty
    // or unloaded name gives nullptr, which keeps Changed from ever storing for this object.
    return name.empty() ? nullptr : ::GetModuleHandleA(name.c_str());
}

// The action of the last FinalizeOptionsUnit.
void NothingToFinish() {}

} // namespace

// The "<%HTML_TAG%>" line is where the report is placed.
const char* const DefaultHTMLLayout =
    "<html>\r\n"
    "  <head>\r\n"
    "  </head>\r\n"
    "  <body TopMargin=10 LeftMargin=10>\r\n"
    "    <table width=\"100%\" border=\"0\">\r\n"
    "      <tr>\r\n"
    "        <td nowrap>\r\n"
    "          <font face=\"Lucida Console, Courier\" size=\"2\">\r\n"
    "            <%HTML_TAG%>\r\n"
    "          </font>\r\n"
    "        </td>\r\n"
    "      </tr>\r\n"
    "    </table>\r\n"
    "  </body>\r\n"
    "</html>";

const char* const DefaultSMTPFrom = "crash-reporter@kestrelvane.invalid";

// ---- Filters

void TOspreyExceptionsFilters::Add(std::unique_ptr<TOspreyExceptionFilter> item)
{
    // Every change notifies the owner, whose Changed stores the shared copy unless an update is
    // open.
    items_.push_back(std::move(item));
    owner_.Changed();
}

void TOspreyExceptionsFilters::Insert(int index, std::unique_ptr<TOspreyExceptionFilter> item)
{
    // index must lie in 0..Count() here and in 0..Count()-1 for Delete.
    items_.insert(items_.begin() + index, std::move(item));
    owner_.Changed();
}

void TOspreyExceptionsFilters::Delete(int index)
{
    items_.erase(items_.begin() + index);
    owner_.Changed();
}

void TOspreyExceptionsFilters::Clear()
{
    items_.clear();
    owner_.Changed();
}

void TOspreyExceptionsFilters::Assign(const TOspreyExceptionsFilters& source)
{
    // Without this check, Clear would empty the source before anything is copied.
    if (&source == this) return;
    Clear();
    // Each filter is copied into a new object, so the two lists share none. Each Add notifies the
    // owner; Options::Assign wraps this in an update so the store happens once.
    for (const auto& item : source.items_) Add(std::make_unique<TOspreyExceptionFilter>(*item));
}

// ---- Options

TOspreyModuleOptions::TOspreyModuleOptions(std::string moduleName)
    : FModuleName(std::move(moduleName)), FModuleHandle(LoadedModuleHandle(FModuleName))
{
    // Called from the constructor, so virtual calls resolve to this class: the Changed at the end
    // of the defaults' update reaches only the empty base StoreSharedData.
    SetToDefaultOptions();
    sharedData_ = 0;
}

// The counter is never lowered again, so every Changed after this point returns at once.
TOspreyModuleOptions::~TOspreyModuleOptions()
{
    // Tearing down is no change: the shared copy stays as it is.
    ++sharedData_;
}

void TOspreyModuleOptions::EndUpdate() noexcept
{
    // Changed still returns while the counter is above zero, so only the outermost end stores:
    // Begin, Begin, End (1, nothing), End (0, stores).
    --sharedData_;
    Changed();
}

void TOspreyModuleOptions::Changed() noexcept
{
    if (sharedData_ > 0 || FModuleHandle == nullptr || FModuleHandle != OwnModuleHandle()) return;
    // The function is noexcept, so an exception escaping here would end the process; it is caught
    // instead.
    try {
        StoreSharedData();
    } catch (...) {
        // Other modules then see the previous copy; the options themselves are fine.
    }
}

// The base setters only store; TOspreyModuleOptionsEx adds the watchdog switch.
void TOspreyModuleOptions::SetActive(bool value) { StoreActive(value); }
void TOspreyModuleOptions::SetFreezeActivate(bool value) { StoreFreezeActivate(value); }

void TOspreyModuleOptions::SetCustomizedTexts(TMessageType index, std::string value)
{
    Store(customizedTexts_[index], std::move(value));
}

std::string TOspreyModuleOptions::GetExpandedText(TMessageType index) const
{
    // Tags are expanded at read time, so values a report sets later still show; the stored text
    // keeps its %TAG%s.
    return ExpandPathTags(customizedTexts_[index]);
}

void TOspreyModuleOptions::Assign(const TOspreyModuleOptions* source)
{
    if (source == nullptr) throw EConvertError(L"Impossible to assign nil as TOspreyModuleOptions.");
    if (source == this) return;
    // Each setter below runs Changed, but the open update holds them back; the bracket's end
    // stores once, even when a setter throws.
    UpdateBracket update(*this);
    const TOspreyModuleOptions& s = *source;
    filters_.Assign(s.filters_);
    for (int i = 0; i < MessageTypeCount; ++i)
        SetCustomizedTexts(static_cast<TMessageType>(i), s.customizedTexts_[static_cast<std::size_t>(i)]);
    SetTextsCollection(s.FTextsCollection);
    SetActivateLog(s.FActivateLog);
    SetSaveLogFile(s.FSaveLogFile);
    // Virtual: on a TOspreyModuleOptionsEx that is in force, a change here reaches the freeze
    // watchdog.
    SetFreezeActivate(s.FFreezeActivate);
    SetFreezeTimeout(s.FFreezeTimeout);
    SetSMTPFrom(s.FSMTPFrom);
    SetSMTPHost(s.FSMTPHost);
    SetSMTPPort(s.FSMTPPort);
    SetSMTPUserID(s.FSMTPUserID);
    SetSMTPPassword(s.FSMTPPassword);
    SetForegroundTab(s.FForegroundTab);
    SetActivateHandle(s.FActivateHandle);
    SetAppendLogs(s.FAppendLogs);
    SetTerminateBtnOperation(s.FTerminateBtnOperation);
    SetLogOptions(s.FLogOptions);
    SetErrorsNumberToSave(s.FErrorsNumberToSave);
    SetErrorsNumberToShowTerminateBtn(s.FErrorsNumberToShowTerminateBtn);
    SetOutputPath(s.FOutputPath);
    SetEMailAddresses(s.FEMailAddresses);
    SetEMailSubject(s.FEMailSubject);
    SetEMailMessage(s.FEMailMessage);
    SetEMailSendMode(s.FEMailSendMode);
    SetShowOptions(s.FShowOptions);
    SetWebSendMode(s.FWebSendMode);
    SetWebURL(s.FWebURL);
    SetWebUserID(s.FWebUserID);
    SetWebPassword(s.FWebPassword);
    SetWebPort(s.FWebPort);
    SetCommonSendOptions(s.FCommonSendOptions);
    SetAttachedFiles(s.FAttachedFiles);
    SetExceptionDialogOptions(s.FExceptionDialogOptions);
    SetAutoCloseDialogSecs(s.FAutoCloseDialogSecs);
    SetSupportURL(s.FSupportURL);
    SetHTMLLayout(s.FHTMLLayout);
    SetCallStackOptions(s.FCallStackOptions);
    SetBehaviourOptions(s.FBehaviourOptions);
    SetAutoCrashOperation(s.FAutoCrashOperation);
    SetAutoCrashNumber(s.FAutoCrashNumber);
    SetAutoCrashMinutes(s.FAutoCrashMinutes);
    SetProxyURL(s.FProxyURL);
    SetProxyUserID(s.FProxyUserID);
    SetProxyPassword(s.FProxyPassword);
    SetProxyPort(s.FProxyPort);
    SetTrakerUserID(s.FTrakerUserID);
    SetTrakerPassword(s.FTrakerPassword);
    SetTrakerAssignTo(s.FTrakerAssignTo);
    SetTrakerProject(s.FTrakerProject);
    SetTrakerCategory(s.FTrakerCategory);
    SetTrakerTrialID(s.FTrakerTrialID);
    SetZipPassword(s.FZipPassword);
    SetPreBuildEvent(s.FPreBuildEvent);
    SetPostSuccessfulBuildEvent(s.FPostSuccessfulBuildEvent);
    SetPostFailureBuildEvent(s.FPostFailureBuildEvent);
    SetCompiledFileOptions(s.FCompiledFileOptions);
    SetExceptionDialogType(s.FExceptionDialogType);
    // These two fields are written directly without Store; the bracket's closing Changed still
    // covers them.
    FLeaksOptions = s.FLeaksOptions;
    FReproduceText = s.FReproduceText;
}

void TOspreyModuleOptions::SetToDefaultOptions()
{
    // Fields are written directly, and the bracket's end runs Changed once for all of them.
    UpdateBracket update(*this);
    for (int i = 0; i < MessageTypeCount; ++i)
        customizedTexts_[static_cast<std::size_t>(i)] = DefaultMessageText(static_cast<TMessageType>(i));
    FTextsCollection = "English";
    FSMTPFrom = DefaultSMTPFrom;
    FSMTPHost.clear();
    FSMTPPort = 25;
    FSMTPUserID.clear();
    FSMTPPassword.clear();
    FFreezeActivate = false;
    FFreezeTimeout = 60;
    FActivateLog = false;
    FSaveLogFile = true;
    FActivateHandle = true;
    FForegroundTab = ftGeneral;
    FAppendLogs = false;
    FTerminateBtnOperation = tbRestart;
    FLogOptions = {loSaveModulesAndProcessesSections, loSaveAssemblerAndCPUSections};
    FShowOptions = TShowOptions::All();
    FErrorsNumberToSave = 32;
    FErrorsNumberToShowTerminateBtn = 3;
    FOutputPath.clear();
    FEMailAddresses.clear();
    FEMailSubject.clear();
    FEMailMessage.clear();
    FEMailSendMode = esmNoSend;
    FWebSendMode = wsmNoSend;
    FWebURL.clear();
    FWebUserID.clear();
    FWebPassword.clear();
    FWebPort = 0;
    FCommonSendOptions = {sndShowSendDialog, sndSendScreenshot, sndSendLastHTMLPage};
    FAttachedFiles.clear();
    FExceptionDialogType = edtMSClassic;
    FExceptionDialogOptions = {edoSendErrorReportChecked,    edoAttachScreenshotChecked,
                               edoShowCopyToClipOption,      edoShowDetailsButton,
                               edoShowSendErrorReportOption, edoShowAttachScreenshotOption};
    FAutoCloseDialogSecs = 0;
    FSupportURL.clear();
    FHTMLLayout = DefaultHTMLLayout;
    FAutoCrashOperation = tbRestart;
    FAutoCrashNumber = 10;
    FAutoCrashMinutes = 1;
    FCallStackOptions = {csoShowDLLs, csoShowBPLs, csoShowRuntimeThreads, csoShowWindowsThreads};
    FBehaviourOptions = {boUseMainModuleOptions, boCopyLogInCaseOfError, boHandleSafeCallExceptions};
    FLeaksOptions = {loGroupsSonLeaks, loHideRuntimeLeaks, loFreeAllLeaks, loCatchLeaksExceptions};
    FProxyURL.clear();
    FProxyUserID.clear();
    FProxyPassword.clear();
    FProxyPort = 8080;
    for (std::string* text : {&FTrakerUserID, &FTrakerPassword, &FTrakerAssignTo, &FTrakerProject, &FTrakerCategory,
                              &FTrakerTrialID, &FZipPassword, &FPreBuildEvent, &FPostSuccessfulBuildEvent,
                              &FPostFailureBuildEvent})
        text->clear();
    FCompiledFileOptions = {cfoReduceFileSize};
    filters_.Clear();
    FReproduceText.clear();
    // Active is switched on here but never copied by Assign, so an Assign leaves it as it is.
    FActive = true;
}

void TOspreyModuleOptions::SaveToFile(const std::string& fileName) const
{
    // The ANSI name is converted to UTF-16 before the stream opens the file.
    FileStream file = FileStream::Create(AnsiToWide(fileName));
    SaveToStream(file);
}

void TOspreyModuleOptions::LoadFromFile(const std::string& fileName)
{
    FileStream file = FileStream::OpenRead(AnsiToWide(fileName));
    LoadFromStream(file);
}

// ---- The subclass

void TOspreyModuleOptionsEx::SetActive(bool value)
{
    const bool changed = value != Active();
    // Options not in force always store. The options in force store only a real change, so setting
    // the same value runs no Store and no Changed.
    if (this != CurrentOspreyLogOptions() || changed) StoreActive(value);
    ApplyWatchdogSwitch(changed);
}

void TOspreyModuleOptionsEx::SetFreezeActivate(bool value)
{
    const bool changed = value != FreezeActivate();
    if (this != CurrentOspreyLogOptions() || changed) StoreFreezeActivate(value);
    ApplyWatchdogSwitch(changed);
}

void TOspreyModuleOptionsEx::ApplyWatchdogSwitch(bool changed)
{
    if (!changed || this != CurrentOspreyLogOptions()) return;
    // The watchdog hook may be unset and is then skipped. It gets true only when both flags are
    // on: with Active on, FreezeActivate going from false to true starts it, and a later
    // SetActive(false) stops it.
    if (const auto watchdog = ReporterServices().FreezeWatchdog) watchdog(Active() && FreezeActivate());
}

TOspreyModuleOptions* CurrentOspreyLogOptions() noexcept { return g_currentOptions.load(); }

TOspreyModuleOptions& OptionsInForceOrDefaults()
{
    if (TOspreyModuleOptions* options = CurrentOspreyLogOptions()) return *options;
    // Built on first need with an empty module name, so its handle is nullptr and Changed never
    // stores a shared copy from the defaults.
    static Immortal<TOspreyModuleOptionsEx> defaults("");
    return *defaults;
}

std::string CurrentText(TMessageType type)
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    // The built-in text is returned without tag expansion.
    return options != nullptr ? options->GetExpandedText(type) : std::string(DefaultMessageText(type));
}
// The pointer is only stored, not owned; the object has to outlive its time in force.
void SetCurrentOspreyLogOptions(TOspreyModuleOptions* options) noexcept { g_currentOptions.store(options); }

void InitializeOptionsUnit()
{
    // fetch_add returns the previous count, so only the call that sees 0 runs IsHostIDE through
    // GuardedCall.
    if (g_optionsUnitStarts.fetch_add(1) == 0) GuardedCall([] { IsHostIDE(); }, "ECore.Init");
}

void FinalizeOptionsUnit()
{
    // fetch_sub returns the previous count, so 1 means this is the last open start.
    if (g_optionsUnitStarts.fetch_sub(1) == 1) GuardedCall(NothingToFinish, "ECore.Done");
}

} // namespace kv::crashreport
