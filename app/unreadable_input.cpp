/*
 * Turns a failed read's errno into words for the user, looking first for a closed input and then
 * for a directory. On Windows the standard input handle itself is examined as well; elsewhere
 * errno alone decides.
 */
#include "unreadable_input.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

namespace {
bool IsDirectory(HANDLE handle)
{
    // Windows Vista and later (and Wine, whose plain call fails on the
    // handle it makes of an inherited descriptor); XP has only the plain one.
    struct BasicInfo {
        // Laid out as Windows' FILE_BASIC_INFO: the attributes follow four times.
        LARGE_INTEGER Times[4];
        DWORD Attributes;
    } basic;
    using ByHandleEx = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
    constexpr int FileBasicInfoClass = 0;
    // Looked up at run time, since a program that imports an entry its system lacks does not start
    // at all.
    if (const FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx");
        found != nullptr)
        return reinterpret_cast<ByHandleEx>(reinterpret_cast<void*>(found))(handle, FileBasicInfoClass, &basic,
                                                                            sizeof basic) &&
               (basic.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    BY_HANDLE_FILE_INFORMATION information;
    // A failed query counts as no directory, which leaves the answer to strerror.
    return GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
}  // namespace

const char* UnreadableInput(int error)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Tested before IsDirectory, which needs a real handle to ask about.
    if (error == EBADF || input == nullptr || input == INVALID_HANDLE_VALUE)
        return "it is closed";
    if (IsDirectory(input))
        return "it is a directory";
    return std::strerror(error);
}
#else
const char* UnreadableInput(int error)
{
    if (error == EBADF)
        return "it is closed";
    if (error == EISDIR)
        return "it is a directory";
    return std::strerror(error);
}
#endif
