#include "PlayersAnswer.h"

#include "skelvane/core/Numbers.h"

#include <cmath>

namespace skelvane::journald {

namespace {

// Attribute text for a double-quoted value. The stored texts come from journals that passed
// an XML reader, so they hold no character XML forbids; tabs and line breaks are written as
// references so that they survive attribute normalisation.
void appendEscaped(QByteArray& out, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

void appendAttribute(QByteArray& out, const char* name, const QString& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    appendEscaped(out, value);
    out += '"';
}

void appendAttribute(QByteArray& out, const char* name, const std::string& number)
{
    out += ' ';
    out += name;
    out += "=\"";
    out += QByteArrayView(number.data(), static_cast<qsizetype>(number.size()));
    out += '"';
}

} // namespace

QByteArray writePlayersAnswer(const std::vector<NearbyPlayer>& players)
{
    QByteArray out;
    out.reserve(96 + static_cast<qsizetype>(players.size()) * 288);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmarin.gc2017>\n";
    for (const NearbyPlayer& n : players) {
        const PlayerState& p = n.player;
        double heading = std::fmod(p.heading, 360.0);
        if (heading < 0) {
            heading += 360.0;
        }
        out += "  <player";
        appendAttribute(out, "id_ident", p.ident);
        appendAttribute(out, "DEP", p.dep);
        appendAttribute(out, "ARR", p.arr);
        appendAttribute(out, "latitude", core::formatFixed(p.latitude, 6));
        appendAttribute(out, "longitude", core::formatFixed(p.longitude, 6));
        appendAttribute(out, "altitude", core::formatFixed(p.altitude, 2));
        appendAttribute(out, "heading", core::formatFixed(heading, 2));
        appendAttribute(out, "id_atc_airline", p.atcAirline);
        appendAttribute(out, "ATC_MODEL", p.atcModel);
        appendAttribute(out, "atc_id", p.atcId);
        appendAttribute(out, "vitesse", core::formatInt(p.groundVelocity));
        out += "/>\n";
    }
    out += "</velmarin.gc2017>\n";
    return out;
}

} // namespace skelvane::journald
