/*
 * Records every call as a name and its arguments turned to text in m_calls, so a caller's traffic
 * can be checked afterwards. It answers from scripted flags rather than a simulator. open and
 * close switch m_open. The data calls fail with "not connected" while it is false. Bytes given to
 * queueRecord gather in m_stream and reach the dispatch procedure on callDispatch. queueRecord,
 * linkUp and loseConnection tell the listener, when one is set, as a network client would.
 */
#include "skelvane/simconnect/ScriptedClient.h"

namespace skelvane::simconnect {

namespace {

std::string num(double value)
{
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string num(DWORD value)
{
    return std::to_string(value);
}

// A null C string is logged as a marker, so a null argument stays distinct from an empty one.
std::string text(const char* value)
{
    return value ? std::string(value) : std::string("<null>");
}

} // namespace

// The call is logged before the check, so calls made while closed still show in m_calls even
// though they fail.
core::Result<void> ScriptedClient::logged(Call call)
{
    m_calls.push_back(std::move(call));
    if (!m_open) {
        return core::Error{"not connected"};
    }
    return {};
}

core::Result<void> ScriptedClient::open(std::string_view clientName, DWORD configIndex)
{
    // Logged first, so failed attempts are recorded too.
    m_calls.push_back({"open", {std::string(clientName), num(configIndex)}});
    if (!m_loadable || !m_openSucceeds) {
        return core::Error{"no simulator"};
    }
    if (m_open) {
        return core::Error{"the connection is already open"};
    }
    m_open = true;
    // Discards any bytes queued before this open, so a new connection starts with an empty stream.
    m_stream.reset();
    return {};
}

core::Result<void> ScriptedClient::addToDataDefinition(DWORD defineId, std::string_view datumName,
                                                       const char* unitsName,
                                                       SIMCONNECT_DATATYPE type, float epsilon,
                                                       DWORD datumId)
{
    return logged({"addToDataDefinition",
                   {num(defineId), std::string(datumName), text(unitsName), num(DWORD(type)),
                    num(double(epsilon)), num(datumId)}});
}

core::Result<void> ScriptedClient::requestDataOnSimObject(DWORD requestId, DWORD defineId,
                                                          DWORD objectId, SIMCONNECT_PERIOD period,
                                                          DWORD flags, DWORD origin, DWORD interval,
                                                          DWORD limit)
{
    return logged({"requestDataOnSimObject",
                   {num(requestId), num(defineId), num(objectId), num(DWORD(period)), num(flags),
                    num(origin), num(interval), num(limit)}});
}

core::Result<void> ScriptedClient::requestDataOnSimObjectType(DWORD requestId, DWORD defineId,
                                                              DWORD radiusMeters,
                                                              SIMCONNECT_SIMOBJECT_TYPE type)
{
    return logged({"requestDataOnSimObjectType",
                   {num(requestId), num(defineId), num(radiusMeters), num(DWORD(type))}});
}

core::Result<void> ScriptedClient::subscribeToSystemEvent(DWORD clientEventId,
                                                          std::string_view eventName)
{
    return logged({"subscribeToSystemEvent", {num(clientEventId), std::string(eventName)}});
}

core::Result<void> ScriptedClient::flightSave(std::string_view fileName, const char* title,
                                              const char* description, DWORD flags)
{
    return logged(
        {"flightSave", {std::string(fileName), text(title), text(description), num(flags)}});
}

// Not logged in m_calls.
core::Result<DispatchReport> ScriptedClient::callDispatch(DispatchProc proc, void* context)
{
    if (!m_open) {
        return core::Error{"not connected"};
    }
    const auto result = m_stream.dispatch(proc, context);
    if (!result) {
        // The stream is reset and the listener told before the error is returned, so the caller
        // sees connectionLost with the same reason.
        const std::string reason = "the simulator sent a malformed record: " + result.error();
        loseConnection(reason);
        return core::Error{reason};
    }
    // Reports no limit reached and no library failure.
    return DispatchReport{result.value(), false, 0};
}

core::Result<void> ScriptedClient::close()
{
    // Succeeds even when nothing is open, and leaves no record pending.
    m_calls.push_back({"close", {}});
    m_open = false;
    m_stream.reset();
    return {};
}

void ScriptedClient::queueRecord(Bytes record)
{
    // Bytes are kept even while closed, but the next open drops them.
    m_stream.append(record.data(), record.size());
    if (listener()) {
        listener()->messagesPending();
    }
}

void ScriptedClient::linkUp(std::string label)
{
    m_pathLabel = std::move(label);
    if (listener()) {
        listener()->transportConnected();
    }
}

void ScriptedClient::loseConnection(const std::string& reason)
{
    // Unlike close, this is not logged as a call.
    m_open = false;
    m_stream.reset();
    if (listener()) {
        listener()->connectionLost(reason);
    }
}

} // namespace skelvane::simconnect
