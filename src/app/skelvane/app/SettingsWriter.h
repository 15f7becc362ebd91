#pragma once
// The one way the program writes its settings file (param.ini). A write reads the file, sets
// its keys and replaces the file, on a thread of its own; writes happen one at a time, in the
// order they were asked for, and what is asked while one is under way goes together into the
// next. Two parts of the program changing the file never lose each other's lines, and the UI
// thread never waits on the disk.

#include "skelvane/flightplan/IniFile.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <vector>

namespace skelvane::app {

class SettingsWriter : public QObject
{
    Q_OBJECT
public:
    using Entry = flightplan::IniEntry;
    using FailureHandler = std::function<void(const QString& reason)>;

    explicit SettingsWriter(QString file, QObject* parent = nullptr);
    ~SettingsWriter() override; // writes what was asked before it goes

    const QString& file() const { return m_file; }

    // Asks for `entries` to be written (in order). When the write fails, `failed` gets the
    // reason on this object's thread, unless `context` is gone by then.
    void write(std::vector<Entry> entries, QObject* context, FailureHandler failed);

private:
    struct Request
    {
        std::vector<Entry> entries;
        QPointer<QObject> context;
        FailureHandler failed;
    };
    void startNext();
    static std::vector<Entry> entriesOf(const std::vector<Request>& requests);

    QString m_file;
    QThreadPool m_thread; // one thread
    std::vector<Request> m_waiting;
    bool m_writing = false;
};

} // namespace skelvane::app
