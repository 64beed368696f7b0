#include "crashreport/core/EReporterServices.h"

namespace kv::crashreport {
namespace {

// Plain data: read on the capture path (a pointer load, no lock), written
// before the reporter starts or by a test between reports.
TReporterServices g_services;

} // namespace

const TReporterServices& ReporterServices() noexcept { return g_services; }

TReporterServices InstallReporterServices(const TReporterServices& services) noexcept
{
    const TReporterServices previous = g_services;
    g_services = services;
    return previous;
}

} // namespace kv::crashreport
