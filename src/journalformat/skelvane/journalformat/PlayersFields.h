#pragma once
// The attribute names of one "player" element of the journal server's answer (under the same
// root element as a journal): the server writes them and the client reads them.

namespace skelvane::journalformat::player {

inline constexpr char kElement[] = "player";
inline constexpr char kIdent[] = "id_ident";
inline constexpr char kDeparture[] = "DEP";
inline constexpr char kArrival[] = "ARR";
inline constexpr char kLatitude[] = "latitude";
inline constexpr char kLongitude[] = "longitude";
inline constexpr char kAltitude[] = "altitude";
inline constexpr char kHeading[] = "heading";
inline constexpr char kAirline[] = "id_atc_airline";
inline constexpr char kModel[] = "ATC_MODEL";
inline constexpr char kAtcId[] = "atc_id";
inline constexpr char kSpeed[] = "vitesse";

} // namespace skelvane::journalformat::player
