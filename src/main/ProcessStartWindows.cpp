#include "ProcessStart.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace skelvane::program {

void prepareProcess()
{
    // Libraries are loaded from the program's folder and Windows' own folders only, never from
    // the current directory or PATH, where anyone could have dropped one.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // The program has no console of its own; started from one, its answers (--help, errors)
    // go there, unless they are redirected already.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool redirected =
        out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
    if (!redirected && AttachConsole(ATTACH_PARENT_PROCESS)) {
        [[maybe_unused]] FILE* reopened = std::freopen("CONOUT$", "w", stdout);
        reopened = std::freopen("CONOUT$", "w", stderr);
    }
}

} // namespace skelvane::program
