/*
 * Builds the live view's JSON messages from snapshots of entities, each an id with its ready JSON
 * text. fullMessage sends every entity. diffMessage compares two snapshots into new or rewritten
 * entities (set), changed fields (upd), position moves as integer steps (mv) and removed ids
 * (del). Snapshot::finish must sort and dedupe first, because the diff is a single merge walk.
 * patchOf reads compact objects shallowly to find changed fields. StateDiffer keeps the last
 * snapshot and the sequence, and JsonOut appends escaped strings and trimmed numbers.
 */
#include "skelvane/web/LiveState.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace skelvane::web {

void Snapshot::finish()
{
    // The stable sort keeps the order of adding among equal ids.
    std::stable_sort(entities.begin(), entities.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of equal ids the last one wins: walk from the back, keep the first seen.
    std::vector<std::pair<std::string, std::string>> unique;
    unique.reserve(entities.size());
    for (std::size_t i = 0; i < entities.size(); ++i) {
        // Keeps only the last entry of each run of equal ids: [a:1, b:x, a:2] sorts to [a:1, a:2,
        // b:x] and keeps a:2 and b:x.
        if (i + 1 < entities.size() && entities[i + 1].first == entities[i].first) {
            continue;
        }
        unique.push_back(std::move(entities[i]));
    }
    entities = std::move(unique);
}

std::string fullMessage(const Snapshot& snapshot, std::uint64_t sequence)
{
    std::string out;
    // Reserve estimate: 40 for the framing, plus each entity's id and JSON with 4 for the id's
    // quotes, colon and comma. Escaped ids can exceed it, which only costs a reallocation.
    std::size_t size = 40;
    for (const auto& [id, json] : snapshot.entities) {
        size += id.size() + json.size() + 4;
    }
    out.reserve(size);
    JsonOut json(out);
    json.raw("{\"seq\":").number(static_cast<double>(sequence)).raw(",\"full\":true,\"set\":{");
    bool first = true;
    for (const auto& [id, entity] : snapshot.entities) {
        if (!first) {
            out += ',';
        }
        first = false;
        // The entity's text goes in raw, so it must already be JSON; only the id is escaped.
        json.key(id).raw(entity);
    }
    out += "}}";
    return out;
}

namespace {

using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

// The top-level fields of one of our JSON objects ("key" and the value's text), in order;
// nothing when the text is not an object.
Fields fieldsOf(std::string_view object)
{
    Fields fields;
    // Reads compact text only: a blank after '{' or ',' or around ':' yields nothing, and so does
    // "{}".
    if (object.size() < 2 || object.front() != '{' || object.back() != '}') {
        return {};
    }
    std::size_t i = 1;
    const std::size_t end = object.size() - 1;
    while (i < end) {
        // The key: a string without escapes (ours are plain names).
        if (object[i] != '"') {
            return {};
        }
        const std::size_t keyEnd = object.find('"', i + 1);
        if (keyEnd == std::string_view::npos || keyEnd + 1 >= end || object[keyEnd + 1] != ':') {
            return {};
        }
        const std::string_view key = object.substr(i + 1, keyEnd - i - 1);
        std::size_t j = keyEnd + 2;
        const std::size_t valueStart = j;
        int depth = 0;
        bool inString = false;
        for (; j < end; ++j) {
            const char c = object[j];
            if (inString) {
                // A backslash skips the character after it, so \" does not end the string.
                if (c == '\\') {
                    ++j;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        fields.emplace_back(key, object.substr(valueStart, j - valueStart));
        i = j + 1;
    }
    return fields;
}

// A coordinate's text in units of its last decimal (kPositionDecimals): nothing when it is not
// a plain decimal with at most that many decimals.
std::optional<std::int64_t> positionUnits(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    std::int64_t units = 0;
    int decimals = -1; // -1 before the point
    bool digits = false;
    for (const char c : text) {
        // Only the first '.' is the point. A second point, a sign after the start, an exponent or
        // any other character gives nothing.
        if (c == '.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        // A digit beyond kPositionDecimals decimals refuses the text rather than rounding it, and
        // the cap on units bounds how far the number grows.
        if (c < '0' || c > '9' || decimals == kPositionDecimals || units > 1'000'000'000'000) {
            return std::nullopt;
        }
        units = units * 10 + (c - '0');
        digits = true;
        if (decimals >= 0) {
            ++decimals;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    // Pads to exactly kPositionDecimals decimals, so "1.5" and "1.50" give the same units and a
    // move between two coordinates is an exact integer.
    for (int d = std::max(decimals, 0); d < kPositionDecimals; ++d) {
        units *= 10;
    }
    return negative ? -units : units;
}

// The result of patchOf. fields of "{}" means nothing changed but the move, and empty fields means
// the entity goes whole.
struct Patch
{
    std::string fields;    // the changed fields as an object's text; empty: send it whole
    bool moved = false;    // "lat"/"lon" changed and go as a move, not in `fields`
    std::int64_t dLat = 0; // the move's steps
    std::int64_t dLon = 0;
};

// The fields of `after` that differ from `before`: an object's text, the position as a move
// when both coordinates are plain decimals; nothing when the two do not have the same field
// names in the same order (then the entity goes whole).
Patch patchOf(std::string_view before, std::string_view after)
{
    const Fields b = fieldsOf(before);
    const Fields a = fieldsOf(after);
    // A different field count, or an object that fieldsOf cannot read, sends the entity whole.
    if (a.empty() || a.size() != b.size()) {
        return {};
    }
    Patch patch;
    patch.fields = "{";
    // An index of a.size() marks a coordinate as absent.
    std::size_t lat = a.size();
    std::size_t lon = a.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first) {
            return {};
        }
        if (a[i].first == "lat") {
            lat = i;
        } else if (a[i].first == "lon") {
            lon = i;
        }
    }
    // A move is made only when both coordinates exist, one of them changed, and all four values
    // parse. Otherwise the changed coordinates go as text in fields.
    if (lat < a.size() && lon < a.size() &&
        (a[lat].second != b[lat].second || a[lon].second != b[lon].second)) {
        const auto latBefore = positionUnits(b[lat].second);
        const auto latAfter = positionUnits(a[lat].second);
        const auto lonBefore = positionUnits(b[lon].second);
        const auto lonAfter = positionUnits(a[lon].second);
        if (latBefore && latAfter && lonBefore && lonAfter) {
            patch.moved = true;
            patch.dLat = *latAfter - *latBefore;
            patch.dLon = *lonAfter - *lonBefore;
        }
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Unchanged fields are skipped, and changed values are copied as their raw text.
        if (a[i].second == b[i].second || (patch.moved && (i == lat || i == lon))) {
            continue;
        }
        if (patch.fields.size() > 1) {
            patch.fields += ',';
        }
        patch.fields += '"';
        patch.fields.append(a[i].first);
        patch.fields += "\":";
        patch.fields.append(a[i].second);
    }
    patch.fields += '}';
    return patch;
}

} // namespace

std::string diffMessage(const Snapshot& before, const Snapshot& after, std::uint64_t sequence)
{
    std::string set;
    std::string upd;
    std::string mv;
    std::string del;
    const auto addSet = [&set](const std::pair<std::string, std::string>& e) {
        if (!set.empty()) {
            set += ',';
        }
        JsonOut(set).key(e.first).raw(e.second);
    };
    const auto addDel = [&del](const std::string& id) {
        if (!del.empty()) {
            del += ',';
        }
        JsonOut(del).string(std::string_view(id));
    };
    // A merge walk over two id-sorted lists without duplicates: an id only in before goes to del,
    // and an id only in after goes to set.
    auto b = before.entities.begin();
    auto a = after.entities.begin();
    while (b != before.entities.end() || a != after.entities.end()) {
        if (a == after.entities.end() || (b != before.entities.end() && b->first < a->first)) {
            addDel(b->first);
            ++b;
        } else if (b == before.entities.end() || a->first < b->first) {
            addSet(*a);
            ++a;
        } else {
            if (a->second != b->second) {
                const Patch patch = patchOf(b->second, a->second);
                // The entity goes whole when no patch can be made or the patch is not shorter than
                // the entity's text.
                if (patch.fields.empty() || patch.fields.size() >= a->second.size()) {
                    addSet(*a);
                } else {
                    // Size 2 is "{}", meaning only the move changed, so no upd entry is written.
                    if (patch.fields.size() > 2) {
                        if (!upd.empty()) {
                            upd += ',';
                        }
                        JsonOut(upd).key(a->first).raw(patch.fields);
                    }
                    if (patch.moved) {
                        if (!mv.empty()) {
                            mv += ',';
                        }
                        // mv is a flat array of triples of id, latitude steps and longitude steps,
                        // for example ["a",15,-3].
                        JsonOut(mv)
                            .string(std::string_view(a->first))
                            .raw(",")
                            .number(static_cast<double>(patch.dLat))
                            .raw(",")
                            .number(static_cast<double>(patch.dLon));
                    }
                }
            }
            ++a;
            ++b;
        }
    }
    std::string out;
    out.reserve(set.size() + upd.size() + mv.size() + del.size() + 56);
    JsonOut json(out);
    // seq is always written, so two equal snapshots give just {"seq":N}.
    json.raw("{\"seq\":").number(static_cast<double>(sequence));
    if (!set.empty()) {
        json.raw(",\"set\":{").raw(set).raw("}");
    }
    if (!upd.empty()) {
        json.raw(",\"upd\":{").raw(upd).raw("}");
    }
    if (!mv.empty()) {
        json.raw(",\"mv\":[").raw(mv).raw("]");
    }
    if (!del.empty()) {
        json.raw(",\"del\":[").raw(del).raw("]");
    }
    out += '}';
    return out;
}

StateDiffer::Step StateDiffer::advance(Snapshot next)
{
    // m_last is dereferenced, so it must hold a snapshot before the first call. The sequence grows
    // before the diff is made, so each step's diff carries that step's own number.
    auto snapshot = std::make_shared<const Snapshot>(std::move(next));
    ++m_sequence;
    auto diff = std::make_shared<const std::string>(diffMessage(*m_last, *snapshot, m_sequence));
    m_last = snapshot;
    return {m_sequence, std::move(snapshot), std::move(diff)};
}

JsonOut& JsonOut::string(QStringView text)
{
    // Converted to UTF-8 and escaped by the byte overload.
    const QByteArray utf8 = text.toUtf8();
    return string(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

JsonOut& JsonOut::string(std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    m_out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            m_out += '\\';
            m_out += c;
        } else if (u < 0x20) {
            m_out += "\\u00";
            m_out += kHex[u >> 4];
            m_out += kHex[u & 0xF];
        } else if (c == '<') {
            // Never a "</script>" or a comment opener, wherever the text ends up.
            m_out += "\\u003c";
        } else {
            m_out += c;
        }
    }
    m_out += '"';
    return *this;
}

JsonOut& JsonOut::number(double value, int decimals)
{
    // JSON has no NaN or infinity, so these are written as 0, as is a value whose fixed text does
    // not fit the 64-byte buffer.
    if (!std::isfinite(value)) {
        m_out += '0';
        return *this;
    }
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
        m_out += '0';
        return *this;
    }
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    // Trailing zeros are trimmed only when there are decimals, so 100 with 0 decimals keeps its
    // zeros. With 3 decimals, 1.5 gives "1.500", then "1.5", and 2 gives "2".
    if (decimals > 0) {
        while (text.back() == '0') {
            text.remove_suffix(1);
        }
        if (text.back() == '.') {
            text.remove_suffix(1);
        }
    }
    // A small negative that rounds to zero, such as -0.001 with 2 decimals, gives "-0.00", then
    // "-0", and is written as 0.
    if (text == "-0") {
        text = "0";
    }
    m_out.append(text);
    return *this;
}

JsonOut& JsonOut::key(std::string_view name)
{
    // The name is escaped like any string, then followed by the colon.
    string(name);
    m_out += ':';
    return *this;
}

} // namespace skelvane::web
