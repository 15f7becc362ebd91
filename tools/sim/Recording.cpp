/*
 * Writes and reads the emulator's recording files. RecordingWriter appends one entry per record
 * after the magic line. readRecording checks that layout entry by entry into memory, and
 * firstConnection filters the result down to what a replay sends. The writer must be opened before
 * write has any effect.
 */
#include "Recording.h"

#include "skelvane/simconnect/RecordCodec.h"

#include <cstring>

namespace skelvane::sim {

using simconnect::readU32;

core::Result<void> RecordingWriter::open(const QString& path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return core::Error{"cannot write recording " + path.toStdString() + ": " +
                           m_file.errorString().toStdString()};
    }
    // The magic is written without its terminating NUL, matching the strlen comparison in
    // readRecording.
    m_file.write(kRecordingMagic, static_cast<qint64>(std::strlen(kRecordingMagic)));
    return {};
}

void RecordingWriter::write(std::uint32_t connection, std::uint32_t millis,
                            const std::uint8_t* record, std::size_t size)
{
    // A write before a successful open, or after a failed one, is dropped silently.
    if (!m_file.isOpen()) {
        return;
    }
    std::uint8_t head[8];
    simconnect::writeU32(head, connection);
    simconnect::writeU32(head + 4, millis);
    // The 8-byte head carries connection and millis; the record follows unchanged, and its first
    // u32 is its own total size.
    m_file.write(reinterpret_cast<const char*>(head), 8);
    m_file.write(reinterpret_cast<const char*>(record), static_cast<qint64>(size));
}

void RecordingWriter::flush()
{
    if (m_file.isOpen()) {
        m_file.flush();
    }
}

core::Result<std::vector<RecordedEntry>> readRecording(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return core::Error{"cannot read recording " + path.toStdString() + ": " +
                           file.errorString().toStdString()};
    }
    const QByteArray all = file.readAll();
    const std::size_t magic = std::strlen(kRecordingMagic);
    if (static_cast<std::size_t>(all.size()) < magic ||
        std::memcmp(all.constData(), kRecordingMagic, magic) != 0) {
        return core::Error{path.toStdString() + " is not an emulator recording"};
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(all.constData());
    const std::size_t size = static_cast<std::size_t>(all.size());
    std::vector<RecordedEntry> entries;
    std::size_t at = magic;
    while (at < size) {
        // Each entry needs the 8-byte head plus the record's 4-byte size field. For example, right
        // after the 25-byte magic, the first entry's size is read at offset 33.
        if (size - at < 8 + 4) {
            return core::Error{path.toStdString() + ": truncated entry at offset " +
                               std::to_string(at)};
        }
        RecordedEntry e;
        e.connection = readU32(p + at);
        e.millis = readU32(p + at + 4);
        const std::uint32_t recordSize = readU32(p + at + 8);
        // The size counts the whole record, size field included, so a 20-byte record ends the
        // entry 28 bytes after it starts.
        if (recordSize > size - at - 8) {
            return core::Error{path.toStdString() + ": truncated record at offset " +
                               std::to_string(at + 8)};
        }
        // The first error stops the read, and no partial list is returned.
        if (auto ok = simconnect::checkRecord(p + at + 8, recordSize); !ok) {
            return core::Error{path.toStdString() + ": bad record at offset " +
                               std::to_string(at + 8) + ": " + ok.error()};
        }
        e.record.assign(p + at + 8, p + at + 8 + recordSize);
        entries.push_back(std::move(e));
        at += 8 + recordSize;
    }
    return entries;
}

std::vector<RecordedEntry> firstConnection(const std::vector<RecordedEntry>& entries)
{
    std::vector<RecordedEntry> out;
    if (entries.empty()) {
        return out;
    }
    // The first connection is the one of the first entry in the file, not the lowest number. Its
    // entries are kept in file order even when interleaved with others.
    const std::uint32_t first = entries.front().connection;
    for (const auto& e : entries) {
        if (e.connection == first) {
            out.push_back(e);
        }
    }
    return out;
}

} // namespace skelvane::sim
