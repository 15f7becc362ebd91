/*
 * In builds without a web view, startWebView returns null.
 */
#include "WebStart.h"

#include "skelvane/app/WebAccess.h"

namespace skelvane::program {

std::unique_ptr<app::WebAccess> startWebView(app::Application&)
{
    return nullptr;
}

} // namespace skelvane::program
