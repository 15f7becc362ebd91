#pragma once
// The web view's log category, "skelvane.web": warnings on, debug off. The access key never
// appears in a line.

#include <QLoggingCategory>

namespace skelvane::web {
Q_DECLARE_LOGGING_CATEGORY(lcWeb)
}
