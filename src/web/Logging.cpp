#include "Logging.h"

namespace skelvane::web {
Q_LOGGING_CATEGORY(lcWeb, "skelvane.web", QtWarningMsg)
}
