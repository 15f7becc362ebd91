#pragma once
// The Windows backend: SimConnect.dll loaded at run time from the program's folder (or Windows'
// own folders, never the current directory or PATH), its entry points
// resolved by name and called through our own declarations of their documented signatures.
// Lives on the UI thread; owns the library handle, the connection handle and the event the
// library signals when records arrive. Compiled only for Windows.

#include "skelvane/simconnect/Client.h"

#include <memory>
#include <string>

namespace skelvane::simconnect {

class DllClient final : public Client
{
public:
    DllClient();
    ~DllClient() override;
    DllClient(const DllClient&) = delete;
    DllClient& operator=(const DllClient&) = delete;

    bool LoadSimConnect() override;
    std::string loadError() const override;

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

    bool isOpen() const override;
    std::string describe() const override;
    DWORD lastSentPacketId() const override;
    void* nativeWaitHandle() const override;

    struct Library; // the library's handles and entry points (public for the dispatch trampoline)

private:
    std::unique_ptr<Library> m_lib;
};

} // namespace skelvane::simconnect
