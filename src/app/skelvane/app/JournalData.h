#pragma once
// The journal's aircraft values taken from the user-aircraft data block: the one place where the
// journal meets the wire format.

#include "skelvane/journal/JournalWriter.h"
#include "skelvane/simconnect/SimData.h"

namespace skelvane::app {

// Numbers as they are; texts decoded from their fixed-width Windows-1252 fields.
journal::JournalFields journalFields(const simconnect::SIMDATA_STRUCT& data);

} // namespace skelvane::app
