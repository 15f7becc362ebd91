#pragma once
// The web view beside the window: started after the application core when param.ini enables
// it, and gone before the core. Main thread.

#include <QObject>

#include <memory>

namespace skelvane::app {
class Application;
}

namespace skelvane::program {

// The running web view (its owner object), or null when it is off or could not start.
std::unique_ptr<QObject> startWebView(app::Application& core);

} // namespace skelvane::program
