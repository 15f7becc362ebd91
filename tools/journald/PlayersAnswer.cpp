/*
 * Serialises nearby players into the XML players document: one self-closing element per player,
 * text attributes escaped and numbers formatted to fixed decimals, in the order the vector gives.
 */
#include "PlayersAnswer.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/journalformat/PlayersFields.h"

#include <cmath>

namespace skelvane::journald {

namespace {

namespace player = journalformat::player;

// Attribute text for a double-quoted value. The stored texts come from journals that passed
// an XML reader, so they hold no character XML forbids; tabs and line breaks are written as
// references so that they survive attribute normalisation.
void appendEscaped(QByteArray& out, const QString& value)
{
    // Escapes byte by byte over UTF-8: every byte of a multi-byte sequence is at least 0x80, so
    // none matches an escaped ASCII character and all pass through unchanged.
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

// Overload for already formatted numbers, copied without escaping; the core::formatFixed and
// core::formatInt calls below pick it.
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
    // Reserves 96 bytes for the prologue and root plus 288 per player element; longer output only
    // makes the array grow.
    out.reserve(96 + static_cast<qsizetype>(players.size()) * 288);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmarin.gc2017>\n";
    for (const NearbyPlayer& n : players) {
        const PlayerState& p = n.player;
        // fmod keeps the heading's sign, so a negative remainder is shifted into [0, 360): -90
        // stays -90, then becomes 270; 725 becomes 5.
        double heading = std::fmod(p.heading, 360.0);
        if (heading < 0) {
            heading += 360.0;
        }
        out += "  <";
        out += player::kElement;
        // Text fields go through escaping, since their values come from uploaded journals.
        appendAttribute(out, player::kIdent, p.ident);
        appendAttribute(out, player::kDeparture, p.dep);
        appendAttribute(out, player::kArrival, p.arr);
        appendAttribute(out, player::kLatitude, core::formatFixed(p.latitude, 6));
        appendAttribute(out, player::kLongitude, core::formatFixed(p.longitude, 6));
        appendAttribute(out, player::kAltitude, core::formatFixed(p.altitude, 2));
        appendAttribute(out, player::kHeading, core::formatFixed(heading, 2));
        appendAttribute(out, player::kAirline, p.atcAirline);
        appendAttribute(out, player::kModel, p.atcModel);
        appendAttribute(out, player::kAtcId, p.atcId);
        appendAttribute(out, player::kSpeed, core::formatInt(p.groundVelocity));
        out += "/>\n";
    }
    out += "</velmarin.gc2017>\n";
    return out;
}

} // namespace skelvane::journald
