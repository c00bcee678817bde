#include "port_access.h"

#include "platform/loader.h"

PortAccessRecord PortAccess;

BindResult BindPortAccess()
{
    BindResult result{false, nullptr, {}};
    NarrowLibrarySearch();
    HMODULE library = LoadLibraryA(PortLibraryName);
    if (library == nullptr) {
        LoaderErrorText(result.Reason, sizeof result.Reason);
        return result;
    }
    PortAccess.Read = reinterpret_cast<Inp32Entry>(reinterpret_cast<void*>(GetProcAddress(library, "Inp32")));
    if (PortAccess.Read == nullptr) {
        result.MissingEntry = "Inp32";
        LoaderErrorText(result.Reason, sizeof result.Reason);
        return result;
    }
    PortAccess.Write = reinterpret_cast<Out32Entry>(reinterpret_cast<void*>(GetProcAddress(library, "Out32")));
    if (PortAccess.Write == nullptr) {
        result.MissingEntry = "Out32";
        LoaderErrorText(result.Reason, sizeof result.Reason);
        return result;
    }
    result.Bound = true;
    return result;
}
