#pragma once
// What the window may do with the web view without knowing it: whether it serves, switch it on
// and off, the address a browser opens (with its access key), and a new key that refuses every
// device holding the old one. The web view implements it; the program's main hands it to the
// window (none where the build has no web view). UI thread.

#include <QObject>
#include <QString>

namespace skelvane::app {

// The entries of the plan picture's context menu for the web view (UTF-8).
inline constexpr char kMenuWebView[] = "Vue web (tablette)";
inline constexpr char kMenuWebAddress[] = "Adresse et QR code de la vue web\xe2\x80\xa6";
inline constexpr char kMenuWebNewKey[] = "Nouvelle cl\xc3\xa9 de la vue web";
// Their tooltip where the program has no web view.
inline constexpr char kWebViewMissingHint[] =
    "La vue web n'existe pas encore dans cette version du programme.";

class WebAccess : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isRunning() const = 0;
    // Starts or stops serving and keeps the choice in param.ini ([WEB] Enabled). Switching on
    // may fail (the port taken): the reason goes to the journal list and isRunning() stays
    // false.
    virtual void setRunning(bool on) = 0;
    // "http://HOST:PORT/?key=KEY"; empty while not running.
    virtual QString addressToOpen() const = 0;
    // A new access key, kept in param.ini: every browser with the old one is refused from now
    // on, its live stream closed.
    virtual void renewKey() = 0;

signals:
    // Running or not, the address or the key changed.
    void changed();
};

} // namespace skelvane::app
