// The crash dialogs' templates and pictures travel with the reporter: every
// module that carries it carries them (a DLL as well as the program), under
// names that leave the program's own resources standing beside them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/TestSupport.h"
#include "crashreport/core/EReporterState.h"
#include "platform/Handles.h"

namespace {

using kv::crashreport::ReporterModule;

constexpr const char* kDialogs[] = {"EL_DIALOG",          "EL_TAB_GENERAL",       "EL_TAB_CALLSTACK",
                                    "EL_TAB_MODULESLIST", "EL_TAB_PROCESSESLIST", "EL_TAB_ASSEMBLER",
                                    "EL_TAB_CPU",         "EL_MS_DIALOG",         "EL_REQUEST",
                                    "EL_SERVER"};
constexpr const char* kBitmaps[] = {"EL_ERROR", "EL_SEND", "EL_DLL", "EL_BPL", "EL_VCL", "EL_PAS", "EL_PLUS", "EL_MINUS"};

std::string Missing(HMODULE module)
{
    std::string missing;
    for (const char* name : kDialogs)
        if (::FindResourceA(module, name, MAKEINTRESOURCEA(5) /* RT_DIALOG */) == nullptr)
            missing += " " + std::string(name);
    for (const char* name : kBitmaps)
        if (::FindResourceA(module, name, MAKEINTRESOURCEA(2) /* RT_BITMAP */) == nullptr)
            missing += " " + std::string(name);
    return missing;
}

// This executable links the program's resources and the reporter's, as the
// program does: both sets stand.
TEST(ReporterResources, TheProgramsResourcesAndTheReportersStandSideBySide)
{
    EXPECT_EQ(ReporterModule(), ::GetModuleHandleW(nullptr));
    EXPECT_EQ(Missing(ReporterModule()), "");
    EXPECT_NE(::FindResourceW(nullptr, L"LOGO", MAKEINTRESOURCEW(10) /* RT_RCDATA */), nullptr);
    EXPECT_NE(::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */), nullptr);
}

// A DLL that carries the reporter has the dialogs in itself, where its
// reporter (ReporterModule() is the DLL there) loads them from.
TEST(ReporterResources, ADllCarryingTheReporterCarriesTheDialogs)
{
    const std::wstring path = kvtest::ExecutableFolder() + L"kv_crash_probe_dll.dll";
    const kv::ModuleHandle dll(::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(dll.IsValid()) << ::GetLastError();
    EXPECT_EQ(Missing(dll.Get()), "");
}

} // namespace
