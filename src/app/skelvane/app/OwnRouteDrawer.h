#pragma once
// Draws the user's route line, from departure to arrival airport, when the user-aircraft
// telemetry first sees both. The telemetry calls it on the UI thread; the implementation owns
// whatever it draws.

#include <QString>

namespace skelvane::app {

class OwnRouteDrawer
{
public:
    virtual ~OwnRouteDrawer() = default;
    virtual void DrawOwnRouteLine(const QString& from, const QString& to) = 0;
};

// Draws nothing: stands in until the airports' route lines are wired.
class NoOwnRouteDrawer final : public OwnRouteDrawer
{
public:
    void DrawOwnRouteLine(const QString&, const QString&) override {}
};

} // namespace skelvane::app
