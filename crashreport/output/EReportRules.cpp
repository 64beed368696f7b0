#include "crashreport/output/EReportRules.h"

#include <algorithm>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ECore.h"
#include "crashreport/core/EHash.h"
#include "crashreport/core/EObjects.h"
#include "crashreport/core/ExceptionLog.h"
#include "crashreport/output/EDialogState.h"
#include "platform/Format.h"

namespace kv::crashreport {
namespace {

constexpr double kMinutesPerDay = 1440.0;

struct RulesState {
    std::string CustomMessage;
    std::vector<TDateTime> RecentReportTimes;
};

RulesState& State()
{
    static RulesState state;
    return state;
}

// The object as the class known only by its names, when it is one.
const TActiveXException* AsActiveXException(const void* object)
{
    if (!ObjectInheritsFromName(object, "TActiveXException")) return nullptr;
    // Every exception of the program derives from std::exception first.
    return dynamic_cast<const TActiveXException*>(static_cast<const std::exception*>(object));
}

bool FilterTypeFits(TFilterExceptionType type, bool handled)
{
    switch (type) {
    case fetHandled:
        return handled;
    case fetUnhandled:
        return !handled;
    default:
        return true;
    }
}

bool FilterTakes(const TOspreyExceptionFilter& filter, const void* object, bool handled)
{
    if (!filter.Active) return false;
    if (const TActiveXException* foreign = AsActiveXException(object)) {
        const std::vector<std::string>& names = foreign->Parents();
        return std::find(names.begin(), names.end(), filter.ExceptionClassName) != names.end();
    }
    return FilterTypeFits(filter.ExceptionType, handled) && ObjectInheritsFromName(object, filter.ExceptionClassName);
}

} // namespace

int FindExceptionFilter(const void* object, bool handled)
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    if (!options) return -1;
    const TOspreyExceptionsFilters& filters = options->ExceptionsFilters();
    for (int i = 0; i < filters.Count(); ++i)
        if (FilterTakes(*filters[i], object, handled)) return i;
    return -1;
}

bool MustSendMessage()
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    if (!options) return false;
    const bool modeSet = options->EMailSendMode() != esmNoSend || options->WebSendMode() != wsmNoSend;
    const TDialogState& dialog = DialogState();
    return modeSet && !dialog.SendDeclined && (dialog.SendConfirmed || options->ExceptionDialogType() == edtNone);
}

std::string ErrorIdentifier(std::string key, const TOspreyStackList& stack)
{
    if (!stack.Empty()) {
        const std::uint32_t firstThread = stack[0]->ThreadID;
        for (const auto& entry : stack) {
            if (entry->DebugDetail != ddSourceCode || entry->ThreadID != firstThread) continue;
            key += entry->UnitName + entry->ClassName + entry->ProcedureName + std::to_string(entry->ProcOffsetLine);
        }
    }
    return Format("%.4X", {CRC16String(key)});
}

void SetCustomExceptionMessage(std::string text) { State().CustomMessage = std::move(text); }

std::string GetCustomOrLastExceptionMessage()
{
    const std::string& custom = State().CustomMessage;
    return custom.empty() ? LastReportedMessage() : custom;
}

void NoteReportForAutoCrash(TDateTime now)
{
    const TOspreyModuleOptions* options = CurrentOspreyLogOptions();
    std::vector<TDateTime>& times = State().RecentReportTimes;
    if (!options || options->AutoCrashOperation() == tbNone) return;
    const int keep = options->AutoCrashNumber();
    if (keep < 1) {
        times.clear();
        return;
    }
    times.push_back(now);
    if (times.size() > static_cast<std::size_t>(keep)) times.erase(times.begin(), times.end() - keep);
}

const std::vector<TDateTime>& RecentReportTimes() noexcept { return State().RecentReportTimes; }
void ClearRecentReportTimes() noexcept { State().RecentReportTimes.clear(); }

bool AutoCrashRuleMet(const TOspreyModuleOptions& options)
{
    const std::vector<TDateTime>& times = State().RecentReportTimes;
    const int number = options.AutoCrashNumber();
    if (options.AutoCrashOperation() == tbNone || number < 1 || times.size() != static_cast<std::size_t>(number))
        return false;
    return times.back() - times.front() <= options.AutoCrashMinutes() / kMinutesPerDay;
}

} // namespace kv::crashreport
