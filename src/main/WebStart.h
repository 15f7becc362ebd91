#pragma once
// The web view beside the window: made after the application core, serving from the start when
// param.ini enables it, switched on and off by the window's menu, and gone before the core. Main
// thread.

#include <memory>

namespace skelvane::app {
class Application;
class WebAccess;
} // namespace skelvane::app

namespace skelvane::program {

// The web view (started when param.ini enables it), or null where the build has none.
std::unique_ptr<app::WebAccess> startWebView(app::Application& core);

} // namespace skelvane::program
