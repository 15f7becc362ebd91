#pragma once
// What the main window shows, as plain values, and what it forwards. The application core
// writes the view state; the window reads it and repaints only the part a signal names. The
// window's actions reach the core through WindowCommands. Lives on the UI thread; owned by the
// application core.

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

namespace skelvane::app {

class FlightPlanCommands;

// The top bar's initial caption: 34 asterisks.
inline constexpr char kTopBarInitialCaption[] = "**********************************";

class ViewState : public QObject
{
    Q_OBJECT
public:
    // The parts of the window that a change concerns.
    enum class Part {
        Caption,   // the window caption
        TopBar,    // Label1 .. Label5
        Status,    // the status bar panels
        Journal,   // ListBox1 (also announced line by line, below)
        Mission,   // the MISSION bar's caption
        Distances, // LabWin, LabDir, LabTot, LabRest
        Options,   // the options panel's check boxes and lists
        Startup,   // a start-up message for a modal box
        Landing,   // the landing report over the map
    };
    Q_ENUM(Part)

    // The top bar's labels by their number in the window (Label1 .. Label5).
    enum class TopLabel { Label1 = 1, Label2, Label3, Label4, Label5 };
    // The status bar's panels: 0 connection state, 1 message count, 2 library state, and
    // beyond the three panels of the layout, 3 the state of the journal exchange.
    static constexpr int kStatusPanels = 4;

    explicit ViewState(QObject* parent = nullptr)
        : QObject(parent)
    {
        m_labels.fill(QString::fromLatin1(kTopBarInitialCaption));
    }

    // --- Window ---------------------------------------------------------------------------
    const QString& caption() const { return m_caption; }
    void setCaption(const QString& text) { set(m_caption, text, Part::Caption); }

    // Empty unless start-up stopped with a message the window shows in a modal box.
    const QString& startupMessage() const { return m_startupMessage; }
    void setStartupMessage(const QString& text) { set(m_startupMessage, text, Part::Startup); }

    // --- Top bar --------------------------------------------------------------------------
    const QString& label(TopLabel which) const { return m_labels[index(which)]; }
    void setLabel(TopLabel which, const QString& text)
    {
        set(m_labels[index(which)], text, Part::TopBar);
    }

    // --- Status bar -----------------------------------------------------------------------
    const QString& statusPanel(int panel) const { return m_status.at(panel); }
    void setStatusPanel(int panel, const QString& text)
    {
        set(m_status.at(panel), text, Part::Status);
    }

    // --- Left panel: the MISSION caption and the journal list ------------------------------
    const QString& missionCaption() const { return m_mission; }
    void setMissionCaption(const QString& text) { set(m_mission, text, Part::Mission); }

    // Newest line first.
    const QStringList& journalLines() const { return m_journal; }
    void insertJournalLine(const QString& line)
    {
        m_journal.prepend(line);
        emit journalLineInserted(line);
        emit changed(Part::Journal);
    }
    void clearJournal()
    {
        if (m_journal.isEmpty()) {
            return;
        }
        m_journal.clear();
        emit journalCleared();
        emit changed(Part::Journal);
    }

    // --- The last landing's report over the map (empty: none on show) ----------------------
    const QString& landingReport() const { return m_landingReport; }
    void setLandingReport(const QString& text) { set(m_landingReport, text, Part::Landing); }

    // --- Flight-plan panel: wind and distances (rows: FlightPlanCommands::view()) ----------
    const QString& windLabel() const { return m_wind; }           // LabWin
    const QString& directLabel() const { return m_direct; }       // LabDir
    const QString& totalLabel() const { return m_total; }         // LabTot
    const QString& remainingLabel() const { return m_remaining; } // LabRest
    void setWindLabel(const QString& text) { set(m_wind, text, Part::Distances); }
    void setDirectLabel(const QString& text) { set(m_direct, text, Part::Distances); }
    void setTotalLabel(const QString& text) { set(m_total, text, Part::Distances); }
    void setRemainingLabel(const QString& text) { set(m_remaining, text, Part::Distances); }

    // --- Options panel --------------------------------------------------------------------
    bool centerOnAircraft() const { return m_centerOnAircraft; } // "CENTER MAP"
    bool airportShow() const { return m_airportShow; }           // "AIRPORT SHOW"
    bool trafficShow() const { return m_trafficShow; }           // "TRAFFIC SHOW"
    bool descriptions() const { return m_descriptions; }         // "DESCRIPTIONS"
    int selectIndex() const { return m_selectIndex; }            // cbSelect's item index
    int tileSourceIndex() const { return m_tileSourceIndex; }    // "MAP STYLE", -1: none
    void setCenterOnAircraft(bool on) { set(m_centerOnAircraft, on, Part::Options); }
    void setAirportShow(bool on) { set(m_airportShow, on, Part::Options); }
    void setTrafficShow(bool on) { set(m_trafficShow, on, Part::Options); }
    void setDescriptions(bool on) { set(m_descriptions, on, Part::Options); }
    void setSelectIndex(int index) { set(m_selectIndex, index, Part::Options); }
    void setTileSourceIndex(int index) { set(m_tileSourceIndex, index, Part::Options); }

signals:
    void changed(skelvane::app::ViewState::Part part);
    void journalLineInserted(const QString& line);
    void journalCleared();

private:
    static std::size_t index(TopLabel which) { return static_cast<std::size_t>(which) - 1; }

    template <typename T> void set(T& field, const T& value, Part part)
    {
        if (field == value) {
            return;
        }
        field = value;
        emit changed(part);
    }

    QString m_caption;
    QString m_startupMessage;
    std::array<QString, 5> m_labels;
    std::array<QString, kStatusPanels> m_status;
    QString m_mission = QStringLiteral("ALARMES");
    QStringList m_journal;
    QString m_landingReport;
    QString m_wind = QStringLiteral("HDG : 000\u00b0 SPD : 000Kts");
    QString m_direct = QStringLiteral("Dist direct : 00000 NM");
    QString m_total = QStringLiteral("Flight Plan  : 0000 NM");
    QString m_remaining = QStringLiteral("Rest : 0000 NM");
    bool m_centerOnAircraft = false; // start-up ticks it
    bool m_airportShow = true;
    bool m_trafficShow = true;
    bool m_descriptions = false;
    int m_selectIndex = -1; // the hidden list has no item selected
    int m_tileSourceIndex = -1;
};

// The window's actions, forwarded to the application core. Called on the UI thread.
class WindowCommands
{
public:
    virtual ~WindowCommands() = default;

    // The options panel: the user ticked or unticked a box, or picked an entry.
    virtual void setCenterOnAircraft(bool on) = 0;
    virtual void setAirportShow(bool on) = 0;
    virtual void setTrafficShow(bool on) = 0;
    virtual void setDescriptions(bool on) = 0;
    virtual void setSelectIndex(int index) = 0;
    virtual void selectTileSource(int entryIndex) = 0;
    // Any mouse button pressed on the map.
    virtual void mapPressed() = 0;
    // The plan menu's commands and the waypoint list's rows.
    virtual FlightPlanCommands& flightPlanCommands() = 0;
    // The journal list's menu: write what the simulator link met into a file to send.
    virtual void saveDiagnostic() = 0;
    // The window is closing: the core runs its closing sequence.
    virtual void closing() = 0;
};

} // namespace skelvane::app
