#include "ProcessStart.h"

namespace skelvane::program {

void prepareProcess() {}

} // namespace skelvane::program
