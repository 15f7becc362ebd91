// A stand-in SimConnect.dll for the Windows tests, built from our own code: the C entry points
// the program's DLL backend loads, carried over the network client to the emulator. Where the
// emulator listens comes from SimConnectStandin.cfg beside this library (the SimConnect.cfg
// format; a SimConnect.cfg beside the program would make the program skip the library).
//
// It runs on the caller's thread (the program's UI thread) and uses that thread's Qt event
// loop for its socket. The event handle given to SimConnect_Open is signalled whenever records
// wait; a lost link is reported as the simulator's quit record, as the real library does when
// the simulator ends.
#include "skelvane/simconnect/NetClient.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <string>

namespace sc = skelvane::simconnect;

namespace {

QString besideThisLibrary(const wchar_t* name)
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&besideThisLibrary), &self);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(self, path, MAX_PATH);
    return QFileInfo(QString::fromWCharArray(path)).dir().filePath(QString::fromWCharArray(name));
}

// One connection: the network client, the caller's event and, after a loss, the quit record
// still to be delivered.
class Connection final : public sc::ClientListener
{
public:
    explicit Connection(HANDLE event)
        : m_client(besideThisLibrary(L"SimConnectStandin.cfg"))
        , m_event(event)
    {
        m_client.setListener(this);
    }
    ~Connection() override { m_client.setListener(nullptr); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sc::NetClient& client() { return m_client; }

    void messagesPending() override { signal(); }
    void connectionLost(const std::string&) override
    {
        m_quitPending = true;
        signal();
    }

    // Delivers the quit record once after a loss; true when it did.
    bool deliverQuit(sc::DispatchProc proc, void* context)
    {
        if (!m_quitPending) {
            return false;
        }
        m_quitPending = false;
        sc::SIMCONNECT_RECV_QUIT quit{};
        quit.dwSize = sizeof quit;
        quit.dwVersion = 5;
        quit.dwID = sc::SIMCONNECT_RECV_ID_QUIT;
        proc(&quit, sizeof quit, context);
        return true;
    }

private:
    void signal()
    {
        if (m_event) {
            SetEvent(m_event);
        }
    }

    sc::NetClient m_client;
    HANDLE m_event;
    bool m_quitPending = false;
};

Connection* connectionOf(HANDLE handle)
{
    return static_cast<Connection*>(handle);
}

HRESULT result(const skelvane::core::Result<void>& r)
{
    return r ? S_OK : E_FAIL;
}

} // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI SimConnect_Open(HANDLE* phSimConnect, LPCSTR szName, HWND,
                                                     DWORD, HANDLE hEventHandle, DWORD ConfigIndex)
{
    if (!phSimConnect) {
        return E_POINTER;
    }
    auto connection = std::make_unique<Connection>(hEventHandle);
    if (!connection->client().open(szName ? szName : "", ConfigIndex)) {
        return E_FAIL;
    }
    *phSimConnect = connection.release();
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI SimConnect_Close(HANDLE hSimConnect)
{
    if (Connection* c = connectionOf(hSimConnect)) {
        (void)c->client().close();
        delete c;
    }
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI
    SimConnect_AddToDataDefinition(HANDLE hSimConnect, DWORD DefineID, const char* DatumName,
                                   const char* UnitsName, DWORD DatumType, float fEpsilon,
                                   DWORD DatumID)
{
    Connection* c = connectionOf(hSimConnect);
    if (!c || !DatumName) {
        return E_INVALIDARG;
    }
    return result(c->client().addToDataDefinition(DefineID, DatumName, UnitsName,
                                                  static_cast<sc::SIMCONNECT_DATATYPE>(DatumType),
                                                  fEpsilon, DatumID));
}

__declspec(dllexport) HRESULT WINAPI
    SimConnect_RequestDataOnSimObject(HANDLE hSimConnect, DWORD RequestID, DWORD DefineID,
                                      DWORD ObjectID, DWORD Period, DWORD Flags, DWORD origin,
                                      DWORD interval, DWORD limit)
{
    Connection* c = connectionOf(hSimConnect);
    if (!c) {
        return E_INVALIDARG;
    }
    return result(c->client().requestDataOnSimObject(RequestID, DefineID, ObjectID,
                                                     static_cast<sc::SIMCONNECT_PERIOD>(Period),
                                                     Flags, origin, interval, limit));
}

__declspec(dllexport) HRESULT WINAPI
    SimConnect_RequestDataOnSimObjectType(HANDLE hSimConnect, DWORD RequestID, DWORD DefineID,
                                          DWORD dwRadiusMeters, DWORD type)
{
    Connection* c = connectionOf(hSimConnect);
    if (!c) {
        return E_INVALIDARG;
    }
    return result(c->client().requestDataOnSimObjectType(
        RequestID, DefineID, dwRadiusMeters, static_cast<sc::SIMCONNECT_SIMOBJECT_TYPE>(type)));
}

__declspec(dllexport) HRESULT WINAPI
    SimConnect_SubscribeToSystemEvent(HANDLE hSimConnect, DWORD EventID,
                                      const char* SystemEventName)
{
    Connection* c = connectionOf(hSimConnect);
    if (!c || !SystemEventName) {
        return E_INVALIDARG;
    }
    return result(c->client().subscribeToSystemEvent(EventID, SystemEventName));
}

__declspec(dllexport) HRESULT WINAPI
    SimConnect_CallDispatch(HANDLE hSimConnect, sc::DispatchProc pfcnDispatch, void* pContext)
{
    Connection* c = connectionOf(hSimConnect);
    if (!c || !pfcnDispatch) {
        return E_INVALIDARG;
    }
    if (c->deliverQuit(pfcnDispatch, pContext)) {
        return S_OK;
    }
    if (!c->client().isOpen()) {
        return E_FAIL;
    }
    return result(c->client().callDispatch(pfcnDispatch, pContext));
}

__declspec(dllexport) HRESULT WINAPI
    SimConnect_FlightSave(HANDLE hSimConnect, const char* szFileName, const char* szTitle,
                          const char* szDescription, DWORD Flags)
{
    Connection* c = connectionOf(hSimConnect);
    if (!c || !szFileName) {
        return E_INVALIDARG;
    }
    return result(c->client().flightSave(szFileName, szTitle, szDescription, Flags));
}

__declspec(dllexport) HRESULT WINAPI
    SimConnect_GetLastSentPacketID(HANDLE hSimConnect, DWORD* pdwError)
{
    Connection* c = connectionOf(hSimConnect);
    if (!c || !pdwError) {
        return E_INVALIDARG;
    }
    *pdwError = c->client().lastSentPacketId();
    return S_OK;
}

} // extern "C"
