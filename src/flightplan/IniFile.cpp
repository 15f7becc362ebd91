/*
 * Reads an INI file into a list of lines, each keeping its own line ending, so that a rewrite
 * leaves every untouched line byte for byte as it was. fromBytes picks UTF-16 from a byte-order
 * mark, or else Windows-1252, and splits the text into lines. Lookups scan those lines, matching
 * section and key names without regard to case, and setValue edits or inserts lines in place.
 * toBytes joins the lines and encodes them again. WriteIniStrings loads the file, applies every
 * entry in memory, then replaces the file through QSaveFile, retrying the final rename.
 */
#include "skelvane/flightplan/IniFile.h"

#include "skelvane/core/Text8.h"
#include "skelvane/flightplan/Blanks.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <chrono>
#include <thread>

namespace skelvane::flightplan {

namespace {

// A file that starts with either mark is decoded as UTF-16 of that byte order, and the encoding is
// remembered so toBytes writes the same mark back.
constexpr char kBomLE[] = "\xFF\xFE";
constexpr char kBomBE[] = "\xFE\xFF";

// The name of a section header line ("[name]", blanks allowed around and inside the
// brackets), or a null string when the line is not a header.
QString sectionName(const QString& line)
{
    // Most lines are keys: find that out before building any text.
    qsizetype first = 0;
    // Skips leading blanks by index, so a non-header line costs no allocation.
    while (first < line.size() && isBlankChar(line[first])) {
        ++first;
    }
    if (first == line.size() || line[first] != u'[') {
        return {};
    }
    // Example: "  [ Flight ] x" trims to "[ Flight ] x" with close at 9, so characters 1 to 8 give
    // " Flight ", trimmed to "Flight". With no ']', the name runs to the end of the line.
    const QString text = trimBlanks(line);
    const qsizetype close = text.indexOf(u']');
    const QString name =
        trimBlanks(QStringView(text).sliced(1, (close < 0 ? text.size() : close) - 1));
    // An empty name such as "[]" still counts as a header, whatever trimBlanks returns for an
    // empty view.
    return name.isNull() ? QStringLiteral("") : name;
}

bool isSectionHeader(const QString& line)
{
    return !sectionName(line).isNull();
}

// Splits "key = value"; false when the line holds no "=".
bool splitKeyLine(const QString& line, QString& key, QString& value)
{
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; lines with no '=', such
    // as comments and blanks, are skipped by every caller.
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) {
        return false;
    }
    key = trimBlanks(QStringView(line).first(eq));
    value = trimBlanks(QStringView(line).sliced(eq + 1));
    return true;
}

// The value as a lookup returns it: one pair of enclosing quotes dropped, bounded length
// (never ending on half of a surrogate pair).
QString lookupValue(QString value)
{
    // Quotes are dropped only when the same character opens and closes the value: 'x' gives x,
    // while "x' is kept whole.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.sliced(1, value.size() - 2);
    }
    if (value.size() > kIniMaxValueLength) {
        qsizetype n = kIniMaxValueLength;
        // Cutting after a high surrogate would keep half of a pair, so the cut moves one character
        // earlier.
        if (value[n - 1].isHighSurrogate()) {
            --n;
        }
        value.truncate(n);
    }
    return value;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasLineBreakOrNul(const QString& text)
{
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\0') {
            return true;
        }
    }
    return false;
}

} // namespace

IniText IniText::fromBytes(const QByteArray& bytes)
{
    IniText ini;
    QString text;
    // The two marks differ, so at most one of them matches; its two bytes are removed before
    // decoding.
    if (bytes.startsWith(kBomLE) || bytes.startsWith(kBomBE)) {
        const bool le = bytes.startsWith(kBomLE);
        ini.m_encoding = le ? Encoding::Utf16LE : Encoding::Utf16BE;
        QStringDecoder decode(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        text = decode(QByteArrayView(bytes).sliced(2));
    } else {
        ini.m_encoding = Encoding::Windows1252;
        text = QString::fromStdString(
            core::decodeWindows1252(std::string_view(bytes.constData(), bytes.size())));
    }

    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        // CR, LF and CRLF each end one line. "a\r\nb" gives {"a", "\r\n"} and {"b", ""}. A text
        // that ends with a break adds no empty last line, and empty input gives no lines.
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') {
            ++end;
        }
        Line line{text.sliced(pos, end - pos), QString()};
        if (end < text.size()) {
            const bool crlf = text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n';
            line.ending = text.sliced(end, crlf ? 2 : 1);
        }
        pos = end + line.ending.size();
        ini.m_lines.append(std::move(line));
    }
    return ini;
}

core::Result<IniText> IniText::load(const QString& fileName)
{
    // A missing file is not an error: it reads as an empty text, so a write creates the file.
    if (!QFileInfo::exists(fileName)) {
        return IniText();
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return core::Error{"Cannot read " + fileName.toStdString() + ": " +
                           file.errorString().toStdString()};
    }
    // The reported size is checked before reading; the bounded read below still guards against a
    // file that grows.
    if (file.size() > kIniMaxFileSize) {
        return core::Error{"Cannot read " + fileName.toStdString() + ": the file is larger than " +
                           std::to_string(kIniMaxFileSize / (1024 * 1024)) + " MB"};
    }
    // Read one byte past the limit so that a file that grows while we read is still bounded.
    const QByteArray bytes = file.read(kIniMaxFileSize + 1);
    if (bytes.size() > kIniMaxFileSize) {
        return core::Error{"Cannot read " + fileName.toStdString() + ": the file is too large"};
    }
    if (file.error() != QFileDevice::NoError) {
        return core::Error{"Cannot read " + fileName.toStdString() + ": " +
                           file.errorString().toStdString()};
    }
    return fromBytes(bytes);
}

// Only the first header with the name counts, so keys under a later repeat of the section are
// never read or written.
qsizetype IniText::findSectionBody(const QString& section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QString name = sectionName(m_lines[i].text);
        if (!name.isNull() && sameName(name, section)) {
            return i + 1;
        }
    }
    return -1;
}

void IniText::visitSectionKeys(
    const QString& section, const std::function<bool(const QString&, const QString&)>& visit) const
{
    const qsizetype body = findSectionBody(section);
    if (body < 0) {
        return;
    }
    QString lineKey;
    QString lineValue;
    // The body ends at the next header or at the end of the file; visit returns false to stop the
    // scan.
    for (qsizetype i = body; i < m_lines.size() && !isSectionHeader(m_lines[i].text); ++i) {
        if (splitKeyLine(m_lines[i].text, lineKey, lineValue) && !visit(lineKey, lineValue)) {
            return;
        }
    }
}

QString IniText::value(const QString& section, const QString& key) const
{
    QString value;
    // The first matching key wins. An absent key or section leaves the string empty.
    visitSectionKeys(section, [&](const QString& lineKey, const QString& lineValue) {
        if (!sameName(lineKey, key)) {
            return true;
        }
        value = lookupValue(lineValue);
        return false;
    });
    return value;
}

QHash<QString, QString> IniText::sectionValues(const QString& section) const
{
    QHash<QString, QString> values;
    visitSectionKeys(section, [&](const QString& lineKey, const QString& lineValue) {
        // The first line of a key wins, as in a lookup.
        const QString folded = lineKey.toCaseFolded();
        if (!values.contains(folded)) {
            values.insert(folded, lookupValue(lineValue));
        }
        return true;
    });
    return values;
}

core::Result<void> IniText::setValue(const QString& section, const QString& key,
                                     const QString& value)
{
    // These names would change the line structure once written: a ']' ends the header early, an
    // '=' moves the key split, and a leading '[' turns the key line into a header.
    if (trimBlanks(section).isEmpty() || hasLineBreakOrNul(section) || section.contains(u']')) {
        return core::Error{"invalid section name \"" + section.toStdString() + "\""};
    }
    if (trimBlanks(key).isEmpty() || hasLineBreakOrNul(key) || key.contains(u'=') ||
        trimBlanks(key).startsWith(u'[')) {
        return core::Error{"invalid key name \"" + key.toStdString() + "\""};
    }
    if (hasLineBreakOrNul(value)) {
        return core::Error{"the value of " + key.toStdString() + " holds a line break"};
    }

    // New lines reuse the first line ending found in the file, and CRLF when it has none.
    QString newline = QStringLiteral("\r\n");
    for (const Line& line : std::as_const(m_lines)) {
        if (!line.ending.isEmpty()) {
            newline = line.ending;
            break;
        }
    }
    const QString keyLine = key + u'=' + value;

    // Inserting after a last line that has no line break gives that line one.
    const auto insertAt = [&](qsizetype at, QList<Line> lines) {
        if (at > 0 && m_lines[at - 1].ending.isEmpty()) {
            m_lines[at - 1].ending = newline;
        }
        for (Line& line : lines) {
            m_lines.insert(at++, std::move(line));
        }
    };

    const qsizetype body = findSectionBody(section);
    if (body < 0) {
        // A missing section is appended at the end of the file as a header followed by the key
        // line.
        insertAt(m_lines.size(), {Line{u'[' + section + u']', newline}, Line{keyLine, newline}});
        return {};
    }
    // A new key goes after the last non-blank line of its section. With the header at 3, keys at 4
    // and 5, a blank at 6 and the next header at 7, it is inserted at 6, keeping the blank
    // separator.
    qsizetype lastContent = body - 1; // the header itself when the section is empty
    QString lineKey;
    QString lineValue;
    for (qsizetype i = body; i < m_lines.size() && !isSectionHeader(m_lines[i].text); ++i) {
        if (splitKeyLine(m_lines[i].text, lineKey, lineValue) && sameName(lineKey, key)) {
            // Only the first matching line changes; its ending is kept, and the key takes the
            // caller's spelling.
            m_lines[i].text = keyLine;
            return {};
        }
        if (!trimBlanks(m_lines[i].text).isEmpty()) {
            lastContent = i;
        }
    }
    insertAt(lastContent + 1, {Line{keyLine, newline}});
    return {};
}

QByteArray IniText::toBytes() const
{
    QString text;
    for (const Line& line : m_lines) {
        text += line.text;
        text += line.ending;
    }
    // Windows-1252 is kept only when every character fits; otherwise the whole file is written as
    // UTF-16LE with a byte-order mark.
    if (m_encoding == Encoding::Windows1252) {
        bool lossy = false;
        const std::string bytes = core::encodeWindows1252(text.toStdString(), &lossy);
        if (!lossy) {
            return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
        }
    }
    const bool be = m_encoding == Encoding::Utf16BE;
    QStringEncoder encode(be ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
    QByteArray bytes = be ? QByteArray(kBomBE, 2) : QByteArray(kBomLE, 2);
    bytes += QByteArray(encode(text));
    return bytes;
}

QString ReadIniString(const QString& fileName, const QString& section, const QString& key)
{
    const core::Result<IniText> ini = IniText::load(fileName);
    // A load failure reads as an empty string, the same as a missing key.
    return ini ? ini.value().value(section, key) : QString();
}

core::Result<void> WriteIniString(const QString& fileName, const QString& section,
                                  const QString& key, const QString& value)
{
    return WriteIniStrings(fileName, {{section, key, value}});
}

core::Result<void> WriteIniStrings(const QString& fileName, const std::vector<IniEntry>& entries)
{
    // A failing entry returns before anything is written, so the file is left unchanged.
    core::Result<IniText> ini = IniText::load(fileName);
    if (!ini) {
        return core::Error{ini.error()}; // names the file already
    }
    for (const IniEntry& e : entries) {
        if (core::Result<void> set = ini.value().setValue(e.section, e.key, e.value); !set) {
            return core::Error{"Cannot write " + fileName.toStdString() + ": " + set.error()};
        }
    }
    const QByteArray bytes = ini.value().toBytes();
    // The new text replaces the file in one rename. On Windows that rename is refused while
    // anyone (this program's own readers included) has the file open for a moment: a few more
    // tries, a little apart, before the write is reported as failed.
    constexpr int kTries = 12; // about 1.6 s of waits in all
    // Each try rewrites the whole text to a new QSaveFile; the waits grow 25, 50, … 275 ms, 25 ×
    // 66 = 1650 ms across the 11 waits.
    for (int attempt = 1;; ++attempt) {
        QSaveFile file(fileName);
        // Failing to open or write is reported at once; only a failed commit is retried.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return core::Error{"Cannot write " + fileName.toStdString() + ": " +
                               file.errorString().toStdString()};
        }
        if (file.commit()) {
            return {};
        }
        if (attempt == kTries) {
            return core::Error{"Cannot write " + fileName.toStdString() + ": " +
                               file.errorString().toStdString()};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25 * attempt));
    }
}

} // namespace skelvane::flightplan
