#pragma once
// The port a starting service (the emulator, the journal server) prints as
// "listening on 127.0.0.1:PORT" on its first line; 0 when it does not come within 15 s.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

namespace skelvane::testing {

inline int waitListening(QProcess& process)
{
    QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!deadline.hasExpired() && !out.contains('\n')) {
        process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        out += process.readAllStandardOutput();
    }
    const auto m = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"))
                       .match(QString::fromLatin1(out));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace skelvane::testing
