#include "skelvane/web/LiveState.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace skelvane::web {

void Snapshot::finish()
{
    std::stable_sort(entities.begin(), entities.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of equal ids the last one wins: walk from the back, keep the first seen.
    std::vector<std::pair<std::string, std::string>> unique;
    unique.reserve(entities.size());
    for (std::size_t i = 0; i < entities.size(); ++i) {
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

// The fields of `after` that differ from `before`, as an object's text; empty when the two do
// not have the same field names in the same order (then the entity goes whole).
std::string patchOf(std::string_view before, std::string_view after)
{
    const Fields b = fieldsOf(before);
    const Fields a = fieldsOf(after);
    if (a.empty() || a.size() != b.size()) {
        return {};
    }
    std::string patch = "{";
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first) {
            return {};
        }
        if (a[i].second != b[i].second) {
            if (patch.size() > 1) {
                patch += ',';
            }
            patch += '"';
            patch.append(a[i].first);
            patch += "\":";
            patch.append(a[i].second);
        }
    }
    patch += '}';
    return patch;
}

} // namespace

std::string diffMessage(const Snapshot& before, const Snapshot& after, std::uint64_t sequence)
{
    std::string set;
    std::string upd;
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
                const std::string patch = patchOf(b->second, a->second);
                if (patch.empty() || patch.size() >= a->second.size()) {
                    addSet(*a);
                } else {
                    if (!upd.empty()) {
                        upd += ',';
                    }
                    JsonOut(upd).key(a->first).raw(patch);
                }
            }
            ++a;
            ++b;
        }
    }
    std::string out;
    out.reserve(set.size() + upd.size() + del.size() + 48);
    JsonOut json(out);
    json.raw("{\"seq\":").number(static_cast<double>(sequence));
    if (!set.empty()) {
        json.raw(",\"set\":{").raw(set).raw("}");
    }
    if (!upd.empty()) {
        json.raw(",\"upd\":{").raw(upd).raw("}");
    }
    if (!del.empty()) {
        json.raw(",\"del\":[").raw(del).raw("]");
    }
    out += '}';
    return out;
}

StateDiffer::Step StateDiffer::advance(Snapshot next)
{
    auto snapshot = std::make_shared<const Snapshot>(std::move(next));
    ++m_sequence;
    auto diff = std::make_shared<const std::string>(diffMessage(*m_last, *snapshot, m_sequence));
    m_last = snapshot;
    return {m_sequence, std::move(snapshot), std::move(diff)};
}

JsonOut& JsonOut::string(QStringView text)
{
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
    if (decimals > 0) {
        while (text.back() == '0') {
            text.remove_suffix(1);
        }
        if (text.back() == '.') {
            text.remove_suffix(1);
        }
    }
    if (text == "-0") {
        text = "0";
    }
    m_out.append(text);
    return *this;
}

JsonOut& JsonOut::key(std::string_view name)
{
    string(name);
    m_out += ':';
    return *this;
}

} // namespace skelvane::web
