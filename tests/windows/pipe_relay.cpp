// skelvane-pipe-relay NAME PORT READY_FILE: plays the simulator's local pipe for the Windows
// tests. It opens the named pipe \\.\pipe\NAME, writes READY_FILE (Wine hands a program's
// output over only when it ends), and carries each connection's bytes to the emulator on
// 127.0.0.1:PORT and back, until it is killed.
#include "PipeRelay.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = false;
    const uint port = args.size() == 4 ? args[2].toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) {
        QTextStream(stderr) << "usage: skelvane-pipe-relay NAME PORT READY_FILE\n";
        return 2;
    }
    PipeRelay relay;
    if (!relay.listen(args[1], static_cast<quint16>(port))) {
        QTextStream(stderr) << "skelvane-pipe-relay: cannot open the pipe " << args[1] << '\n';
        return 1;
    }
    QFile ready(args[3]);
    if (!ready.open(QIODevice::WriteOnly) || ready.write("relaying\n") < 0) {
        QTextStream(stderr) << "skelvane-pipe-relay: cannot write " << args[3] << '\n';
        return 1;
    }
    ready.close();
    return QCoreApplication::exec();
}
