#pragma once
// The server's answer to an upload: the players document the client reads, one "player"
// element per nearby player under the root velmarin.gc2017, nearest first.

#include "JournalStore.h"

#include <QByteArray>

#include <vector>

namespace skelvane::journald {

// UTF-8 document with attributes id_ident, DEP, ARR, latitude, longitude, altitude, heading
// (0 to 360), id_atc_airline, ATC_MODEL, atc_id and vitesse; numbers use ".".
QByteArray writePlayersAnswer(const std::vector<NearbyPlayer>& players);

} // namespace skelvane::journald
