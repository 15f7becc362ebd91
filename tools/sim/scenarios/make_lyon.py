#!/usr/bin/env python3
"""Writes lyon.json: a flight from Lyon to Marseille with 64 AI aircraft around Lyon that go
through every AI traffic state, and lyon-2000.json, the same flight with 2,000 generated
aircraft for benchmarks. Deterministic: run it again to get the same files."""
import json
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))

STATES = [
    "STATE_ENROUTE_AS_FILED", "STATE_SLEEP", "STATE_PUSH_BACK_CONTINUE", "STATE_PUSH_BACK_BEGIN",
    "STATE_IFR_CLEARANCE", "STATE_TRAFFIC_PATTERN", "STATE_GO_ARROUND", "STATE_LANDING",
    "STATE_LANDING_ROLLOUT", "STATE_TAXI_FOR_TAKEOFF", "STATE_TAXI_TO_PARKING", "STATE_SIMPLE_TAKEOFF",
    "STATE_TAKEOFF", "STATE_TAXI_ONTO_RUNWAY", "STATE_SUPPORT_PREFLIGHT", "STATE_SUPPORT_POSTFLIGHT",
    "STATE_WAIT_INIT_CONFIRM", "STATE_SIMPLE_FLIGHT", "STATE_PRE_TAXI_FOR_TAKEOFF", "STATE_TAXI_HOLDSHORT",
]
GROUND = {"STATE_SLEEP", "STATE_PUSH_BACK_CONTINUE", "STATE_PUSH_BACK_BEGIN", "STATE_IFR_CLEARANCE",
          "STATE_LANDING_ROLLOUT", "STATE_TAXI_FOR_TAKEOFF", "STATE_TAXI_TO_PARKING", "STATE_TAXI_ONTO_RUNWAY",
          "STATE_SUPPORT_PREFLIGHT", "STATE_SUPPORT_POSTFLIGHT", "STATE_WAIT_INIT_CONFIRM",
          "STATE_PRE_TAXI_FOR_TAKEOFF", "STATE_TAXI_HOLDSHORT", "STATE_SIMPLE_TAKEOFF", "STATE_TAKEOFF"}

AIRPORTS = {
    "LFLL": (45.7256, 5.0811, 821), "LFLY": (45.7272, 4.9444, 659), "LFLS": (45.3629, 5.3294, 1302),
    "LFLB": (45.6381, 5.8802, 779), "LFLP": (45.9292, 6.0986, 1521), "LSGG": (46.2381, 6.1090, 1411),
}
AIRLINES = [
    ("Air France", "AFR", "A20N", "Airbus A320neo"), ("easyJet", "EZY", "A319", "Airbus A319"),
    ("Lufthansa", "DLH", "A321", "Airbus A321"), ("Volotea", "VOE", "B712", "Boeing 717"),
    ("KLM", "KLM", "B738", "Boeing 737-800"), ("Swiss", "SWR", "BCS3", "Airbus A220-300"),
    ("HOP!", "HOP", "E190", "Embraer 190"), ("Iberia", "IBE", "A20N", "Airbus A320neo"),
    ("Air Corsica", "CCM", "AT76", "ATR 72-600"), ("Emirates", "UAE", "B77W", "Boeing 777-300ER"),
]
DESTINATIONS = ["LFPG", "LFPO", "LFMN", "LFML", "EGLL", "EHAM", "EDDF", "LEMD", "LIRF", "LFKJ", "OMDB"]


def offset(lat, lon, km_north, km_east):
    return (lat + km_north / 111.32, lon + km_east / (111.32 * math.cos(math.radians(lat))))


def user_flight():
    route = [
        {"ident": "LFLL", "type": "A", "lat": 45.7256, "lon": 5.0811, "altitude": 3000, "speed": 250},
        {"ident": "MEZIN", "type": "I", "lat": 45.2333, "lon": 4.9000, "altitude": 15000, "speed": 380},
        {"ident": "MTL", "type": "V", "lat": 44.5561, "lon": 4.7814, "altitude": 34000, "speed": 440},
        {"ident": "AVN", "type": "V", "lat": 43.9933, "lon": 4.7467, "altitude": 24000, "speed": 330},
        {"ident": "LFML", "type": "A", "lat": 43.4367, "lon": 5.2150, "altitude": 74, "speed": 0},
    ]
    return {
        "title": "Airbus A320 Neo Air France", "atcId": "F-HBNA", "atcFlightNumber": "7642",
        "atcAirline": "Air France", "atcModel": "TT:ATCCOM.AC_MODEL_A20N.0.text",
        "atcType": "TT:ATCCOM.ATC_NAME AIRBUS.0.text", "category": "Airplane", "from": "LFLL", "to": "LFML",
        "heavy": False, "engines": 2, "engineType": 1, "fuelCapacity": 6300.0, "fuelQuantity": 4100.0,
        "fuelBurnGph": 750.0, "kohlsman": 1016.0, "magvar": -2.1, "startTimeOfDay": 50400,
        "wind": {"direction": 320, "speed": 18}, "route": route,
    }


def ai_aircraft(rng, index, state_cycle):
    name, code, icao, title = AIRLINES[index % len(AIRLINES)]
    flight = 100 + (index * 137) % 8800
    base = list(AIRPORTS)[index % len(AIRPORTS)]
    lat0, lon0, elev = AIRPORTS[base]
    dest = DESTINATIONS[(index * 7) % len(DESTINATIONS)]
    track = []
    t = 0
    lat, lon = offset(lat0, lon0, rng.uniform(-1.2, 1.2), rng.uniform(-1.2, 1.2))
    course = rng.uniform(0, 360)
    for state in state_cycle:
        on_ground = state in GROUND
        altitude = elev if on_ground else rng.choice([2500, 4500, 9000, 18000, 29000, 37000])
        speed = 0 if state in ("STATE_SLEEP", "STATE_SUPPORT_PREFLIGHT", "STATE_SUPPORT_POSTFLIGHT",
                               "STATE_WAIT_INIT_CONFIRM", "STATE_IFR_CLEARANCE") else (
            rng.randint(5, 20) if on_ground else rng.randint(140, 300))
        if not on_ground and len(track) == 0:
            lat, lon = offset(*AIRPORTS["LFLL"][:2], rng.uniform(-70, 70), rng.uniform(-70, 70))
        track.append({"t": t, "lat": round(lat, 6), "lon": round(lon, 6), "altitude": altitude,
                      "speed": speed, "heading": round(course, 1), "state": state})
        # Move along the course for the next state.
        km = speed * 1.852 * 120 / 3600
        lat, lon = offset(lat, lon, km * math.cos(math.radians(course)), km * math.sin(math.radians(course)))
        course = (course + rng.uniform(-40, 40)) % 360
        t += 120
    return {
        "title": f"{name} {title}", "atcId": f"{code}{flight}", "atcFlightNumber": str(flight),
        "atcAirline": name, "atcModel": f"TT:ATCCOM.AC_MODEL_{icao}.0.text",
        "atcType": f"TT:ATCCOM.ATC_NAME {title.split()[0].upper()}.0.text", "category": "Airplane",
        "from": base, "to": dest, "heavy": icao in ("B77W",), "engines": 2, "engineType": 5 if icao == "AT76" else 1,
        "fuelCapacity": 6300.0, "fuelQuantity": round(rng.uniform(1500, 6000), 1), "track": track,
    }


def main():
    rng = random.Random(20240613)
    ai = []
    # 64 aircraft; at every moment of the first ten minutes each state is held by at least three of them.
    for i in range(64):
        cycle = [STATES[(i + k) % len(STATES)] for k in range(5)]
        ai.append(ai_aircraft(rng, i, cycle))
    # One aircraft reports the user's own ATC id, and one has no title: both must be ignored.
    twin = ai_aircraft(rng, 64, ["STATE_ENROUTE_AS_FILED"])
    twin["atcId"] = "F-HBNA"
    ai.append(twin)
    untitled = ai_aircraft(rng, 65, ["STATE_SLEEP"])
    untitled["title"] = ""
    ai.append(untitled)
    events = [{"t": 2, "event": "SimStart"}, {"t": 300, "event": "Pause"}, {"t": 310, "event": "Resume"}]
    lyon = {"name": "Lyon to Marseille with traffic around Lyon", "user": user_flight(), "ai": ai, "events": events}
    with open(os.path.join(HERE, "lyon.json"), "w", encoding="utf-8") as f:
        json.dump(lyon, f, indent=1, ensure_ascii=False)
        f.write("\n")
    large = {"name": "Lyon with 2,000 generated aircraft", "user": user_flight(), "ai": [],
             "generate": {"count": 2000, "seed": 7, "lat": 45.7256, "lon": 5.0811, "radiusKm": 190},
             "events": [{"t": 2, "event": "SimStart"}]}
    with open(os.path.join(HERE, "lyon-2000.json"), "w", encoding="utf-8") as f:
        json.dump(large, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
