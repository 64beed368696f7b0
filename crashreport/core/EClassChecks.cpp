// The class checks of EObjects.h that the capture hooks make at a raise:
// whether an object is sound, and whether its class or an ancestor has a
// name. They run on the raising thread before anything is decided, perhaps
// inside operator new or with the heap's lock taken: nothing here
// allocates. Names are demangled by the runtime's callback form into
// buffers on the stack, compared case-insensitively.
#include <cxxabi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crashreport/core/EObjects.h"
#include "crashreport/core/EReadableMemory.h"

// The runtime's demangler that hands the name out in pieces and takes no
// memory of the heap (its work space is on the stack).
extern "C" int __gcclibcxx_demangle_callback(const char* mangled,
                                            void (*callback)(const char* piece, std::size_t size, void* opaque),
                                            void* opaque);

namespace kv::crashreport {
namespace {

// Names longer than this are cut and then match nothing.
constexpr std::size_t kNameSize = 512;

struct NameBuffer {
    char text[kNameSize];
    std::size_t length = 0;
    bool cut = false;

    std::string_view View() const noexcept { return {text, length}; }
};

void AppendPiece(const char* piece, std::size_t size, void* opaque)
{
    auto& name = *static_cast<NameBuffer*>(opaque);
    const std::size_t room = kNameSize - name.length;
    if (size > room) {
        name.cut = true;
        size = room;
    }
    std::memcpy(name.text + name.length, piece, size);
    name.length += size;
}

// The demangled name (the mangled one when it does not demangle); false when
// it does not fit.
bool Demangled(const char* mangled, NameBuffer& name) noexcept
{
    name.length = 0;
    name.cut = false;
    if (__gcclibcxx_demangle_callback(mangled, AppendPiece, &name) != 0) {
        name.length = 0;
        name.cut = false;
        AppendPiece(mangled, std::strlen(mangled), &name);
    }
    return !name.cut;
}

char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

std::string_view Trimmed(std::string_view text) noexcept
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

std::string_view LastNamePart(std::string_view name) noexcept
{
    const std::size_t colons = name.rfind("::");
    return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

// The three descriptor kinds of the runtime: no base, one public base, any bases.
struct NoBase {
    virtual ~NoBase() = default;
};
struct OneBase : NoBase {};
struct OtherBase {
    virtual ~OtherBase() = default;
};
struct TwoBases : NoBase, OtherBase {};

const void* DescriptorVtable(const std::type_info& type)
{
    const void* vtable = nullptr;
    std::memcpy(&vtable, &type, sizeof vtable);
    return vtable;
}

// Taken when the module's initialisers run, long before any raise.
const void* const g_descriptorVtables[] = {DescriptorVtable(typeid(NoBase)), DescriptorVtable(typeid(OneBase)),
                                           DescriptorVtable(typeid(TwoBases))};

// A class descriptor of another module's copy of the runtime: its vtable's
// type slot names one of the runtime's three descriptor classes.
bool IsForeignClassDescriptor(const void* vtable)
{
    static const char* const names[] = {"N10__cxxabiv117__class_type_infoE", "N10__cxxabiv120__si_class_type_infoE",
                                        "N10__cxxabiv121__vmi_class_type_infoE"};
    const auto* slots = static_cast<const void* const*>(vtable);
    if (!IsReadableMemory(slots - 1, sizeof(void*))) return false;
    const void* type = slots[-1];
    if (!IsReadableMemory(type, 2 * sizeof(void*))) return false;
    const char* name = nullptr;
    std::memcpy(&name, static_cast<const char*>(type) + sizeof(void*), sizeof name);
    for (const char* known : names) {
        const std::size_t length = std::strlen(known) + 1;
        if (IsReadableMemory(name, length) && std::memcmp(name, known, length) == 0) return true;
    }
    return false;
}

bool IsClassDescriptor(const void* vtable)
{
    for (const void* candidate : g_descriptorVtables)
        if (candidate == vtable) return true;
    // Each module links its own runtime: an object raised in a DLL of the
    // process has that DLL's descriptors.
    return IsForeignClassDescriptor(vtable);
}

// A NUL-terminated text of at most `limit` bytes, read page by page.
bool IsReadableText(const char* text, std::size_t limit)
{
    for (std::size_t i = 0; i < limit; ++i) {
        if ((i == 0 || (reinterpret_cast<std::uintptr_t>(text + i) & 0xFFF) == 0) && !IsReadableMemory(text + i, 1))
            return false;
        if (text[i] == '\0') return true;
    }
    return false;
}

bool NameMatches(const std::type_info& type, std::string_view name)
{
    NameBuffer full;
    if (!Demangled(type.name(), full)) return false;
    return EqualIgnoringCase(full.View(), name) || EqualIgnoringCase(LastNamePart(full.View()), name);
}

bool InheritsFromName(const std::type_info* type, std::string_view name, bool checked)
{
    if (!type || (checked && !IsValidVMT(type))) return false;
    if (NameMatches(*type, name)) return true;
    if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(type))
        return InheritsFromName(single->__base_type, name, checked);
    if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
        for (unsigned i = 0; i < multiple->__base_count; ++i)
            if (InheritsFromName(multiple->__base_info[i].__base_type, name, checked)) return true;
    }
    return false;
}

const std::type_info* ClassOfUnchecked(const void* object)
{
    // The vtable's slot before the first virtual function holds the most derived class.
    const void* const* vtable = *static_cast<const void* const* const*>(object);
    return static_cast<const std::type_info*>(vtable[-1]);
}

} // namespace

bool IsValidClassName(std::string_view shortName)
{
    for (char c : shortName)
        if (static_cast<unsigned char>(c) < 32) return false;
    return true;
}

bool IsValidVMT(const std::type_info* classRef)
{
    if (!IsReadableMemory(classRef, 2 * sizeof(void*))) return false;
    const void* vtable = nullptr;
    const char* mangled = nullptr;
    std::memcpy(&vtable, classRef, sizeof vtable);
    std::memcpy(&mangled, reinterpret_cast<const char*>(classRef) + sizeof vtable, sizeof mangled);
    if (!IsClassDescriptor(vtable) || !IsReadableText(mangled, 1024)) return false;
    NameBuffer name;
    Demangled(mangled, name);
    return IsValidClassName(name.View());
}

bool IsValidObject(const void* object)
{
    if (!IsReadableMemory(object, sizeof(void*))) return false;
    const char* vtable = nullptr;
    std::memcpy(&vtable, object, sizeof vtable);
    if (!IsReadableMemory(vtable - 2 * sizeof(void*), 2 * sizeof(void*))) return false;
    return IsValidVMT(ClassOfUnchecked(object));
}

const std::type_info* ClassOf(const void* object) { return IsValidObject(object) ? ClassOfUnchecked(object) : nullptr; }

bool ClassNameEquals(const void* object, std::string_view name)
{
    const std::type_info* type = ClassOf(object);
    NameBuffer full;
    return type && Demangled(type->name(), full) && full.View() == name;
}

bool ClassInheritsFromName(const std::type_info* classRef, std::string_view name)
{
    return InheritsFromName(classRef, Trimmed(name), true);
}

bool ObjectInheritsFromName(const void* object, std::string_view name)
{
    return ClassInheritsFromName(ClassOf(object), name);
}

bool InheritsFromByName(const void* object, const std::type_info& classRef)
{
    NameBuffer name;
    return Demangled(classRef.name(), name) && ObjectInheritsFromName(object, name.View());
}

bool InheritsFromAnyByName(const void* object, std::initializer_list<const std::type_info*> classes)
{
    for (const std::type_info* type : classes)
        if (type && InheritsFromByName(object, *type)) return true;
    return false;
}

bool ClassInheritsFromNameUnchecked(const std::type_info* classRef, std::string_view name)
{
    return InheritsFromName(classRef, Trimmed(name), false);
}

bool ObjectInheritsFromNameUnchecked(const void* object, std::string_view name)
{
    return object && ClassInheritsFromNameUnchecked(ClassOfUnchecked(object), name);
}

bool IsReportableObject(const void* object)
{
    return IsValidObject(object) && !ObjectInheritsFromName(object, "EAbort");
}

bool IsNativeRaisedException(const void* object) { return !ObjectInheritsFromName(object, "EExternal"); }

} // namespace kv::crashreport
