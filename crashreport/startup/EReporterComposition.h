#pragma once
// The composition root of the reporter: which piece serves each of the
// reporter services in the program and in every module that carries
// reporter data. Its object file installs them before the reporter starts.
#include "crashreport/core/EReporterServices.h"

namespace kv::crashreport {

TReporterServices ProgramReporterServices();

} // namespace kv::crashreport
