// The composition root as the program links it: each of the reporter
// services is the real piece, and the table is full before any initialiser
// of default priority runs (the reporter's unit start is one).
#include <gtest/gtest.h>

#include "crashreport/core/EReporterServices.h"
#include "crashreport/core/capture/ECapture.h"
#include "crashreport/core/debuginfo/EDebug.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "crashreport/delivery/EMailClient.h"
#include "crashreport/delivery/ESendReport.h"
#include "crashreport/output/EAsmListing.h"
#include "crashreport/output/EExceptionHandling.h"
#include "crashreport/output/EReportFiles.h"
#include "crashreport/output/EWebTools.h"
#include "crashreport/output/EXMLBuilder.h"
#include "crashreport/startup/EReporterComposition.h"

namespace {

using namespace kv::crashreport;

// Taken by an initialiser of default priority, as the reporter's unit start
// takes what it needs.
const TReporterServices g_atUnitStart = ReporterServices();

TEST(ReporterComposition, EveryServiceIsTheRealPiece)
{
    const TReporterServices& services = g_atUnitStart;
    EXPECT_EQ(services.RunExceptionHandling, &RunExceptionHandling);
    EXPECT_EQ(services.EventDuplicateCheck, &RecheckDuplicateReport);
    EXPECT_EQ(services.WebClientOutput, &KeepWebClientOutput);
    EXPECT_EQ(services.AssemblerSection, &BuildAssemblerSection);
    EXPECT_EQ(services.DescribeCodeAddress, &DescribeCodeAddress);
    EXPECT_EQ(services.ServerECB, &KeptServerECB);
    EXPECT_EQ(services.ModuleOptions, &ModuleOptionsOf);
    EXPECT_EQ(services.StartSendReport, &StartSendReport);
    EXPECT_EQ(services.SendMailByClient, &SendMailByClient);
    EXPECT_EQ(services.SaveXMLLogCopy, &SaveXMLLogCopyFile);
}

} // namespace
