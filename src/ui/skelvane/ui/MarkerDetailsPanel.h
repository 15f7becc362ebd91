#pragma once
// The small panel over the map's upper left corner that shows what the map knows about the
// marker last clicked, with a button that closes it. UI thread; owns its labels, shows the
// details the inspector hands it.

#include "skelvane/app/MarkerDetails.h"

#include <QFrame>

class QFormLayout;
class QLabel;
class QToolButton;

namespace skelvane::ui {

class MarkerDetailsPanel : public QFrame
{
    Q_OBJECT
public:
    explicit MarkerDetailsPanel(QWidget* parent = nullptr);

    // Shown for any kind of marker, hidden for none.
    void showDetails(const app::MarkerDetails& details);
    QLabel* titleLabel() const { return m_title; }
    QToolButton* closeButton() const { return m_close; }
    // The value shown beside a label, or an empty text.
    QString valueOf(const QString& label) const;

signals:
    void closeRequested();

private:
    QLabel* m_title;
    QToolButton* m_close;
    QFormLayout* m_form;
};

} // namespace skelvane::ui
