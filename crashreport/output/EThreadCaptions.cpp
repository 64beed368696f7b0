#include "crashreport/output/EThreadCaptions.h"

#include <windows.h>

#include <string>

#include "crashreport/core/EReporterState.h"
#include "crashreport/core/EThreadsList.h"
#include "crashreport/core/capture/EThreadHooks.h"

namespace kv::crashreport {

TThreadCaptionFacts LiveThreadCaptionFacts(std::uint32_t threadId)
{
    TThreadCaptionFacts facts;
    facts.MainThread = threadId != 0 && threadId == ReporterMainThreadId();
    TOspreyThreadsList* list = LiveThreadsList();
    if (list == nullptr) return facts;
    TOspreyThreadInfo record;
    {
        ThreadsListReadLock lock(*list);
        const int index = list->FindByThreadID(threadId);
        if (index < 0) return facts;
        record = *list->Items(index);
    }
    std::int32_t priority = record.Priority;
    if (priority == UnknownThreadPriority) {
        const int live = ::GetThreadPriority(record.Handle);
        // A thread that has ended keeps its "??".
        if (live != THREAD_PRIORITY_ERROR_RETURN) {
            priority = live;
            ThreadsListWriteLock lock(*list);
            const int index = list->FindByThreadID(threadId);
            if (index >= 0) list->Items(index)->Priority = priority;
        }
    }
    if (priority != UnknownThreadPriority) facts.Priority = std::to_string(priority);
    if (record.Thread != nullptr) facts.ClassName = ThreadClassName(record);
    return facts;
}

} // namespace kv::crashreport
