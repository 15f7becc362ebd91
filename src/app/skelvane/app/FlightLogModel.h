#pragma once
// The flights of the log as the "Carnet de vol" panel lists them, newest first, with their
// totals; a filter for the search field. UI thread; holds a copy of the store's last list.

#include "skelvane/logbook/Flight.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <vector>

namespace skelvane::app {

class FlightLogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Date, From, To, Aircraft, BlockTime, Distance, LandingRate, ColumnCount };
    Q_ENUM(Column)
    // The flight's key, for a row's any column.
    static constexpr int KeyRole = Qt::UserRole + 1;

    explicit FlightLogModel(QObject* parent = nullptr);

    void setFlights(std::vector<logbook::FlightSummary> flights);
    const std::vector<logbook::FlightSummary>& flights() const { return m_flights; }
    // "12 vols, 18 h 40, 5 210 NM": every flight of the log.
    QString totals() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Texts as the panel shows them.
    static QString blockTimeText(double seconds); // "1 h 05"
    static QString distanceText(double km);       // "412 NM"

signals:
    void totalsChanged(const QString& totals);

private:
    std::vector<logbook::FlightSummary> m_flights;
};

// Keeps the rows any of whose texts holds the search text (case ignored).
class FlightLogFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit FlightLogFilter(FlightLogModel& model, QObject* parent = nullptr);
    void setSearchText(const QString& text);
};

} // namespace skelvane::app
