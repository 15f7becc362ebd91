#pragma once
// The small window of the web view's address: the address to open (with its access key) as
// text to select and copy, and its QR code for a tablet's camera. Follows the web view: a new
// key or a switch on or off shows at once. Modeless; UI thread; owns its widgets.

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;

namespace skelvane::app {
class WebAccess;
}

namespace skelvane::ui {

class WebAddressDialog : public QDialog
{
    Q_OBJECT
public:
    // The QR code's side, quiet zone included, in pixels at most (whole pixels a module, at
    // least kMinModulePixels): read at arm's length by a tablet's camera.
    static constexpr int kQrPixels = 330;
    static constexpr int kMinModulePixels = 4;

    explicit WebAddressDialog(app::WebAccess& access, QWidget* parent = nullptr);

    QLineEdit* addressField() const { return m_address; }
    QLabel* qrLabel() const { return m_qr; }
    // The picture shown, null while the web view is off.
    const QImage& qrImage() const { return m_qrImage; }

private:
    void refresh();

    QPointer<app::WebAccess> m_access;
    QLabel* m_caption;
    QLineEdit* m_address;
    QLabel* m_qr;
    QImage m_qrImage;
};

} // namespace skelvane::ui
