#include "port_access.h"

#include "platform/loader.h"

#if defined(_WIN32) && defined(__i386__)
#include "common/die.h"
#include "common/status.h"
#endif

PortAccessRecord PortAccess;

namespace {
// What failed (null: the library itself), in the loader's words.
BindResult Unbound(const char* missingEntry)
{
    BindResult result{false, missingEntry, {}};
    LoaderErrorText(PortLibraryName, result.Reason, sizeof result.Reason);
    return result;
}

#if defined(_WIN32) && defined(__i386__)
// The exports cannot show a calling convention. A __cdecl entry leaves its
// arguments on the stack, which a __stdcall caller never takes off: the
// stack runs away and the program crashes a few accesses later. So each
// entry's first call goes through a call of our own that sees whether the
// callee took them off; a library keeps one convention, and from then on the
// entry is called directly, at no cost.
PortAccessRecord Library;

// Calls entry with count 32-bit arguments (the first pushed last), puts
// what it returned in *result, and says whether the callee took the
// arguments off the stack; the stack pointer is kept in ebx, which every
// convention preserves, and restored either way.
[[gnu::naked]] int CallPopsArguments(const void* /*entry*/, const int* /*arguments*/, int /*count*/,
                                     int* /*result*/)
{
    asm(R"(
    push %ebp
    mov %esp, %ebp
    push %ebx
    push %esi
    mov 12(%ebp), %esi
    mov 16(%ebp), %ecx
    mov %esp, %ebx
1:  test %ecx, %ecx
    jz 2f
    push -4(%esi,%ecx,4)
    dec %ecx
    jmp 1b
2:  call *8(%ebp)
    mov 20(%ebp), %ecx
    mov %eax, (%ecx)
    xor %eax, %eax
    cmp %esp, %ebx
    sete %al
    mov %ebx, %esp
    pop %esi
    pop %ebx
    pop %ebp
    ret
)");
}

// Before the first data write or strobe: the send's first two accesses are
// a control write of 0x02 (the strobe released) and a status read.
[[noreturn]] void NotStdcall(const char* entry)
{
    Die(ExitNoPortLibrary,
        "\"%s\" has an entry \"%s\" that is not __stdcall (it left its arguments on the stack); sendword needs a "
        "library whose Inp32 and Out32 are __stdcall; nothing sent",
        PortLibraryName, entry);
}

short PORT_ENTRY FirstRead(short port)
{
    const int arguments[] = {port};
    int result = 0;
    if (!CallPopsArguments(reinterpret_cast<const void*>(Library.Read), arguments, 1, &result))
        NotStdcall("Inp32");
    PortAccess.Read = Library.Read;
    return static_cast<short>(result);
}

void PORT_ENTRY FirstWrite(short port, short value)
{
    const int arguments[] = {port, value};
    int result = 0;
    if (!CallPopsArguments(reinterpret_cast<const void*>(Library.Write), arguments, 2, &result))
        NotStdcall("Out32");
    PortAccess.Write = Library.Write;
}

// What PortAccess holds for an entry bound: the first call's check.
Inp32Entry Checked(Inp32Entry entry)
{
    Library.Read = entry;
    return FirstRead;
}

Out32Entry Checked(Out32Entry entry)
{
    Library.Write = entry;
    return FirstWrite;
}
#else
template <typename Entry>
Entry Checked(Entry entry)
{
    return entry;
}
#endif
}  // namespace

BindResult BindPortAccess()
{
    NarrowLibrarySearch();
    HMODULE library = LoadLibraryA(PortLibraryName);
    if (library == nullptr)
        return Unbound(nullptr);
    const auto read = reinterpret_cast<Inp32Entry>(reinterpret_cast<void*>(GetProcAddress(library, "Inp32")));
    if (read == nullptr)
        return Unbound("Inp32");
    PortAccess.Read = Checked(read);
    const auto write = reinterpret_cast<Out32Entry>(reinterpret_cast<void*>(GetProcAddress(library, "Out32")));
    if (write == nullptr)
        return Unbound("Out32");
    PortAccess.Write = Checked(write);
    return {true, nullptr, {}};
}
