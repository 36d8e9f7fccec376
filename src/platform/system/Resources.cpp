#include "Resources.h"

#include <cerrno>

const ResourceModule* HInstance = &ProgramModule;

namespace {

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
    }
    return *a == *b;
}

}  // namespace

HRSRC FindResource(const ResourceModule* module, const char* name, const char* type)
{
    if (module != nullptr && name != nullptr && type != nullptr) {
        for (std::size_t i = 0; i < module->count; ++i) {
            const ResourceEntry& entry = module->entries[i];
            if (SameIgnoringCase(entry.type, type) && SameIgnoringCase(entry.name, name))
                return &entry;
        }
    }
    errno = ENOENT;
    return nullptr;
}

std::uint32_t SizeofResource(const ResourceModule*, HRSRC resource)
{
    if (resource == nullptr || resource->size == 0) {
        errno = ENODATA;
        return 0;
    }
    return resource->size;
}

HGLOBAL LoadResource(const ResourceModule*, HRSRC resource)
{
    if (resource == nullptr || resource->data == nullptr) {
        errno = EFAULT;
        return nullptr;
    }
    return resource->data;
}

const void* LockResource(HGLOBAL data)
{
    if (data == nullptr)
        errno = EFAULT;
    return data;
}

HRSRC FindResourceContaining(const ResourceModule* module, const void* address)
{
    if (module == nullptr || address == nullptr)
        return nullptr;
    const auto* byte = static_cast<const unsigned char*>(address);
    for (std::size_t i = 0; i < module->count; ++i) {
        const ResourceEntry& entry = module->entries[i];
        if (entry.data != nullptr && byte >= entry.data && byte < entry.data + entry.size)
            return &entry;
    }
    return nullptr;
}

std::span<const std::byte> ResourceBytes(const char* name, const char* type)
{
    HRSRC resource = FindResource(HInstance, name, type);
    const std::uint32_t size = SizeofResource(HInstance, resource);
    const void* data = LockResource(LoadResource(HInstance, resource));
    if (data == nullptr || size == 0)
        return {};
    return {static_cast<const std::byte*>(data), size};
}
