/*
 * Shows the web view's address as read-only text and as a QR code, with a caption that says either
 * how to start the view or who can see the map. The constructor stacks caption, address field,
 * code and Close button, then ties refresh to the access object's changed signal and calls it
 * once, so the dialog always follows the current address. An empty address clears the field and
 * the code.
 */
#include "skelvane/ui/WebAddressDialog.h"

#include "skelvane/app/WebAccess.h"
#include "skelvane/ui/QrCode.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>

namespace skelvane::ui {

WebAddressDialog::WebAddressDialog(app::WebAccess& access, QWidget* parent)
    : QDialog(parent)
    , m_access(&access)
{
    setObjectName(QStringLiteral("WebAddressDialog"));
    setWindowTitle(QStringLiteral("Vue web"));
    auto* layout = new QVBoxLayout(this);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("WebAddressCaption"));
    m_caption->setWordWrap(true);
    layout->addWidget(m_caption);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("WebAddress"));
    m_address->setReadOnly(true);
    // Keeps the address field at least as wide as the code below it.
    m_address->setMinimumWidth(kQrPixels);
    layout->addWidget(m_address);
    m_qr = new QLabel(this);
    m_qr->setObjectName(QStringLiteral("WebAddressQr"));
    m_qr->setAlignment(Qt::AlignCenter);
    m_qr->setMinimumSize(kQrPixels, kQrPixels);
    // The code's own white quiet zone needs a white ground around it, whatever the style.
    m_qr->setAutoFillBackground(true);
    QPalette white = m_qr->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_qr->setPalette(white);
    layout->addWidget(m_qr, 0, Qt::AlignHCenter);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Refreshes on every change, so starting, stopping or a new key redraws the dialog while it is
    // open.
    connect(&access, &app::WebAccess::changed, this, &WebAddressDialog::refresh);
    refresh();
}

void WebAddressDialog::refresh()
{
    // A null access object counts as a stopped web view.
    const QString address = m_access ? m_access->addressToOpen() : QString();
    if (address.isEmpty()) {
        m_caption->setText(QStringLiteral("La vue web est arrêtée : cochez « %1 » dans le menu "
                                          "pour la démarrer.")
                               .arg(QString::fromUtf8(app::kMenuWebView)));
        m_address->clear();
        // Keeps the stored image null together with the cleared label, so both say "no code".
        m_qrImage = QImage();
        m_qr->clear();
        return;
    }
    m_caption->setText(
        QStringLiteral(
            "Ouvrez cette adresse sur la tablette, ou visez ce code avec son appareil photo. "
            "Quiconque la connaît voit la carte : « %1 » refuse tous les appareils.")
            .arg(QString::fromUtf8(app::kMenuWebNewKey)));
    m_address->setText(address);
    // Shows the start of a long address rather than its end.
    m_address->setCursorPosition(0);
    // Picks whole pixels per module so the code and its quiet zone fit within kQrPixels, but never
    // below kMinModulePixels.
    m_qrImage = qrCodeImage(address, qrModulePixels(address, kQrPixels, kMinModulePixels));
    m_qr->setPixmap(QPixmap::fromImage(m_qrImage));
}

} // namespace skelvane::ui
