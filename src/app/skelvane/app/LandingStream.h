#pragma once
// The landing block at the simulator's frame rate, asked only while the aircraft is low: a
// height watch comes once a second, and below kStartBelowFt above ground (airborne) the
// landing block is asked every sim frame; above kStopAboveFt, on the ground below taxi speed
// for kSlowSecondsToStop seconds in a row (the roll-out is in, the taxi is not) or on the
// ground for kGroundSecondsToStop, or when the link ends, it is stopped (period NEVER). Each
// landing record becomes a LandingSample handed on as it is; nothing else is done with it here.
// Both definitions are read through their layouts, so a datum the simulator refuses is read as
// empty. Lives on the UI thread; uses the client it is given, owns nothing else.

#include "skelvane/simconnect/LandingData.h"
#include "skelvane/simconnect/Records.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace skelvane::simconnect {
class Client;
}

namespace skelvane::app {

class LandingStream : public QObject
{
    Q_OBJECT
public:
    static constexpr double kStartBelowFt = 500.0;
    static constexpr double kStopAboveFt = 600.0;
    static constexpr double kTaxiSpeedKts = 30.0;
    static constexpr int kSlowSecondsToStop = 3;
    static constexpr int kGroundSecondsToStop = 60;

    explicit LandingStream(simconnect::Client& client, QObject* parent = nullptr);

    // A new connection starts: nothing asked, every datum accepted until refused.
    void connectionStarted();
    // Adds both definitions and asks for the height watch each second; `sent` is told of each
    // call (for the diagnostic), after it was made.
    void declare(const std::function<void(const QString& what)>& sent = {});
    // The link is ending: the frame-rate request is stopped while the client can still say so.
    void connectionEnding();

    // Whether data records of this request id are this stream's.
    static bool ownsRequest(simconnect::DWORD requestId)
    {
        return requestId == simconnect::kLandingRequestId ||
               requestId == simconnect::kHeightWatchRequestId;
    }
    // A data record of one of this stream's requests.
    void onRecord(const simconnect::SIMCONNECT_RECV* record, simconnect::DWORD size);
    // The name of the datum an exception refused, when it names one of this stream's
    // additions; its records are read without it from now on.
    std::optional<QString> refusedBy(const simconnect::SIMCONNECT_RECV_EXCEPTION& exception);

    bool streaming() const { return m_streaming; }
    // Landing samples handed on, and records of this stream that did not fit their layout,
    // since start-up.
    std::uint64_t samples() const { return m_samples; }
    int shortRecords() const { return m_shortRecords; }
    const simconnect::LandingLayout& landingLayout() const { return m_landingLayout; }

signals:
    void landingSample(const skelvane::simconnect::LandingSample& sample);
    void streamingChanged(bool streaming);
    // The once-a-second height watch: the simulator's own on-ground flag and height above
    // ground (what the per-second block lacks).
    void heightWatched(bool onGround, double heightAboveGroundFt);

private:
    void onHeightWatch(bool onGround, double heightFt, double groundSpeedKts);
    void setStreaming(bool streaming);
    void noteShortRecord(simconnect::DWORD size);

    simconnect::Client& m_client;
    simconnect::LandingLayout m_landingLayout;
    simconnect::HeightWatchLayout m_watchLayout;
    // The send id of each addition on this connection (0: not sent).
    std::array<simconnect::DWORD, simconnect::LandingLayout::kDatumCount> m_landingSendIds{};
    std::array<simconnect::DWORD, simconnect::HeightWatchLayout::kDatumCount> m_watchSendIds{};
    bool m_streaming = false;
    int m_groundSeconds = 0;
    int m_slowSeconds = 0;
    std::uint64_t m_samples = 0;
    int m_shortRecords = 0;
    bool m_shortRecordLogged = false;
};

} // namespace skelvane::app

Q_DECLARE_METATYPE(skelvane::simconnect::LandingSample)
