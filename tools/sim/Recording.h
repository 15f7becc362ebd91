#pragma once
// Record and replay of the record streams the emulator sends. The file starts with the line
// "SKELVANE-SIM-RECORDING 1\n"; each entry is the connection number (u32 LE), the
// milliseconds since that connection's Open (u32 LE), then one record, which carries its own
// size. Plain values and one writer object, on the emulator's thread.

#include "skelvane/core/Result.h"
#include "skelvane/simconnect/Wire.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

namespace skelvane::sim {

inline constexpr char kRecordingMagic[] = "SKELVANE-SIM-RECORDING 1\n";

struct RecordedEntry
{
    std::uint32_t connection = 0;
    std::uint32_t millis = 0;
    simconnect::Bytes record;
};

class RecordingWriter
{
public:
    core::Result<void> open(const QString& path);
    void write(std::uint32_t connection, std::uint32_t millis, const std::uint8_t* record,
               std::size_t size);
    void flush();
    bool isOpen() const { return m_file.isOpen(); }

private:
    QFile m_file;
};

// All entries of a recording; a truncated or malformed file is an error naming the offset.
core::Result<std::vector<RecordedEntry>> readRecording(const QString& path);

// The records of the first connection in the file, in order (what a replay sends).
std::vector<RecordedEntry> firstConnection(const std::vector<RecordedEntry>& entries);

} // namespace skelvane::sim
