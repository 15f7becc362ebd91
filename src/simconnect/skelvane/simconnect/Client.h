#pragma once
// The SimConnect client interface: the eight operations the program uses, whatever carries
// them (the network protocol, or SimConnect.dll on Windows). Records reach the dispatch
// procedure one at a time as the bytes of a SIMCONNECT_RECV record and its size, already
// checked against their kind's size. Standard C++ only. Lives on the thread that owns it
// (the UI thread in the program); it is not thread-safe.

#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/Records.h"

#include "skelvane/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skelvane::simconnect {

// Told when records may be waiting (so the owner calls callDispatch) and when the link is
// lost without the owner closing it. Called on the client's thread, never from inside
// callDispatch for messagesPending. The owner must not destroy the client from a callback.
class ClientListener
{
public:
    virtual ~ClientListener() = default;
    virtual void messagesPending() = 0;
    virtual void connectionLost(const std::string& reason) = 0;
    // The byte stream to the simulator is up (network clients; before any record).
    virtual void transportConnected() {}
};

// What one callDispatch did.
struct DispatchReport
{
    // Records handed to the dispatch procedure.
    std::size_t records = 0;
    // The call stopped at its limit with records still waiting: call again soon, even though
    // nothing will signal them again.
    bool more = false;
    // A failure the library reported other than "nothing pending" (an HRESULT; 0: none). The
    // link may be broken without a quit record.
    std::int32_t libraryFailure = 0;
};

class Client
{
public:
    virtual ~Client() = default;

    // Makes the client usable: loads the library where there is one. True at once when
    // already loaded; false when it cannot be loaded (the reason in loadError()).
    virtual bool LoadSimConnect() = 0;
    virtual std::string loadError() const { return {}; }

    // Starts a connection. A failure means no connection; on success an OPEN record follows
    // (or, for a connection that cannot be made after all, connectionLost). Never blocks for
    // the network: the network client queues what is sent before the link is up.
    virtual core::Result<void> open(std::string_view clientName, DWORD configIndex = 0) = 0;
    virtual core::Result<void> addToDataDefinition(DWORD defineId, std::string_view datumName,
                                                   const char* unitsName, SIMCONNECT_DATATYPE type,
                                                   float epsilon = 0.0f,
                                                   DWORD datumId = SIMCONNECT_UNUSED) = 0;
    virtual core::Result<void> requestDataOnSimObject(DWORD requestId, DWORD defineId,
                                                      DWORD objectId, SIMCONNECT_PERIOD period,
                                                      DWORD flags = 0, DWORD origin = 0,
                                                      DWORD interval = 0, DWORD limit = 0) = 0;
    virtual core::Result<void> requestDataOnSimObjectType(DWORD requestId, DWORD defineId,
                                                          DWORD radiusMeters,
                                                          SIMCONNECT_SIMOBJECT_TYPE type) = 0;
    virtual core::Result<void> subscribeToSystemEvent(DWORD clientEventId,
                                                      std::string_view eventName) = 0;
    // Runs `proc` on the calling thread for each pending record, in arrival order, up to a
    // limit, then returns what it did. A record that fails its checks ends the connection: the
    // error gives the reason and connectionLost follows.
    virtual core::Result<DispatchReport> callDispatch(DispatchProc proc, void* context) = 0;
    virtual core::Result<void> flightSave(std::string_view fileName, const char* title,
                                          const char* description, DWORD flags) = 0;
    virtual core::Result<void> close() = 0;

    virtual bool isOpen() const = 0;
    // Send id of the last packet, to match an EXCEPTION record's dwSendID (0: none yet).
    virtual DWORD lastSentPacketId() const = 0;
    // A Win32 event handle signalled when records arrive (DLL backend), the same for every
    // connection and valid as long as the client; nullptr when the client calls
    // ClientListener::messagesPending itself.
    virtual void* nativeWaitHandle() const { return nullptr; }
    // How this client reaches the simulator, for diagnostics: the library and its folder, or
    // the endpoint and where it came from. UTF-8.
    virtual std::string describe() const { return {}; }
    // The path of the current (or last) attempt as the status bar and the journal list name
    // it, in French (UTF-8); empty when there is nothing to choose.
    virtual std::string pathLabel() const { return {}; }

    void setListener(ClientListener* listener) { m_listener = listener; }

protected:
    ClientListener* listener() const { return m_listener; }

private:
    ClientListener* m_listener = nullptr;
};

} // namespace skelvane::simconnect
