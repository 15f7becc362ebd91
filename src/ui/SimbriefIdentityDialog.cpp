/*
 * Asks for one of two account identifiers, a pilot ID or a user name, prefilled with the caller's
 * values. Every edit of either field reruns check. check passes both trimmed texts to
 * app::simbriefIdentityProblem, shows the returned message under the form, and enables the OK
 * button only when that message is empty. The caller reads pilotId and username, both trimmed,
 * once the dialog is accepted.
 */
#include "skelvane/ui/SimbriefIdentityDialog.h"

#include "skelvane/app/SimbriefLoader.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace skelvane::ui {

SimbriefIdentityDialog::SimbriefIdentityDialog(const QString& pilotId, const QString& username,
                                               QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SimbriefIdentityDialog"));
    setWindowTitle(QStringLiteral("Votre compte SimBrief"));
    auto* layout = new QVBoxLayout(this);
    // Plain text, so the bullets and line breaks show as written; %1 is filled with the section
    // name the loader uses.
    auto* help = new QLabel(
        QStringLiteral(
            "Pour charger votre dernier plan, Skelvane demande \u00e0 SimBrief le plan de votre "
            "compte ; aucun mot de passe n'est n\u00e9cessaire. Un seul des deux suffit :\n"
            "\u2022 le Pilot ID : un nombre, sur simbrief.com, page \u00ab Account "
            "Settings \u00bb, en haut ;\n"
            "\u2022 le nom d'utilisateur : votre alias Navigraph, celui avec lequel vous vous "
            "connectez \u00e0 SimBrief.\n"
            "Il est gard\u00e9 dans param.ini, section [%1].")
            .arg(QString::fromLatin1(app::kSimbriefSection)),
        this);
    help->setWordWrap(true);
    help->setTextFormat(Qt::PlainText);
    layout->addWidget(help);
    auto* form = new QFormLayout;
    m_pilotId = new QLineEdit(pilotId, this);
    m_pilotId->setObjectName(QStringLiteral("SimbriefPilotId"));
    m_pilotId->setPlaceholderText(QStringLiteral("123456"));
    // Length limits only; any characters can still be typed, and validity is decided by
    // simbriefIdentityProblem.
    m_pilotId->setMaxLength(12);
    form->addRow(QStringLiteral("Pilot ID"), m_pilotId);
    m_username = new QLineEdit(username, this);
    m_username->setObjectName(QStringLiteral("SimbriefUsername"));
    m_username->setMaxLength(64);
    form->addRow(QStringLiteral("ou nom d'utilisateur"), m_username);
    layout->addLayout(form);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("SimbriefIdentityProblem"));
    m_problem->setWordWrap(true);
    m_problem->setTextFormat(Qt::PlainText);
    layout->addWidget(m_problem);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Charger le plan"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_buttons);
    connect(m_pilotId, &QLineEdit::textChanged, this, &SimbriefIdentityDialog::check);
    connect(m_username, &QLineEdit::textChanged, this, &SimbriefIdentityDialog::check);
    // Run once here so the OK button starts enabled or disabled to match the prefilled values,
    // before any edit.
    check();
}

QString SimbriefIdentityDialog::pilotId() const
{
    // Trimmed so that stray spaces neither fail the check nor reach the caller.
    return m_pilotId->text().trimmed();
}

QString SimbriefIdentityDialog::username() const
{
    return m_username->text().trimmed();
}

void SimbriefIdentityDialog::check()
{
    const QString problem = app::simbriefIdentityProblem(pilotId(), username());
    // Nothing typed yet is no mistake: the help above says what to type.
    m_problem->setText(pilotId().isEmpty() && username().isEmpty() ? QString() : problem);
    // OK follows the problem itself and not the text shown: with both fields empty the message is
    // hidden, yet OK stays disabled whenever the check reports a problem.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}

} // namespace skelvane::ui
