#include "port_access.h"

#include "platform/loader.h"

PortAccessRecord PortAccess;

namespace {
// What failed (null: the library itself), in the loader's words.
BindResult Unbound(const char* missingEntry)
{
    BindResult result{false, missingEntry, {}};
    LoaderErrorText(PortLibraryName, result.Reason, sizeof result.Reason);
    return result;
}
}  // namespace

BindResult BindPortAccess()
{
    NarrowLibrarySearch();
    HMODULE library = LoadLibraryA(PortLibraryName);
    if (library == nullptr)
        return Unbound(nullptr);
    PortAccess.Read = reinterpret_cast<Inp32Entry>(reinterpret_cast<void*>(GetProcAddress(library, "Inp32")));
    if (PortAccess.Read == nullptr)
        return Unbound("Inp32");
    PortAccess.Write = reinterpret_cast<Out32Entry>(reinterpret_cast<void*>(GetProcAddress(library, "Out32")));
    if (PortAccess.Write == nullptr)
        return Unbound("Out32");
    return {true, nullptr, {}};
}
