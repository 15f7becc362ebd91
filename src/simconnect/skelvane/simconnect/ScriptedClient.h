#pragma once
// A client with no simulator behind it, for unit tests of the code that drives a Client: it
// logs every call and dispatches the records a test queues, through the same checks as the
// real backends. Standard C++ only; one thread.

#include "skelvane/simconnect/Client.h"
#include "skelvane/simconnect/Wire.h"

#include <deque>
#include <string>
#include <vector>

namespace skelvane::simconnect {

class ScriptedClient final : public Client
{
public:
    // One logged call: the operation's name and its arguments as text, e.g.
    // {"addToDataDefinition", {"0", "Title", "", "9", "0", "4294967295"}}. A null text is "<null>".
    struct Call
    {
        std::string operation;
        std::vector<std::string> args;
    };

    bool LoadSimConnect() override { return m_loadable; }
    std::string loadError() const override
    {
        return m_loadable ? std::string() : "SimConnect.dll NOT FOUND";
    }

    core::Result<void> open(std::string_view clientName, DWORD configIndex = 0) override;
    core::Result<void> addToDataDefinition(DWORD defineId, std::string_view datumName,
                                           const char* unitsName, SIMCONNECT_DATATYPE type,
                                           float epsilon = 0.0f,
                                           DWORD datumId = SIMCONNECT_UNUSED) override;
    core::Result<void> requestDataOnSimObject(DWORD requestId, DWORD defineId, DWORD objectId,
                                              SIMCONNECT_PERIOD period, DWORD flags = 0,
                                              DWORD origin = 0, DWORD interval = 0,
                                              DWORD limit = 0) override;
    core::Result<void> requestDataOnSimObjectType(DWORD requestId, DWORD defineId,
                                                  DWORD radiusMeters,
                                                  SIMCONNECT_SIMOBJECT_TYPE type) override;
    core::Result<void> subscribeToSystemEvent(DWORD clientEventId,
                                              std::string_view eventName) override;
    core::Result<DispatchReport> callDispatch(DispatchProc proc, void* context) override;
    core::Result<void> flightSave(std::string_view fileName, const char* title,
                                  const char* description, DWORD flags) override;
    core::Result<void> close() override;

    bool isOpen() const override { return m_open; }
    std::string pathLabel() const override { return m_pathLabel; }
    DWORD lastSentPacketId() const override { return static_cast<DWORD>(m_calls.size()); }

    // Script: whether the library loads, whether the next opens succeed, records to hand over
    // at the next callDispatch (the listener hears messagesPending), and a lost link.
    void setLoadable(bool loadable) { m_loadable = loadable; }
    void setOpenSucceeds(bool succeeds) { m_openSucceeds = succeeds; }
    void queueRecord(Bytes record);
    void loseConnection(const std::string& reason);
    // The byte stream is up by the path named `label` (the listener hears transportConnected).
    void linkUp(std::string label);

    const std::vector<Call>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    core::Result<void> logged(Call call);

    std::vector<Call> m_calls;
    RecordStream m_stream;
    bool m_loadable = true;
    bool m_openSucceeds = true;
    bool m_open = false;
    std::string m_pathLabel;
};

} // namespace skelvane::simconnect
