/*
 * Presents the tracked traffic and player tables as a flat table model with one row per listed
 * slot, plus a proxy that sorts and filters it. refresh works in three steps: drop rows whose
 * slots went silent, update the rest in place, then append rows for newly listed slots. The
 * slot-to-row vectors m_trafficRows and m_playerRows must be rebuilt after any removal, since
 * rowOf and the add step read them. Each TrafficRow caches its cell values and recomputes texts
 * only when the facts' revision moves, so views are told only of cells that changed.
 * TrafficSortFilter hands sorting and searching back to the model's lessThan and matches.
 */
#include "skelvane/app/TrafficListModel.h"

#include "skelvane/app/PlayerFacts.h"
#include "skelvane/app/TrafficFacts.h"
#include "skelvane/tracking/TrackingTables.h"

#include <QStringBuilder>

#include <cmath>
#include <numbers>

namespace skelvane::app {

namespace {

const QString kPlayerState = QStringLiteral("Joueur");

// "STATE_TAXI_TO_PARKING" as "TAXI TO PARKING".
QString stateWords(const QString& state)
{
    // Only a leading "STATE_" is removed; every underscore becomes a space.
    QString words = state;
    if (words.startsWith(u"STATE_")) {
        words.remove(0, 6);
    }
    words.replace(u'_', u' ');
    return words;
}

// Writes only when different and reports whether it did, which is how update learns which columns
// changed.
template <typename T> bool assign(T& field, const T& value)
{
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

// The distance is shown to a tenth of a nautical mile and the bearing to the degree: a change
// below that is not a change of the row.
std::optional<double> rounded(std::optional<double> value, double step)
{
    // Non-finite values become unknown, so NaN never reaches a row or the sort. With step 0.1,
    // 12.34 becomes 12.3; with step 1, 271.6 becomes 272.
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return std::round(*value / step) * step;
}

// -1, 0 or 1; an unknown number comes after every known one.
template <typename T> int compareKnown(const std::optional<T>& a, const std::optional<T>& b)
{
    if (a.has_value() != b.has_value()) {
        // Exactly one side is known, and the known one sorts first.
        return a.has_value() ? -1 : 1;
    }
    if (!a) {
        return 0;
    }
    // Only operator< is used, so the values are compared both ways to detect equality.
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

} // namespace

// Forward azimuth on a sphere, in degrees clockwise from north within [0, 360). From (0, 0) to (0,
// 1) the x term is zero and y positive, so atan2 gives 90; to (1, 0) y is zero and x positive,
// giving 0.
double initialBearingDeg(core::GeoPoint from, core::GeoPoint to)
{
    constexpr double rad = std::numbers::pi / 180.0;
    const double phi1 = from.lat * rad;
    const double phi2 = to.lat * rad;
    const double dLambda = (to.lon - from.lon) * rad;
    const double y = std::sin(dLambda) * std::cos(phi2);
    const double x =
        std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
    const double deg = std::atan2(y, x) / rad;
    // atan2 yields (-180, 180]; adding 360 and taking the remainder maps -90 to 270 and leaves 90
    // at 90.
    const double wrapped = std::fmod(deg + 360.0, 360.0);
    return wrapped >= 360.0 ? 0.0 : wrapped;
}

TrafficListModel::TrafficListModel(const tracking::TrackingTables& tables,
                                   const TrafficFacts& facts, const core::Clock& clock,
                                   QObject* parent)
    : QAbstractTableModel(parent)
    , m_tables(tables)
    , m_facts(facts)
    , m_clock(clock)
{}

std::vector<int>& TrafficListModel::rowsOf(TrackedKind kind)
{
    // Any kind other than Traffic maps to the player rows.
    return kind == TrackedKind::Traffic ? m_trafficRows : m_playerRows;
}

const std::vector<int>& TrafficListModel::rowsOf(TrackedKind kind) const
{
    return kind == TrackedKind::Traffic ? m_trafficRows : m_playerRows;
}

int TrafficListModel::rowOf(TrackedKey key) const
{
    const std::vector<int>& rows = rowsOf(key.kind);
    // -1 for a slot never seen; slots seen but not currently in the list also hold -1.
    if (key.slot < 0 || static_cast<std::size_t>(key.slot) >= rows.size()) {
        return -1;
    }
    return rows[static_cast<std::size_t>(key.slot)];
}

bool TrafficListModel::listed(TrackedKind kind, int slot, core::TimePoint now) const
{
    const tracking::AITable& table =
        kind == TrackedKind::Traffic ? m_tables.TabAI : m_tables.TabPlayers;
    if (slot >= table.size()) {
        return false; // the tables were emptied
    }
    const tracking::AI_STRUCT& entry = table[slot];
    // A slot is listed while it has a marker and was heard from within kSilentAfterSeconds.
    return !entry.Marker.isNull() &&
           tracking::entryAgeSeconds(entry.DernierTime, now) <= kSilentAfterSeconds;
}

std::pair<int, int> TrafficListModel::update(TrafficRow& row,
                                             const std::optional<core::GeoPoint>& own)
{
    const bool traffic = row.key.kind == TrackedKind::Traffic;
    // The index is not bounds-checked here: callers only pass rows whose slot was just found
    // listed.
    const tracking::AI_STRUCT& entry =
        traffic ? m_tables.TabAI[row.key.slot] : m_tables.TabPlayers[row.key.slot];
    // first and last bound the changed columns; last stays -1 when nothing changed, which refresh
    // reads as an unchanged row.
    int first = ColumnCount;
    int last = -1;
    const auto mark = [&](int column, bool changed) {
        if (changed) {
            first = std::min(first, column);
            last = std::max(last, column);
        }
    };

    bool textsChanged = false;
    if (row.callSign != entry.ATC_ID) {
        row.callSign = entry.ATC_ID;
        mark(CallSign, true);
        textsChanged = true;
    }
    const AircraftFacts* facts = traffic ? m_facts.at(row.key.slot) : nullptr;
    const PlayerFacts* player = !traffic && m_players ? m_players->find(entry.ATC_ID) : nullptr;
    // Player rows use the player facts' revision; with neither source the revision is 0.
    const std::uint64_t revision = facts ? facts->textRevision : (player ? player->revision : 0);
    // Texts are decoded only when the source revision moved since this row last read it.
    if (revision != row.textRevision) {
        row.textRevision = revision;
        QString airlineFlight;
        QString model;
        // Player rows show a fixed state text; traffic rows take theirs from the facts when there
        // are any.
        QString state = traffic ? QString() : kPlayerState;
        if (facts) {
            airlineFlight = QString(facts->airlineText() % u' ' % facts->flightText()).trimmed();
            model = facts->modelText();
            state = stateWords(facts->stateText());
        } else if (player) {
            airlineFlight = player->airline;
            model = player->model;
        }
        const bool a = assign(row.airlineFlight, airlineFlight);
        const bool m = assign(row.model, model);
        mark(AirlineFlight, a);
        mark(Model, m);
        mark(State, assign(row.state, state));
        textsChanged = textsChanged || a || m;
    }
    if (textsChanged) {
        // Joins call sign, airline/flight and model, lowercased once here so that each filter
        // check is a plain contains; the state is not searched.
        row.searchText = (row.callSign % u'\n' % row.airlineFlight % u'\n' % row.model).toLower();
    }

    // A record may carry an altitude that is not a number: shown blank and sorted last, never
    // compared as NaN (which would break the sort's ordering).
    const std::optional<double> altitude = std::isfinite(entry.Altitude)
                                               ? std::optional<double>(std::round(entry.Altitude))
                                               : std::nullopt;
    mark(Altitude, assign(row.altitudeFt, altitude));
    std::optional<int> speed;
    if (facts) {
        speed = facts->groundSpeedKnots;
    } else if (player) {
        speed = player->speedKt;
    }
    mark(GroundSpeed, assign(row.groundSpeedKt, speed));
    const core::GeoPoint position{entry.Latitude, entry.Longitude};
    const bool moved = assign(row.position, position);
    // The marker handle is refreshed on each pass without marking a column, since no column shows
    // it.
    row.marker = entry.Marker;
    // Distance and bearing depend on both ends, so they are recomputed when this aircraft moved or
    // the own position differs from the one used at the previous refresh; with no own position
    // both become unknown.
    if (moved || own != m_lastOwn) {
        std::optional<double> distance;
        std::optional<double> bearing;
        if (own) {
            distance =
                core::kmToNm(core::distanceKm(own->lat, own->lon, position.lat, position.lon));
            bearing = initialBearingDeg(*own, position);
        }
        mark(Distance, assign(row.distanceNm, rounded(distance, 0.1)));
        mark(Bearing, assign(row.bearingDeg, rounded(bearing, 1.0)));
    }
    return {first, last};
}

void TrafficListModel::reindex()
{
    // Every entry is reset to -1 first, so slots whose rows were removed no longer point at any
    // row.
    std::fill(m_trafficRows.begin(), m_trafficRows.end(), -1);
    std::fill(m_playerRows.begin(), m_playerRows.end(), -1);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        std::vector<int>& rows = rowsOf(m_rows[i].key.kind);
        const auto slot = static_cast<std::size_t>(m_rows[i].key.slot);
        // A vector grows, padded with -1, when a row's slot lies past its end.
        if (slot >= rows.size()) {
            rows.resize(slot + 1, -1);
        }
        rows[slot] = static_cast<int>(i);
    }
}

void TrafficListModel::refresh(std::optional<core::GeoPoint> own)
{
    const core::TimePoint now = m_clock.now();

    // Silent aircraft leave, a run of neighbouring rows at a time, from the end so that the
    // rows not yet looked at keep their numbers.
    bool removed = false;
    // Scanning from the end: for listed flags L U U L U, row 4 is removed alone, then rows 1 and 2
    // in one call; rows before each run keep their numbers, so the scan stays valid.
    int end = static_cast<int>(m_rows.size());
    while (end > 0) {
        const TrafficRow& last = m_rows[static_cast<std::size_t>(end - 1)];
        if (listed(last.key.kind, last.key.slot, now)) {
            --end;
            continue;
        }
        int begin = end - 1;
        while (begin > 0) {
            const TrafficRow& r = m_rows[static_cast<std::size_t>(begin - 1)];
            if (listed(r.key.kind, r.key.slot, now)) {
                break;
            }
            --begin;
        }
        beginRemoveRows({}, begin, end - 1);
        m_rows.erase(m_rows.begin() + begin, m_rows.begin() + end);
        endRemoveRows();
        removed = true;
        end = begin;
    }
    if (removed) {
        // The slot vectors are stale after any removal and must be rebuilt before the update pass
        // and the add step use them.
        reindex();
    }

    // Changed cells, announced in one change spanning the rows and columns that moved: a
    // sorted view re-sorts once per announcement, so one is far cheaper than one per run of
    // neighbouring rows when the changes are scattered, and the unchanged rows inside cost it
    // a comparison each.
    int firstRow = -1;
    int lastRow = -1;
    int firstColumn = ColumnCount;
    int lastColumn = -1;
    // For example, changes at rows 2 and 40 in the Altitude and Distance columns give one
    // rectangle from row 2, Altitude, to row 40, Distance.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const auto [first, last] = update(m_rows[i], own);
        if (last < 0) {
            continue;
        }
        if (firstRow < 0) {
            firstRow = static_cast<int>(i);
        }
        lastRow = static_cast<int>(i);
        firstColumn = std::min(firstColumn, first);
        lastColumn = std::max(lastColumn, last);
    }
    if (firstRow >= 0) {
        emit dataChanged(index(firstRow, firstColumn), index(lastRow, lastColumn));
    }

    // Newly heard aircraft, appended in one insertion.
    std::vector<TrafficRow> added;
    for (const TrackedKind kind : {TrackedKind::Traffic, TrackedKind::Player}) {
        const tracking::AITable& table =
            kind == TrackedKind::Traffic ? m_tables.TabAI : m_tables.TabPlayers;
        std::vector<int>& rows = rowsOf(kind);
        // Padded to the table size so every slot can be looked up below.
        if (rows.size() < static_cast<std::size_t>(table.size())) {
            rows.resize(static_cast<std::size_t>(table.size()), -1);
        }
        for (int slot = 0; slot < table.size(); ++slot) {
            // A slot removed above is not listed at this same time, so it is not added back in the
            // same pass.
            if (rows[static_cast<std::size_t>(slot)] >= 0 || !listed(kind, slot, now)) {
                continue;
            }
            TrafficRow row;
            row.key = {kind, slot};
            // Filled before insertion, so views see complete data as soon as rows appear.
            update(row, own);
            added.push_back(std::move(row));
        }
    }
    if (!added.empty()) {
        const int first = static_cast<int>(m_rows.size());
        beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        for (TrafficRow& row : added) {
            // Each new row's index is the size of m_rows just before its push_back.
            rowsOf(row.key.kind)[static_cast<std::size_t>(row.key.slot)] =
                static_cast<int>(m_rows.size());
            m_rows.push_back(std::move(row));
        }
        endInsertRows();
    }
    // Saved only after every row was compared against the previous value.
    m_lastOwn = own;
}

int TrafficListModel::rowCount(const QModelIndex& parent) const
{
    // Flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TrafficListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TrafficListModel::cellText(const TrafficRow& row, int column)
{
    switch (column) {
    case CallSign:
        return row.callSign;
    case AirlineFlight:
        return row.airlineFlight;
    case Model:
        return row.model;
    case State:
        return row.state;
    case Altitude:
        // Altitude shows without decimals, as in "3500 ft"; unknown values show blank.
        return row.altitudeFt ? QString::number(*row.altitudeFt, 'f', 0) + QStringLiteral(" ft")
                              : QString();
    case GroundSpeed:
        return row.groundSpeedKt ? QString::number(*row.groundSpeedKt) + QStringLiteral(" kt")
                                 : QString();
    case Distance:
        return row.distanceNm ? QString::number(*row.distanceNm, 'f', 1) + QStringLiteral(" NM")
                              : QString();
    case Bearing:
        // Zero-padded to three digits, so a bearing of 5 shows as 005°.
        return row.bearingDeg
                   ? QStringLiteral("%1\u00b0")
                         .arg(static_cast<int>(*row.bearingDeg) % 360, 3, 10, QLatin1Char('0'))
                   : QString();
    default:
        return {};
    }
}

QVariant TrafficListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return cellText(m_rows[static_cast<std::size_t>(index.row())], index.column());
    }
    // Columns from Altitude onwards are numeric and right-aligned; this relies on them following
    // the text columns in the column enumeration.
    if (role == Qt::TextAlignmentRole && index.column() >= Altitude) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant TrafficListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        // Vertical headers and other roles fall back to the base class.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case CallSign:
        return QStringLiteral("Indicatif");
    case AirlineFlight:
        return QStringLiteral("Compagnie/vol");
    case Model:
        return QStringLiteral("Modèle");
    case State:
        return QStringLiteral("État");
    case Altitude:
        return QStringLiteral("Altitude");
    case GroundSpeed:
        return QStringLiteral("Vitesse sol");
    case Distance:
        return QStringLiteral("Distance");
    case Bearing:
        return QStringLiteral("Relèvement");
    default:
        return {};
    }
}

bool TrafficListModel::lessThan(int left, int right, int column) const
{
    const TrafficRow& a = m_rows[static_cast<std::size_t>(left)];
    const TrafficRow& b = m_rows[static_cast<std::size_t>(right)];
    // The CallSign column has no case of its own and falls through to the call-sign comparison
    // below.
    int order = 0;
    switch (column) {
    case AirlineFlight:
        order = a.airlineFlight.compare(b.airlineFlight, Qt::CaseInsensitive);
        break;
    case Model:
        order = a.model.compare(b.model, Qt::CaseInsensitive);
        break;
    case State:
        order = a.state.compare(b.state, Qt::CaseInsensitive);
        break;
    case Altitude:
        order = compareKnown(a.altitudeFt, b.altitudeFt);
        break;
    case GroundSpeed:
        order = compareKnown(a.groundSpeedKt, b.groundSpeedKt);
        break;
    case Distance:
        order = compareKnown(a.distanceNm, b.distanceNm);
        break;
    case Bearing:
        order = compareKnown(a.bearingDeg, b.bearingDeg);
        break;
    default:
        break;
    }
    if (order == 0) {
        order = a.callSign.compare(b.callSign, Qt::CaseInsensitive);
    }
    // Rows equal in the column and in call sign are ordered by kind, then slot, so distinct keys
    // never compare equal and the order stays stable between sorts.
    if (order == 0) {
        order = a.key.kind != b.key.kind ? (a.key.kind < b.key.kind ? -1 : 1)
                                         : (a.key.slot < b.key.slot ? -1 : 1);
    }
    return order < 0;
}

bool TrafficListModel::matches(int row, const QString& needle) const
{
    // The needle must already be lowercased, as setSearchText makes it, since the check is
    // case-sensitive against the lowercased searchText.
    return needle.isEmpty() ||
           m_rows[static_cast<std::size_t>(row)].searchText.contains(needle, Qt::CaseSensitive);
}

TrafficSortFilter::TrafficSortFilter(TrafficListModel& source, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_source(source)
{
    setSourceModel(&source);
    // With dynamic sorting and filtering on, the proxy re-sorts and re-filters when the model
    // announces changed, inserted or removed rows.
    setDynamicSortFilter(true);
}

void TrafficSortFilter::setSearchText(const QString& text)
{
    const QString needle = text.trimmed().toLower();
    // A needle that is unchanged after trimming and lowercasing, such as one with spaces added at
    // its ends, skips the re-filter.
    if (needle == m_needle) {
        return;
    }
    m_needle = needle;
    invalidateFilter();
}

bool TrafficSortFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // The proxy passes indices in the sort column, so left's column names the column to compare.
    return m_source.lessThan(left.row(), right.row(), left.column());
}

bool TrafficSortFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    return m_source.matches(sourceRow, m_needle);
}

} // namespace skelvane::app
