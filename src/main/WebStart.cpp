#include "WebStart.h"

#include "skelvane/web/WebView.h"

namespace skelvane::program {

std::unique_ptr<QObject> startWebView(app::Application& core)
{
    auto view = std::make_unique<web::WebView>(core);
    if (!view->start()) {
        return nullptr;
    }
    return view;
}

} // namespace skelvane::program
