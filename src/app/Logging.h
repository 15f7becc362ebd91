#pragma once
// The application core's log category: warnings on, debug off.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
