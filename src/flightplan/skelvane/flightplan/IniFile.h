#pragma once
// INI files as the simulator and the settings file use them: the text of a profile file with
// lookups that behave like the Windows profile functions, and edits that keep every other line
// of the file as it was. Used on the UI thread; an IniText owns only its lines.

#include "skelvane/core/Result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace skelvane::flightplan {

// The longest value a lookup returns, in UTF-16 units (a 2048-unit buffer with its NUL).
inline constexpr qsizetype kIniMaxValueLength = 2047;
// Files larger than this are not read: a flight file is a few hundred kilobytes at most.
inline constexpr qint64 kIniMaxFileSize = 16 * 1024 * 1024;

class IniText
{
public:
    enum class Encoding { Windows1252, Utf16LE, Utf16BE };

    IniText() = default;

    // Decodes a file's bytes: UTF-16 when they start with a UTF-16 byte-order mark, otherwise
    // Windows-1252.
    static IniText fromBytes(const QByteArray& bytes);

    // Reads a file. A missing file gives an empty text; a file that exists but cannot be read,
    // or that is larger than kIniMaxFileSize, gives an error naming it.
    static core::Result<IniText> load(const QString& fileName);

    // The value of `key` in `section` (names compare without regard to case; the first section
    // and the first key of that name count): the text after the first "=" with the blanks
    // around it removed and one pair of enclosing quotes dropped, at most kIniMaxValueLength
    // units long. Empty when the section or key is absent.
    QString value(const QString& section, const QString& key) const;

    // Every key of `section` with its value as value() gives it, keyed by the case-folded key
    // name, for readers that look up many keys of one section.
    QHash<QString, QString> sectionValues(const QString& section) const;

    // Writes `key=value` in `section`: replaces the key's line when it exists, otherwise adds
    // the key at the end of the section, or the section at the end of the text. Names and
    // values that would change the file's structure (a line break, a NUL, "]" in a section
    // name, "=" in a key, a blank name) are refused.
    core::Result<void> setValue(const QString& section, const QString& key, const QString& value);

    // The bytes of the text in its encoding. A Windows-1252 text that holds a character that
    // encoding cannot represent is written as UTF-16 (little-endian with its byte-order mark)
    // so that nothing is lost.
    QByteArray toBytes() const;

    Encoding encoding() const { return m_encoding; }

private:
    struct Line
    {
        QString text;   // without its line break
        QString ending; // "\r\n", "\n", "\r" or empty for a last line without one
    };

    // Index of the first line of the section's body (after its header), or -1.
    qsizetype findSectionBody(const QString& section) const;
    // Calls `visit` with the name and raw value of each key line of the section, in file order,
    // until it returns false.
    void visitSectionKeys(const QString& section,
                          const std::function<bool(const QString&, const QString&)>& visit) const;

    QList<Line> m_lines;
    Encoding m_encoding = Encoding::Windows1252;
};

// Reads one value from an INI file (opened and closed on each call). An absent or unreadable
// file, section or key reads as empty.
QString ReadIniString(const QString& fileName, const QString& section, const QString& key);

// Writes one value into an INI file, creating the file, the section and the key as needed and
// keeping every other line. The file is replaced atomically; a failure names the file.
core::Result<void> WriteIniString(const QString& fileName, const QString& section,
                                  const QString& key, const QString& value);

// Several values in one replacement of the file, set in order (a later one of the same key
// wins). Nothing is written when one cannot be set.
struct IniEntry
{
    QString section;
    QString key;
    QString value;
};
core::Result<void> WriteIniStrings(const QString& fileName, const std::vector<IniEntry>& entries);

} // namespace skelvane::flightplan
