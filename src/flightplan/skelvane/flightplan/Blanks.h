#pragma once
// Trimming as the plan files need it: every character up to U+0020 (spaces, tabs, line breaks
// and other control characters) counts as a blank, the same rule core::trimmed applies to
// 8-bit texts.

#include <QString>
#include <QStringView>

namespace skelvane::flightplan {

inline bool isBlankChar(QChar c)
{
    return c.unicode() <= 0x20;
}

inline QString trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankChar(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlankChar(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin).toString();
}

} // namespace skelvane::flightplan
