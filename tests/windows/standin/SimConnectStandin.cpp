// A stand-in SimConnect.dll for the Windows tests, built from our own code: the C entry points
// the program's DLL backend loads, carried over the network client to the emulator. Where the
// emulator listens comes from SimConnectStandin.cfg beside this library (the SimConnect.cfg
// format; a SimConnect.cfg beside the program would make the program skip the library).
//
// It runs on the caller's thread (the program's UI thread) and uses that thread's Qt event
// loop for its socket. Records are taken off the socket into a queue as they arrive; the event
// handle given to SimConnect_Open is signalled when records wait; a lost link is reported as
// the simulator's quit record, as the real library does when the simulator ends.
//
// Switches (environment variables read at each SimConnect_Open) make it behave as the
// library's reference allows at worst:
//   SKELVANE_STANDIN_STRICT=1   SimConnect_CallDispatch hands over one record per call; the
//                               event is signalled once for a burst (only when the queue was
//                               empty); each record comes in a buffer larger than itself.
//   SKELVANE_STANDIN_REFUSE=A;B the simulator refuses these data names (case ignored; a name
//                               without an index refuses its indexed forms too): their
//                               additions are answered with NAME_UNRECOGNIZED against the
//                               addition's send id, and the data left out of the definition.
// SimConnect_GetNextDispatch (one record per call, E_FAIL when none waits) is exported unless
// the library is built with SKELVANE_STANDIN_DISPATCH_ONLY.
#include "skelvane/simconnect/NetClient.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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

// How far from a friendly library this one behaves (see the switches above).
struct Strictness
{
    bool strict = false;
    std::vector<std::string> refused; // lower case

    static Strictness fromEnvironment()
    {
        Strictness s;
        s.strict = qEnvironmentVariableIntValue("SKELVANE_STANDIN_STRICT") == 1;
        const QString refused = qEnvironmentVariable("SKELVANE_STANDIN_REFUSE");
        for (const QString& name : refused.split(u';', Qt::SkipEmptyParts)) {
            s.refused.push_back(name.trimmed().toLower().toStdString());
        }
        return s;
    }

    bool refuses(const char* datumName) const
    {
        const std::string full = QString::fromLatin1(datumName).toLower().toStdString();
        const std::string base = full.substr(0, full.find(':'));
        for (const std::string& r : refused) {
            if (r == full || r == base) {
                return true;
            }
        }
        return false;
    }
};

// Extra bytes after each record in strict mode: the buffer handed over is larger than it.
constexpr std::size_t kStrictSlack = 64;

// One connection: the network client, the records taken off it and not yet handed over, the
// caller's event and, after a loss, the quit record still to be delivered.
class Connection final : public sc::ClientListener
{
public:
    explicit Connection(HANDLE event)
        : m_client(besideThisLibrary(L"SimConnectStandin.cfg"))
        , m_event(event)
        , m_strictness(Strictness::fromEnvironment())
    {
        m_client.setListener(this);
    }
    ~Connection() override { m_client.setListener(nullptr); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sc::NetClient& client() { return m_client; }
    const Strictness& strictness() const { return m_strictness; }

    void messagesPending() override
    {
        const bool wasEmpty = m_queue.empty();
        (void)m_client.callDispatch(&Connection::collect, this);
        if (!m_strictness.strict || (wasEmpty && !m_queue.empty())) {
            signal();
        }
    }
    void connectionLost(const std::string&) override
    {
        m_quitPending = true;
        signal();
    }

    // Hands over the next record; false when none waits. The record stays valid until the
    // next call (SimConnect_GetNextDispatch's promise).
    bool next(sc::SIMCONNECT_RECV** record, DWORD* size)
    {
        if (m_quitPending && m_queue.empty()) {
            m_quitPending = false;
            sc::SIMCONNECT_RECV_QUIT quit{};
            quit.dwSize = sizeof quit;
            quit.dwVersion = 5;
            quit.dwID = sc::SIMCONNECT_RECV_ID_QUIT;
            m_current.assign(sizeof quit / sizeof(std::uint64_t) + 1, 0);
            std::memcpy(m_current.data(), &quit, sizeof quit);
            *record = reinterpret_cast<sc::SIMCONNECT_RECV*>(m_current.data());
            *size = sizeof quit;
            return true;
        }
        if (m_queue.empty()) {
            return false;
        }
        std::vector<std::uint8_t> bytes = std::move(m_queue.front());
        m_queue.pop_front();
        const std::size_t buffer = bytes.size() + (m_strictness.strict ? kStrictSlack : 0);
        m_current.assign((buffer + 7) / 8, 0);
        std::memcpy(m_current.data(), bytes.data(), bytes.size());
        *record = reinterpret_cast<sc::SIMCONNECT_RECV*>(m_current.data());
        *size = static_cast<DWORD>(buffer);
        return true;
    }

private:
    static void collect(const sc::SIMCONNECT_RECV* pData, sc::DWORD cbData, void* pContext)
    {
        auto* self = static_cast<Connection*>(pContext);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pData);
        self->m_queue.emplace_back(bytes, bytes + cbData);
    }

    void signal()
    {
        if (m_event) {
            SetEvent(m_event);
        }
    }

    sc::NetClient m_client;
    HANDLE m_event;
    Strictness m_strictness;
    std::deque<std::vector<std::uint8_t>> m_queue;
    std::vector<std::uint64_t> m_current; // the record last handed over, 8-byte aligned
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
    // A refused datum goes out under a name no simulator knows: the emulator answers it as
    // the simulator answers a variable it does not have, with this addition's send id.
    const std::string name = c->strictness().refuses(DatumName)
                                 ? std::string("REFUSED BY THE STAND-IN ") + DatumName
                                 : std::string(DatumName);
    return result(c->client().addToDataDefinition(DefineID, name, UnitsName,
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
    // Strict: the next record only, whatever else waits.
    sc::SIMCONNECT_RECV* record = nullptr;
    DWORD size = 0;
    bool any = false;
    while (c->next(&record, &size)) {
        any = true;
        pfcnDispatch(record, size, pContext);
        if (c->strictness().strict) {
            break;
        }
    }
    if (!any && !c->client().isOpen()) {
        return E_FAIL;
    }
    return any ? S_OK : E_FAIL;
}

#ifndef SKELVANE_STANDIN_DISPATCH_ONLY
__declspec(dllexport) HRESULT WINAPI
    SimConnect_GetNextDispatch(HANDLE hSimConnect, sc::SIMCONNECT_RECV** ppData, DWORD* pcbData)
{
    Connection* c = connectionOf(hSimConnect);
    if (!c || !ppData || !pcbData) {
        return E_INVALIDARG;
    }
    return c->next(ppData, pcbData) ? S_OK : E_FAIL;
}
#endif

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
