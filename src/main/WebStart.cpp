#include "WebStart.h"

#include "skelvane/web/WebView.h"

namespace skelvane::program {

std::unique_ptr<app::WebAccess> startWebView(app::Application& core)
{
    auto view = std::make_unique<web::WebView>(core);
    // Off, or unable to start (the reason is in the journal list): the menu may switch it on.
    view->start();
    return view;
}

} // namespace skelvane::program
