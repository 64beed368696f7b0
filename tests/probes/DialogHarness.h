#pragma once
// What the crash dialogs' probe and showcase share: the options a run asks
// for (key=value arguments), and a report of a real captured exception made
// as the handling procedure makes it up to its dialogs: call stacks (the
// faulting thread's and, as the options say, the others'), the modules and
// processes lists, the report text, then the dialog rounds and the
// steps-to-reproduce request through the reporter services.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "crashreport/core/ECore.h"
#include "crashreport/core/EExceptionManager.h"

namespace kvprobe {

// "key=value" arguments over the options of a report:
//   dialog=1|2|3 email=0-3 web=0-6 autoclose=N detailed=0|1 details=0|1
//   topmost=0|1 custom=0|1 copy=0|1 send-option=0|1 screenshot-option=0|1
//   reproduce=0|1 tab=0-5 modules=0|1 asm=0|1 terminate=0|1|2 reports=N
//   lookfeel=0|1 support=URL threads=0|1 send-checked=0|1
// Unknown keys are left for the caller.
void ApplyOptionArguments(const std::vector<std::wstring>& arguments,
                          kv::crashreport::TOspreyModuleOptions& options);
std::wstring ArgumentValue(const std::vector<std::wstring>& arguments, const std::wstring& key,
                           const std::wstring& fallback = L"");

// The report procedure of the harness: the report's texts and lists, the
// dialog rounds, the request; `afterRounds` is called with a line of the
// user's answers ("send=1 declined=0 ...") and the rounds shown.
struct HarnessResult {
    int Rounds = 0;
    std::string Answers;
    DWORD ElapsedMs = 0; // from the first round's start to the last's end
};
void SetHarnessObserver(std::function<void(const HarnessResult&)> afterRounds);
// The report's identifier is found in the log already.
void SetHarnessDuplicateReport(bool duplicate);
// The message of the exception filter that took the report ("" for none).
void SetHarnessFilterMessage(std::string message);
bool HarnessReport(const kv::crashreport::CaughtException& caught);
// A fault in a window procedure of this thread (a message-only window under
// the structured guard, as every window procedure of the program runs),
// then the thread's messages until the report is over.
void RunWindowFault();
// A top-level window of this process with a window procedure of the same kind.
HWND MakeProbeWindow(const wchar_t* className, const wchar_t* title, bool visible);

} // namespace kvprobe
