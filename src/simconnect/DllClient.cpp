#include "skelvane/simconnect/DllClient.h"

#include "skelvane/core/Text8.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace skelvane::simconnect {

namespace {

// Our declarations of the library's documented entry points (HRESULT results, __stdcall).
using FnOpen = HRESULT(WINAPI*)(HANDLE* phSimConnect, LPCSTR szName, HWND hWnd,
                                DWORD UserEventWin32, HANDLE hEventHandle, DWORD ConfigIndex);
using FnClose = HRESULT(WINAPI*)(HANDLE hSimConnect);
using FnAddToDataDefinition = HRESULT(WINAPI*)(HANDLE hSimConnect, DWORD DefineID,
                                               const char* DatumName, const char* UnitsName,
                                               DWORD DatumType, float fEpsilon, DWORD DatumID);
using FnRequestDataOnSimObject = HRESULT(WINAPI*)(HANDLE hSimConnect, DWORD RequestID,
                                                  DWORD DefineID, DWORD ObjectID, DWORD Period,
                                                  DWORD Flags, DWORD origin, DWORD interval,
                                                  DWORD limit);
using FnRequestDataOnSimObjectType = HRESULT(WINAPI*)(HANDLE hSimConnect, DWORD RequestID,
                                                      DWORD DefineID, DWORD dwRadiusMeters,
                                                      DWORD type);
using FnSubscribeToSystemEvent = HRESULT(WINAPI*)(HANDLE hSimConnect, DWORD EventID,
                                                  const char* SystemEventName);
using RawDispatchProc = void(CALLBACK*)(SIMCONNECT_RECV* pData, DWORD cbData, void* pContext);
using FnCallDispatch = HRESULT(WINAPI*)(HANDLE hSimConnect, RawDispatchProc pfcnDispatch,
                                        void* pContext);
using FnFlightSave = HRESULT(WINAPI*)(HANDLE hSimConnect, const char* szFileName,
                                      const char* szTitle, const char* szDescription, DWORD Flags);
using FnGetLastSentPacketID = HRESULT(WINAPI*)(HANDLE hSimConnect, DWORD* pdwError);
using FnGetNextDispatch = HRESULT(WINAPI*)(HANDLE hSimConnect, SIMCONNECT_RECV** ppData,
                                           DWORD* pcbData);

// Records handed over by one callDispatch at most, so that a backlog of thousands of traffic
// answers is taken in turns between which the event loop runs.
constexpr std::size_t kRecordsPerDispatch = 1024;

template <typename Fn> bool resolve(HMODULE module, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
}

core::Result<void> checked(HRESULT hr, const char* what)
{
    if (FAILED(hr))
        return core::Error{std::string(what) + " failed (HRESULT " +
                           std::to_string(static_cast<long>(hr)) + ")"};
    return {};
}

// The library wants 8-bit texts in the system's code page; the program's are UTF-8.
std::string ansi(std::string_view utf8)
{
    return core::encodeWindows1252(utf8);
}

} // namespace

struct DllClient::Library
{
    HMODULE module = nullptr;
    HANDLE connection = nullptr;
    HANDLE event = nullptr;
    std::string loadError;
    FnOpen open = nullptr;
    FnClose close = nullptr;
    FnAddToDataDefinition addToDataDefinition = nullptr;
    FnRequestDataOnSimObject requestDataOnSimObject = nullptr;
    FnRequestDataOnSimObjectType requestDataOnSimObjectType = nullptr;
    FnSubscribeToSystemEvent subscribeToSystemEvent = nullptr;
    FnCallDispatch callDispatch = nullptr;
    FnFlightSave flightSave = nullptr;
    FnGetLastSentPacketID getLastSentPacketId = nullptr; // optional
    FnGetNextDispatch getNextDispatch = nullptr;         // optional

    // Passed through the library's dispatch to the trampoline below.
    DispatchProc proc = nullptr;
    void* context = nullptr;
    std::string failure;
    std::size_t delivered = 0; // records handed to `proc` by this callDispatch
};

namespace {

void CALLBACK trampoline(SIMCONNECT_RECV* pData, DWORD cbData, void* pContext)
{
    auto* lib = static_cast<DllClient::Library*>(pContext);
    if (!lib->failure.empty())
        return;
    // cbData is the size of the buffer handed over, which may be larger than the record: the
    // record is what its own size field says, as long as the buffer holds it.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pData);
    if (pData == nullptr || cbData < kRecvHeaderSize) {
        lib->failure = "record of " + std::to_string(cbData) + " bytes is shorter than its head";
        return;
    }
    const DWORD size = pData->dwSize;
    if (size > cbData) {
        lib->failure = "record size field " + std::to_string(size) + " exceeds its buffer of " +
                       std::to_string(cbData) + " bytes";
        return;
    }
    // The library's records get the same checks as the network stream's before anyone reads them.
    if (auto ok = checkRecord(bytes, size); !ok) {
        lib->failure = ok.error();
        return;
    }
    ++lib->delivered;
    lib->proc(pData, size, lib->context);
}

} // namespace

DllClient::DllClient()
    : m_lib(std::make_unique<Library>())
{}

DllClient::~DllClient()
{
    (void)close();
    if (m_lib->event)
        CloseHandle(m_lib->event);
    if (m_lib->module)
        FreeLibrary(m_lib->module);
}

bool DllClient::LoadSimConnect()
{
    if (m_lib->module)
        return true;
    // From the program's folder or Windows' own only: never the current directory or PATH, where
    // anyone could have dropped a library of that name.
    HMODULE module =
        LoadLibraryExW(L"SimConnect.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        m_lib->loadError =
            "SimConnect.dll cannot be loaded (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    Library& l = *m_lib;
    const bool all =
        resolve(module, "SimConnect_Open", l.open) &&
        resolve(module, "SimConnect_Close", l.close) &&
        resolve(module, "SimConnect_AddToDataDefinition", l.addToDataDefinition) &&
        resolve(module, "SimConnect_RequestDataOnSimObject", l.requestDataOnSimObject) &&
        resolve(module, "SimConnect_RequestDataOnSimObjectType", l.requestDataOnSimObjectType) &&
        resolve(module, "SimConnect_SubscribeToSystemEvent", l.subscribeToSystemEvent) &&
        resolve(module, "SimConnect_CallDispatch", l.callDispatch) &&
        resolve(module, "SimConnect_FlightSave", l.flightSave);
    if (!all) {
        FreeLibrary(module);
        l.loadError = "SimConnect.dll lacks one of the entry points the program needs";
        return false;
    }
    resolve(module, "SimConnect_GetLastSentPacketID", l.getLastSentPacketId);
    resolve(module, "SimConnect_GetNextDispatch", l.getNextDispatch);
    l.module = module;
    return true;
}

std::string DllClient::loadError() const
{
    return m_lib->loadError;
}

core::Result<void> DllClient::open(std::string_view clientName, DWORD configIndex)
{
    if (!LoadSimConnect())
        return core::Error{m_lib->loadError};
    if (m_lib->connection)
        return core::Error{"the connection is already open"};
    if (!m_lib->event)
        m_lib->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE connection = nullptr;
    const std::string name = ansi(clientName);
    if (auto ok =
            checked(m_lib->open(&connection, name.c_str(), nullptr, 0, m_lib->event, configIndex),
                    "SimConnect_Open");
        !ok)
        return ok;
    m_lib->connection = connection;
    m_lib->failure.clear();
    return {};
}

core::Result<void> DllClient::addToDataDefinition(DWORD defineId, std::string_view datumName,
                                                  const char* unitsName, SIMCONNECT_DATATYPE type,
                                                  float epsilon, DWORD datumId)
{
    if (!m_lib->connection)
        return core::Error{"not connected"};
    const std::string datum = ansi(datumName);
    const std::string units = unitsName ? ansi(unitsName) : std::string();
    return checked(m_lib->addToDataDefinition(m_lib->connection, defineId, datum.c_str(),
                                              unitsName ? units.c_str() : nullptr, type, epsilon,
                                              datumId),
                   "SimConnect_AddToDataDefinition");
}

core::Result<void> DllClient::requestDataOnSimObject(DWORD requestId, DWORD defineId,
                                                     DWORD objectId, SIMCONNECT_PERIOD period,
                                                     DWORD flags, DWORD origin, DWORD interval,
                                                     DWORD limit)
{
    if (!m_lib->connection)
        return core::Error{"not connected"};
    return checked(m_lib->requestDataOnSimObject(m_lib->connection, requestId, defineId, objectId,
                                                 period, flags, origin, interval, limit),
                   "SimConnect_RequestDataOnSimObject");
}

core::Result<void> DllClient::requestDataOnSimObjectType(DWORD requestId, DWORD defineId,
                                                         DWORD radiusMeters,
                                                         SIMCONNECT_SIMOBJECT_TYPE type)
{
    if (!m_lib->connection)
        return core::Error{"not connected"};
    return checked(m_lib->requestDataOnSimObjectType(m_lib->connection, requestId, defineId,
                                                     radiusMeters, type),
                   "SimConnect_RequestDataOnSimObjectType");
}

core::Result<void> DllClient::subscribeToSystemEvent(DWORD clientEventId,
                                                     std::string_view eventName)
{
    if (!m_lib->connection)
        return core::Error{"not connected"};
    const std::string name = ansi(eventName);
    return checked(m_lib->subscribeToSystemEvent(m_lib->connection, clientEventId, name.c_str()),
                   "SimConnect_SubscribeToSystemEvent");
}

core::Result<DispatchReport> DllClient::callDispatch(DispatchProc proc, void* context)
{
    if (!m_lib->connection)
        return core::Error{"not connected"};
    Library& l = *m_lib;
    l.proc = proc;
    l.context = context;
    l.delivered = 0;
    // The library's event is an auto-reset one, signalled perhaps once for many records, and
    // SimConnect_CallDispatch may hand over only the next one: the queue is drained here until
    // the library says it is empty (E_FAIL), or the turn's limit is reached.
    DispatchReport report;
    HRESULT last = S_OK;
    while (l.failure.empty() && l.delivered < kRecordsPerDispatch) {
        const std::size_t before = l.delivered;
        if (l.getNextDispatch) {
            SIMCONNECT_RECV* record = nullptr;
            DWORD size = 0;
            last = l.getNextDispatch(l.connection, &record, &size);
            if (FAILED(last))
                break;
            trampoline(record, size, &l);
        } else {
            last = l.callDispatch(l.connection, &trampoline, &l);
            if (FAILED(last))
                break;
        }
        if (l.delivered == before)
            break; // a success that handed nothing over: nothing left either
    }
    report.records = l.delivered;
    if (!l.failure.empty()) {
        const std::string reason = l.failure;
        (void)close();
        if (listener())
            listener()->connectionLost(reason);
        return core::Error{reason};
    }
    report.more = l.delivered >= kRecordsPerDispatch;
    // E_FAIL is the library's "nothing pending"; anything else is worth telling.
    if (FAILED(last) && last != E_FAIL)
        report.libraryFailure = static_cast<std::int32_t>(last);
    return report;
}

core::Result<void> DllClient::flightSave(std::string_view fileName, const char* title,
                                         const char* description, DWORD flags)
{
    if (!m_lib->connection)
        return core::Error{"not connected"};
    const std::string file = ansi(fileName);
    const std::string t = title ? ansi(title) : std::string();
    // The library allows no title, not no description: an absent one goes as an empty text.
    const std::string d = description ? ansi(description) : std::string();
    return checked(m_lib->flightSave(m_lib->connection, file.c_str(), title ? t.c_str() : nullptr,
                                     d.c_str(), flags),
                   "SimConnect_FlightSave");
}

core::Result<void> DllClient::close()
{
    if (m_lib->connection) {
        m_lib->close(m_lib->connection);
        m_lib->connection = nullptr;
    }
    // The event stays: whoever watches it (a thread-pool wait) may still be registered on it,
    // and closing a handle under a pending wait is undefined (seen as a process that never
    // ends). It lives as long as the client and serves every connection.
    return {};
}

std::string DllClient::describe() const
{
    if (!m_lib->module)
        return "SimConnect.dll (not loaded)";
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(m_lib->module, path, MAX_PATH);
    std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, path, int(length),
                                                                  nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, int(length), utf8.data(), int(utf8.size()), nullptr,
                        nullptr);
    return "SimConnect.dll " + utf8 +
           (m_lib->getNextDispatch ? " (GetNextDispatch)" : " (CallDispatch)");
}

bool DllClient::isOpen() const
{
    return m_lib->connection != nullptr;
}

DWORD DllClient::lastSentPacketId() const
{
    DWORD id = 0;
    if (m_lib->connection && m_lib->getLastSentPacketId)
        m_lib->getLastSentPacketId(m_lib->connection, &id);
    return id;
}

void* DllClient::nativeWaitHandle() const
{
    return m_lib->event;
}

} // namespace skelvane::simconnect
