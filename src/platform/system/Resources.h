#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Data built into the program file: the sound clips, the pictures of the window and the icon.
// Each resource has a string type and a string name, both matched without regard to letter case.
struct ResourceEntry {
    const char* type;
    const char* name;
    const unsigned char* data;  // inside the program image; null only in broken test modules
    std::uint32_t size;
};

// A set of resources, as one program file holds them.
struct ResourceModule {
    const ResourceEntry* entries;
    std::size_t count;
};

// The resources of this program, generated from the asset files when the program is built.
extern const ResourceModule ProgramModule;

// The module that the resource functions read: the program's own. Tests point it at a module of
// their own to see how the program copes with a clip that is missing or empty.
extern const ResourceModule* HInstance;

// The four steps of getting at a resource's bytes. Each failing step returns null (or 0) and leaves
// its reason in errno, so that GetLastError and SysErrorMessage can tell the user:
//   FindResource   ENOENT  no resource of that name and type
//   SizeofResource ENODATA the resource is empty
//   LoadResource   EFAULT  the resource has no data in the program image
//   LockResource   EFAULT  the data handle is null
// Nothing here copies data, and nothing needs to be released: the bytes live as long as the process.
using HRSRC = const ResourceEntry*;
using HGLOBAL = const void*;

HRSRC FindResource(const ResourceModule* module, const char* name, const char* type);
std::uint32_t SizeofResource(const ResourceModule* module, HRSRC resource);
HGLOBAL LoadResource(const ResourceModule* module, HRSRC resource);
const void* LockResource(HGLOBAL data);

// A resource's bytes, or an empty span when it is missing or empty: for the program's own pictures,
// which need no error text.
std::span<const std::byte> ResourceBytes(const char* name, const char* type);

// The resource that holds `address`, or null. The audio output uses it to learn how far a clip
// image that it was handed by its first byte may be read.
HRSRC FindResourceContaining(const ResourceModule* module, const void* address);
