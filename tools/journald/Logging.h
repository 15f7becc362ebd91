#pragma once
// The journal server's log category: warnings on, debug off unless QT_LOGGING_RULES says so.

#include <QLoggingCategory>

namespace skelvane::journald {
Q_DECLARE_LOGGING_CATEGORY(lcJournald)
}
