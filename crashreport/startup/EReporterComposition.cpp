// Which piece of the reporter serves each of the reporter services, in the
// program and in every module that carries reporter data. Linked as an
// object file into those modules only (kv_add_reporter_data): the test
// executables link core alone and fill the table with their stand-ins.
//
// The table is filled before any initialiser of default priority runs, so
// before the reporter's unit start (crashreport/startup/ExceptionLogUnit.cpp)
// starts the reporter and puts in its hooks. Filling it touches nothing but
// the table, which is constant-initialised data: the libraries' own
// initialisers need not have run.
#include "crashreport/startup/EReporterComposition.h"

#include "crashreport/core/EFreezeWatchdog.h"
#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/capture/ECapture.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/delivery/EMailClient.h"
#include "crashreport/delivery/ESendReport.h"
#include "crashreport/delivery/ESockets.h"
#include "crashreport/output/EAsmListing.h"
#include "crashreport/output/EDialogServices.h"
#include "crashreport/output/EExceptionHandling.h"
#include "crashreport/output/ELogHeader.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/ERequestDialog.h"
#include "crashreport/output/EThreadCaptions.h"
#include "crashreport/output/EWebTools.h"
#include "crashreport/output/EXMLBuilder.h"

namespace kv::crashreport {

TReporterServices ProgramReporterServices()
{
    TReporterServices services;
    services.RunExceptionHandling = RunExceptionHandling;
    services.EventDuplicateCheck = RecheckDuplicateReport;
    services.WebClientOutput = KeepWebClientOutput;
    services.ExceptionMessageText = GetExceptionMessageText;
    services.AssemblerSection = BuildAssemblerSection;
    services.DescribeCodeAddress = DescribeCodeAddress;
    services.ServerECB = KeptServerECB;
    services.ModuleOptions = ModuleOptionsOf;
    services.FreezeWatchdog = SwitchFreezeWatchdog;
    services.StartSendReport = StartSendReport;
    services.SendMailByClient = SendMailByClient;
    services.SaveXMLLogCopy = SaveXMLLogCopyFile;
    services.ShowExceptionDialog = ShowExceptionDialog;
    services.ShowReproduceRequestDialog = ShowReproduceRequestDialog;
    services.ShowSendProgressDialog = ShowSendProgressDialog;
    services.ThreadCaptionFacts = LiveThreadCaptionFacts;
    return services;
}

namespace {

struct ReporterComposition {
    ReporterComposition()
    {
        InstallReporterServices(ProgramReporterServices());
        // Delivery's unit start: Winsock for the SMTP client and the MX lookup.
        InitializeSocketsUnit();
    }
    ~ReporterComposition() { FinalizeSocketsUnit(); }
};

// Priority 101 is the leak catcher's (ELeaksUnit.cpp: first constructed, last
// destroyed).
[[gnu::init_priority(102)]] ReporterComposition g_reporterComposition;

} // namespace
} // namespace kv::crashreport
