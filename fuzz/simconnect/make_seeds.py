#!/usr/bin/env python3
"""Writes the record-stream fuzzer's seeds: a real session as the simulator sends it (OPEN, the
four system events, the user aircraft's data block, traffic answers, an exception, QUIT), cut
into chunks of the size the first byte chooses. Run from this folder; the output is committed."""
import struct

VERSION = 5


def record(kind, payload):
    return struct.pack('<III', 12 + len(payload), VERSION, kind) + payload


def text(value, width):
    raw = value.encode('cp1252')[:width]
    return raw + b'\0' * (width - len(raw))


def open_record():
    return record(2, text('KittyHawk', 256) + struct.pack('<10I', 11, 0, 282174, 999,
                                                            11, 0, 62651, 3, 0, 0))


def event(event_id):
    return record(4, struct.pack('<III', 0xFFFFFFFF, event_id, 0))


def exception(code):
    return record(1, struct.pack('<III', code, 7, 2))


def data_block(title, atc_id, lat, lon, state, from_ap='LFLL', to_ap='LFPG'):
    b = text(title, 256)
    b += struct.pack('<5d', 1013.25, 3500.0, lat, lon, 87.5)
    b += text(atc_id, 32) + text('1234', 8) + text(from_ap, 8) + text(to_ap, 8)
    b += struct.pack('<6i', 0, 1, 1, 0, 1, 1)
    b += text('Air France', 32) + text('LFLL', 32) + text('Airplane', 32) + text(state, 32)
    b += struct.pack('<d', 1.5)
    b += text('TT:ATCCOM.AC_MODEL_A320.0.text', 32)
    b += struct.pack('<3i', 250, 3600, 1800)
    b += text('LYON ST EXUPERY', 32)
    b += struct.pack('<i', 2)
    b += text('Airbus', 256) + text('A320neo', 256)
    b += struct.pack('<i', 1) + struct.pack('<2d', 6400.0, 3200.0)
    b += text('LFLL', 8) + text('MOLUS', 8) + struct.pack('<2d', 270.0, 12.0)
    assert len(b) == 1156, len(b)
    return b


def data(kind, object_id, block, entry=1, out_of=1):
    head = struct.pack('<7I', 0, object_id, 0, 0, entry, out_of, 36)
    return record(kind, head + block)


def stream():
    s = open_record()
    for event_id in (0, 7, 8):
        s += event(event_id)
    s += data(8, 1, data_block('Airbus A320 Neo Asobo', 'F-HSKV', 45.7256, 5.0811,
                               'STATE_ENROUTE_AS_FILED'))
    traffic = [('Boeing 787', 'N787BA', 45.9, 5.3, 'STATE_TAKEOFF'),
               ('Cessna 172', 'F-GABC', 45.6, 4.9, 'STATE_SLEEP'),
               ('ATR 72', 'F-HATR', 45.8, 5.1, 'STATE_UNKNOWN_NEW')]
    for i, (title, atc, lat, lon, state) in enumerate(traffic):
        s += data(9, 100 + i, data_block(title, atc, lat, lon, state), i + 1, len(traffic))
    s += exception(3)
    s += event(1)
    s += record(3, b'')
    return s


if __name__ == '__main__':
    body = stream()
    for chunk in (0, 63, 255):
        with open(f'seeds/session-chunk{chunk + 1}.bin', 'wb') as out:
            out.write(bytes([chunk]) + body)
