#include "PlayersAnswer.h"

#include "skelvane/core/Numbers.h"

#include <QXmlStreamWriter>

#include <cmath>

namespace skelvane::journald {

namespace {

QString fixed(double value, int decimals)
{
    return QString::fromStdString(core::formatFixed(value, decimals));
}

} // namespace

QByteArray writePlayersAnswer(const std::vector<NearbyPlayer>& players)
{
    QByteArray out;
    out.reserve(128 + static_cast<qsizetype>(players.size()) * 256);
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("velmarin.gc2017"));
    for (const NearbyPlayer& n : players) {
        const PlayerState& p = n.player;
        double heading = std::fmod(p.heading, 360.0);
        if (heading < 0) {
            heading += 360.0;
        }
        xml.writeEmptyElement(QStringLiteral("player"));
        xml.writeAttribute(QStringLiteral("id_ident"), p.ident);
        xml.writeAttribute(QStringLiteral("DEP"), p.dep);
        xml.writeAttribute(QStringLiteral("ARR"), p.arr);
        xml.writeAttribute(QStringLiteral("latitude"), fixed(p.latitude, 6));
        xml.writeAttribute(QStringLiteral("longitude"), fixed(p.longitude, 6));
        xml.writeAttribute(QStringLiteral("altitude"), fixed(p.altitude, 2));
        xml.writeAttribute(QStringLiteral("heading"), fixed(heading, 2));
        xml.writeAttribute(QStringLiteral("id_atc_airline"), p.atcAirline);
        xml.writeAttribute(QStringLiteral("ATC_MODEL"), p.atcModel);
        xml.writeAttribute(QStringLiteral("atc_id"), p.atcId);
        xml.writeAttribute(QStringLiteral("vitesse"), QString::number(p.groundVelocity));
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

} // namespace skelvane::journald
