/*
 * Presents the log's flight summaries as a table with one row per flight and fixed columns, plus a
 * proxy that filters rows by search text across all columns. setFlights replaces the whole list
 * with a model reset and then emits a totals line, so the views and the totals change together.
 * Rows and totals share the same time and distance formatters.
 */
#include "skelvane/app/FlightLogModel.h"

#include "skelvane/core/Geo.h"

#include <QLocale>

#include <cmath>

namespace skelvane::app {

FlightLogModel::FlightLogModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

void FlightLogModel::setFlights(std::vector<logbook::FlightSummary> flights)
{
    beginResetModel();
    m_flights = std::move(flights);
    endResetModel();
    emit totalsChanged(totals());
}

QString FlightLogModel::blockTimeText(double seconds)
{
    // Negative seconds count as 0, and the rest is rounded to whole minutes. Example: 5430 s is
    // 90.5 min, which llround takes to 91, shown as "1 h 31".
    const auto minutes = static_cast<qint64>(std::llround(std::max(0.0, seconds) / 60.0));
    return QStringLiteral("%1 h %2").arg(minutes / 60).arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString FlightLogModel::distanceText(double km)
{
    // Kilometres are converted to nautical miles, rounded to a whole number and grouped in the
    // French locale.
    return QLocale(QLocale::French).toString(std::llround(core::kmToNm(km))) +
           QStringLiteral(" NM");
}

QString FlightLogModel::totals() const
{
    double seconds = 0.0;
    double km = 0.0;
    for (const logbook::FlightSummary& f : m_flights) {
        seconds += f.blockSeconds;
        km += f.distanceKm;
    }
    const auto count = static_cast<qint64>(m_flights.size());
    return QStringLiteral("%1 vol%2, %3, %4")
        .arg(count)
        .arg(count > 1 ? QStringLiteral("s") : QString())
        .arg(blockTimeText(seconds), distanceText(km));
}

int FlightLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_flights.size());
}

int FlightLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FlightLogModel::data(const QModelIndex& index, int role) const
{
    // Rows past the end of the list give an empty value instead of indexing out of range.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const logbook::FlightSummary& f = m_flights[static_cast<std::size_t>(index.row())];
    // KeyRole returns the flight's key from any column.
    if (role == KeyRole) {
        return f.key;
    }
    // Every column numbered at or after BlockTime is right-aligned.
    if (role == Qt::TextAlignmentRole && index.column() >= BlockTime) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case Date:
        // The departure time is shown in UTC; an invalid time leaves the cell empty.
        return f.departureTime.isValid()
                   ? f.departureTime.toUTC().toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                   : QString();
    case From:
        return f.departure;
    case To:
        return f.arrival;
    case Aircraft:
        // An imported flight knows its type only.
        return f.aircraft.title.isEmpty() ? f.aircraft.model : f.aircraft.title;
    case BlockTime:
        return blockTimeText(f.blockSeconds);
    case Distance:
        return distanceText(f.distanceKm);
    case LandingRate:
        // A flight without a landing rate shows an empty cell; a rate is shown rounded to whole
        // ft/min.
        return f.rateFpm ? QStringLiteral("%1 ft/min").arg(std::lround(*f.rateFpm)) : QString();
    default:
        return {};
    }
}

QVariant FlightLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case Date:
        return QStringLiteral("Date (UTC)");
    case From:
        return QStringLiteral("De");
    case To:
        return QStringLiteral("\u00c0");
    case Aircraft:
        return QStringLiteral("Avion");
    case BlockTime:
        return QStringLiteral("Temps bloc");
    case Distance:
        return QStringLiteral("Distance");
    case LandingRate:
        return QStringLiteral("Atterrissage");
    default:
        return {};
    }
}

FlightLogFilter::FlightLogFilter(FlightLogModel& model, QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setSourceModel(&model);
    // A key column of -1 matches the search against every column.
    setFilterKeyColumn(-1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

void FlightLogFilter::setSearchText(const QString& text)
{
    // Trimming means surrounding spaces do not narrow the match, and an empty search shows every
    // row.
    setFilterFixedString(text.trimmed());
}

} // namespace skelvane::app
