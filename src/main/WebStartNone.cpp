#include "WebStart.h"

namespace skelvane::program {

std::unique_ptr<QObject> startWebView(app::Application&)
{
    return nullptr;
}

} // namespace skelvane::program
