#pragma once
// The small window that asks for the pilot's SimBrief identity the first time the plan is
// fetched (and again when SimBrief did not know it): the Pilot ID or the username, and where
// to find each. Window-modal, answered by its accepted() signal; UI thread; owns its widgets.

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace skelvane::ui {

class SimbriefIdentityDialog : public QDialog
{
    Q_OBJECT
public:
    // Opens with the entries already known (empty at first use).
    SimbriefIdentityDialog(const QString& pilotId, const QString& username,
                           QWidget* parent = nullptr);

    QLineEdit* pilotIdField() const { return m_pilotId; }
    QLineEdit* usernameField() const { return m_username; }
    QString pilotId() const;
    QString username() const;

private:
    void check();

    QLineEdit* m_pilotId;
    QLineEdit* m_username;
    QLabel* m_problem;
    QDialogButtonBox* m_buttons;
};

} // namespace skelvane::ui
