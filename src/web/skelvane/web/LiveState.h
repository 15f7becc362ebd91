#pragma once
// The live state the browsers show, as a set of entities (the user's aircraft, each traffic
// aircraft, player, airport, route line, the plan and the view's settings), each kept as the
// JSON text of one object under a stable id. Once a second the application's thread makes a new
// snapshot and the differ turns it into the message of what changed; one message serves every
// browser. Plain values: a snapshot is immutable once shared and may be read from any thread.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skelvane::web {

// Positions ("lat", "lon") are written with this many decimals (about a metre: finer adds bytes
// a browser cannot show); a move is sent in units of the last one.
inline constexpr int kPositionDecimals = 5;

struct Snapshot
{
    // (id, the entity's JSON object), sorted by id, ids unique.
    std::vector<std::pair<std::string, std::string>> entities;

    // Sorts by id; of two entries with the same id the later one is kept.
    void finish();
};

// The message a browser gets first: every entity of the snapshot.
//   {"seq":N,"full":true,"set":{"id":{...},...}}
std::string fullMessage(const Snapshot& snapshot, std::uint64_t sequence);

// The changes from one snapshot to the next:
//   {"seq":N,"set":{"id":{...}},"upd":{"id":{"alt":...}},"mv":["id",dlat,dlon,...],
//    "del":["id",...]}
// "set" holds new entities whole, "upd" the fields that changed in the others (to be merged
// into what the browser has; an entity whose fields are not the same names is sent whole in
// "set"), "mv" the entities whose "lat"/"lon" changed, three values each: the id and the two
// steps in units of the last position decimal (lat = (round(lat * 10^5) + dlat) / 10^5, which
// gives exactly the value the new text would), "del" the entities gone; each left out when
// empty. An aircraft that moved costs its id and two small integers, not its two coordinates.
std::string diffMessage(const Snapshot& before, const Snapshot& after, std::uint64_t sequence);

// Keeps the last snapshot and numbers the messages: sequence n is the change from snapshot n-1
// to snapshot n (the first snapshot is sequence 1, its change from the empty state).
class StateDiffer
{
public:
    struct Step
    {
        std::uint64_t sequence = 0;
        std::shared_ptr<const Snapshot> snapshot;
        std::shared_ptr<const std::string> diff;
    };
    Step advance(Snapshot next);

private:
    std::shared_ptr<const Snapshot> m_last = std::make_shared<const Snapshot>();
    std::uint64_t m_sequence = 0;
};

// Appends JSON text to a string without building a document: what the snapshot is made of.
class JsonOut
{
public:
    explicit JsonOut(std::string& out)
        : m_out(out)
    {}
    JsonOut& raw(std::string_view text)
    {
        m_out.append(text);
        return *this;
    }
    // A string value, escaped, in UTF-8.
    JsonOut& string(QStringView text);
    JsonOut& string(std::string_view utf8);
    // A number with at most `decimals` decimals (trailing zeros dropped); not finite: 0.
    JsonOut& number(double value, int decimals = 0);
    // "key": then the value is written by the next call.
    JsonOut& key(std::string_view name);

private:
    std::string& m_out;
};

} // namespace skelvane::web
