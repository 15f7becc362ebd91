#pragma once
// The program's two airport statements, word for word, as reference texts for the database
// tests: the nearby-airports box and the route pair.

#include <QString>

namespace skelvane::testing {

// The nearby-airports statement exactly as the program builds it, for a truncated position.
inline QString nearbyStatement(int lat, int lon)
{
    const QString la = QString::number(lat), lo = QString::number(lon);
    return QStringLiteral("SELECT * , ( SELECT HDG AS PISTE FROM runway WHERE id_airport = "
                          "ap.id_airport ORDER BY length DESC LIMIT 1 ) FROM airport ap          "
                          "INNER JOIN city ci on ci.id_City = ap.id_city          INNER JOIN "
                          "country co on co.id_Country = ap.id_Country          WHERE ( "
                          "ap.Latitude - ") +
           la + QStringLiteral(" > - 3 ) AND ( ap.Latitude - ") + la + QStringLiteral(" < 3 ) ") +
           QStringLiteral("         AND ( ap.Longitude - ") + lo +
           QStringLiteral(" > - 3 ) AND ( ap.Longitude - ") + lo + QStringLiteral(" < 3 ) ") +
           QStringLiteral(" ORDER BY ap.ICAO ");
}

inline QString sqlLiteral(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) +
           QLatin1Char('\'');
}

// The route statement exactly as the program builds it.
inline QString routeStatement(const QString& dep, const QString& arr)
{
    return QStringLiteral(
               "SELECT apt.ICAO , apt.latitude , apt.longitude , ap1.ICAO ,   ap1.latitude , "
               "ap1.longitude , ( SELECT HDG AS PISTE FROM runway WHERE id_airport = "
               "apt.id_airport ORDER BY length DESC LIMIT 1 ) AS HDG1 ,( SELECT HDG AS PISTE FROM "
               "runway WHERE id_airport = ap1.id_airport ORDER BY length DESC LIMIT 1 ) AS HGD2 , "
               "cyt.City , cy1.City , apt.Name , ap1.Name  FROM airport apt  INNER JOIN city cyt "
               "ON cyt.id_City = apt.id_city  INNER JOIN city cy1 ON cy1.id_City = ap1.id_city  "
               "INNER JOIN airport ap1  WHERE apt.ICAO = ") +
           sqlLiteral(dep) + QStringLiteral(" AND ap1.ICAO = ") + sqlLiteral(arr) +
           QStringLiteral(";");
}

} // namespace skelvane::testing
