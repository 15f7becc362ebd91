/*
 * Defines lcApp under the rule name skelvane.app, with warnings as its default threshold.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcApp, "skelvane.app", QtWarningMsg)
