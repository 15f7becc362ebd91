#pragma once
// What the operating system needs of the process before anything else runs: on Windows, where
// libraries may be loaded from and the console of the command line that started the program;
// on Linux, that the allocator gives large freed blocks back. Called first thing in main, on
// the main thread.

namespace skelvane::program {

void prepareProcess();

} // namespace skelvane::program
