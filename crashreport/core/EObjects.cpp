/*
 * Turns type_info names into demangled class names and walks a class's ancestry through the
 * runtime's class descriptors, checking each one with IsValidVMT. It also builds exceptions known
 * only by their class-name lines, and stores the last raised class in a per-thread record that an
 * installed provider hands out.
 */
#include "crashreport/core/EObjects.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crashreport/core/ECommon.h"
#include "crashreport/core/ESystem.h"
#include "platform/StringList.h"
#include "platform/TextCodec.h"

namespace kv::crashreport {
namespace {

// Null until a provider is set; RecordThreadExceptionClass loads it atomically on each call and
// stores nothing while it is null.
std::atomic<ThreadExceptionClassRecordProvider> g_recordProvider{nullptr};

std::string Demangle(const char* mangled)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, so free releases it; any status other than 0 gives
    // back the raw name.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

template <class Visit>
void EachAncestor(const std::type_info* type, const Visit& visit)
{
    // Walks depth first with bases in declaration order, so a base reached by two paths is visited
    // once per path. A class with no bases is visited and ends its branch, and a null or
    // unreadable base ends it unvisited.
    if (!type || !IsValidVMT(type)) return;
    visit(*type);
    if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(type))
        return EachAncestor(single->__base_type, visit);
    if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type))
        for (unsigned i = 0; i < multiple->__base_count; ++i) EachAncestor(multiple->__base_info[i].__base_type, visit);
}

} // namespace

std::string ClassNameOfType(const std::type_info& classRef) { return Demangle(classRef.name()); }

std::string ClassNameOf(const void* object)
{
    const std::type_info* type = ClassOf(object);
    return type ? ClassNameOfType(*type) : std::string();
}

std::vector<std::string> ClassParentsOf(const std::type_info& classRef)
{
    std::vector<std::string> names;
    EachAncestor(&classRef, [&](const std::type_info& t) { names.push_back(ClassNameOfType(t)); });
    return names;
}

TActiveXException::TActiveXException(std::string_view exceptionType, std::string_view exceptionMessage)
    : Exception(AnsiToWide(exceptionMessage))
{
    // The first line names the original class; with empty text both members stay empty.
    parents_ = AnsiStringList(exceptionType).Lines();
    if (!parents_.empty()) exceptionType_ = parents_.front();
}

void SetThreadExceptionClassRecordProvider(ThreadExceptionClassRecordProvider provider) noexcept
{
    g_recordProvider.store(provider);
}

void RecordThreadExceptionClass(const void* object, std::int32_t value)
{
    const ThreadExceptionClassRecordProvider provider = g_recordProvider.load();
    ThreadExceptionClassRecord* record = provider ? provider() : nullptr;
    if (!record) return;
    // The record holds 64 characters plus the terminator, so a 100-character name keeps its first
    // 64.
    const std::string name = ClassNameOf(object).substr(0, sizeof record->ClassName - 1);
    std::memcpy(record->ClassName, name.c_str(), name.size() + 1);
    record->Value = value;
}

} // namespace kv::crashreport
