-- A few real airports from the OurAirports data (ODbL), in the source distribution's schema.
-- Around Lyon: LFLL (two runways), LFLY, LFHJ (no runway), LFLB, LFLS, LFHC (no municipality),
-- a seaplane base (FR-0351), a closed field (FR-0256) and a heliport (FR-0210), both left out;
-- AU-0217 (name equals city); NFFR and NFNM on either side of the 180th meridian;
-- KFDR (an end whose true heading is stored as 0) and 2F6 (an end designated S); NZSP (a
-- runway a few kilometres from the South Pole), OMDW (frequencies of three services) and EGDM
-- (an ATIS that is not a frequency of the aeronautical band).
CREATE TABLE airports (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      icao TEXT NOT NULL UNIQUE,
      iata TEXT UNIQUE,
      faa TEXT UNIQUE,
      local TEXT,
      name TEXT NOT NULL,
      type TEXT NOT NULL,
      type_source TEXT,
      status TEXT,
      is_public_use BOOLEAN,
      latitude REAL NOT NULL,
      longitude REAL NOT NULL,
      elevation_ft INTEGER NOT NULL,
      country TEXT NOT NULL,
      country_code TEXT NOT NULL,
      state TEXT,
      county TEXT,
      city TEXT,
      zip TEXT,
      timezone TEXT,
      magnetic_variation REAL,
      has_tower BOOLEAN NOT NULL DEFAULT 0,
      created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
      updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
    );
CREATE TABLE runways (
      id INTEGER PRIMARY KEY,
      airport_id INTEGER NOT NULL,

      length_ft INTEGER NOT NULL,
      width_ft INTEGER NOT NULL,
      surface TEXT NOT NULL,
      lighted BOOLEAN NOT NULL,

      FOREIGN KEY (airport_id) REFERENCES airports(id) ON DELETE CASCADE
    );
CREATE TABLE runway_ends (
      id INTEGER PRIMARY KEY,
      runway_id INTEGER NOT NULL,

      ident TEXT NOT NULL,
      heading_degT REAL NOT NULL,
      latitude_deg REAL NOT NULL,
      longitude_deg REAL NOT NULL,

      displaced_threshold_ft INTEGER,
      elevation_ft INTEGER,

      FOREIGN KEY (runway_id) REFERENCES runways(id) ON DELETE CASCADE
    );
CREATE TABLE frequencies (
      airport_id INTEGER PRIMARY KEY,
      atis TEXT,
      tower TEXT,
      ground TEXT,
      clearance TEXT,
      unicom TEXT,
      approach TEXT,
      departure TEXT,
      FOREIGN KEY (airport_id) REFERENCES airports(id) ON DELETE CASCADE
    );
INSERT INTO airports VALUES (34824, 'LFLL', 'LYS', 'LFLL', NULL, 'Lyon Saint-Exupéry Airport', 'large_airport', NULL, NULL, NULL, 45.725996, 5.090139, 821, 'France', 'FR', 'FR-ARA', NULL, 'Colombier-Saugnieu, Rhône', NULL, NULL, NULL, 0, '2026-02-16 17:17:28', '2026-02-16 17:17:28');
INSERT INTO airports VALUES (34837, 'LFLY', 'LYN', 'LFLY', NULL, 'Lyon Bron Airport', 'medium_airport', NULL, NULL, NULL, 45.727947, 4.943991, 659, 'France', 'FR', 'FR-ARA', NULL, 'Chassieu, Lyon', NULL, NULL, NULL, 0, '2026-02-16 17:17:28', '2026-02-16 17:17:28');
INSERT INTO airports VALUES (34753, 'LFHJ', NULL, 'LFHJ', NULL, 'Lyon Corbas Airfield', 'small_airport', NULL, NULL, NULL, 45.654202, 4.91361, 650, 'France', 'FR', 'FR-ARA', NULL, 'Corbas', NULL, NULL, NULL, 0, '2026-02-16 17:17:28', '2026-02-16 17:17:28');
INSERT INTO airports VALUES (34816, 'LFLB', 'CMF', 'LFLB', NULL, 'Chambéry Aix les Bains airport', 'medium_airport', NULL, NULL, NULL, 45.6381, 5.88023, 779, 'France', 'FR', 'FR-ARA', NULL, 'Chambéry', NULL, NULL, NULL, 0, '2026-02-16 17:17:28', '2026-02-16 17:17:28');
INSERT INTO airports VALUES (34831, 'LFLS', 'GNB', 'LFLS', NULL, 'Grenoble Alpes Isère Airport', 'medium_airport', NULL, NULL, NULL, 45.3629, 5.32937, 1302, 'France', 'FR', 'FR-ARA', NULL, 'Grenoble', NULL, NULL, NULL, 0, '2026-02-16 17:17:28', '2026-02-16 17:17:28');
INSERT INTO airports VALUES (34746, 'LFHC', NULL, 'LFHC', NULL, 'Aérodrome de Pérouges - Meximieux', 'small_airport', NULL, NULL, NULL, 45.869701, 5.18722, 702, 'France', 'FR', 'FR-ARA', NULL, NULL, NULL, NULL, NULL, 0, '2026-02-16 17:17:28', '2026-02-16 17:17:28');
INSERT INTO airports VALUES (23816, 'FR-0351', NULL, NULL, 'LF0158', 'Rhône-Lavours Ultralight Seaplane Base', 'seaplane_base', NULL, NULL, NULL, 45.810876, 5.78132, 767, 'France', 'FR', 'FR-ARA', NULL, 'Ceyzérieu, Ain', NULL, NULL, NULL, 0, '2026-02-16 17:17:05', '2026-02-16 17:17:05');
INSERT INTO airports VALUES (23725, 'FR-0256', NULL, NULL, NULL, 'Altiport de la Croix Rosier', 'closed', NULL, NULL, NULL, 46.078056, 4.547222, 2461, 'France', 'FR', 'FR-ARA', NULL, 'Claveisolles', NULL, NULL, NULL, 0, '2026-02-16 17:17:05', '2026-02-16 17:17:05');
INSERT INTO airports VALUES (23679, 'FR-0210', NULL, NULL, NULL, 'Centre Hospitalier Heliport', 'heliport', NULL, NULL, NULL, 46.00555419921875, 4.693056106567383, 765, 'France', 'FR', 'FR-ARA', NULL, 'Villefranche', NULL, NULL, NULL, 0, '2026-02-16 17:17:05', '2026-02-16 17:17:05');
INSERT INTO airports VALUES (40445, 'NFFR', 'RBI', 'NFFR', NULL, 'Rabi Island Airport', 'small_airport', NULL, NULL, NULL, -16.5337, 179.9757, 88, 'Fiji', 'FJ', 'FJ-N', NULL, 'Rabi Island', NULL, NULL, NULL, 0, '2026-02-16 17:17:40', '2026-02-16 17:17:40');
INSERT INTO airports VALUES (40456, 'NFNM', 'TVU', 'NFNM', NULL, 'Matei Airport', 'small_airport', NULL, NULL, NULL, -16.690599, -179.876999, 60, 'Fiji', 'FJ', 'FJ-N', NULL, 'Matei', NULL, NULL, NULL, 0, '2026-02-16 17:17:40', '2026-02-16 17:17:40');
INSERT INTO airports VALUES (10887, 'AU-0217', NULL, NULL, NULL, 'Dirranbandi', 'small_airport', NULL, NULL, NULL, -28.98134, 148.054848, 568, 'Australia', 'AU', 'AU-QLD', NULL, 'Dirranbandi', NULL, NULL, NULL, 0, '2026-02-16 17:16:38', '2026-02-16 17:16:38');
INSERT INTO airports VALUES (31841, 'KFDR', 'FDR', 'KFDR', 'FDR', 'Frederick Regional Airport', 'small_airport', NULL, NULL, NULL, 34.35200119, -98.98390198, 1258, 'United States', 'US', 'US-OK', NULL, 'Frederick', NULL, NULL, NULL, 0, '2026-02-16 17:17:22', '2026-02-16 17:17:22');
INSERT INTO airports VALUES (2720, '2F6', NULL, '2F6', '2F6', 'Skiatook Municipal Airport', 'small_airport', NULL, NULL, NULL, 36.355098724365234, -96.01100158691406, 670, 'United States', 'US', 'US-OK', NULL, 'Skiatook', NULL, NULL, NULL, 0, '2026-02-16 17:16:21', '2026-02-16 17:16:21');
INSERT INTO runways VALUES (235874, 34824, 13124, 148, 'unknown', 1);
INSERT INTO runway_ends VALUES (2358741, 235874, '17R', 175.0, 45.74660110473633, 5.085939884185791, NULL, 758);
INSERT INTO runway_ends VALUES (2358742, 235874, '35L', 355.0, 45.71070098876953, 5.0903000831604, NULL, 813);
INSERT INTO runways VALUES (235875, 34824, 8760, 148, 'unknown', 1);
INSERT INTO runway_ends VALUES (2358751, 235875, '17L', 175.0, 45.734901428222656, 5.091869831085205, NULL, 780);
INSERT INTO runway_ends VALUES (2358752, 235875, '35R', 355.0, 45.71099853515625, 5.094779968261719, NULL, 821);
INSERT INTO runways VALUES (235889, 34837, 5971, 148, 'unknown', 1);
INSERT INTO runway_ends VALUES (2358891, 235889, '16', 163.0, 45.73500061035156, 4.940929889678955, 984, 648);
INSERT INTO runway_ends VALUES (2358892, 235889, '34', 343.0, 45.71929931640625, 4.947609901428223, 984, 658);
INSERT INTO runways VALUES (235958, 34816, 6628, 148, 'unknown', 1);
INSERT INTO runway_ends VALUES (2359581, 235958, '18', 176.0, 45.647098541259766, 5.879479885101318, 755, 769);
INSERT INTO runway_ends VALUES (2359582, 235958, '36', 356.0, 45.62900161743164, 5.880959987640381, 460, 778);
INSERT INTO runways VALUES (235984, 34831, 10007, 148, 'unknown', 1);
INSERT INTO runway_ends VALUES (2359841, 235984, '09', 90.0, 45.362998962402344, 5.309909820556641, NULL, 1224);
INSERT INTO runway_ends VALUES (2359842, 235984, '27', 270.0, 45.36289978027344, 5.348840236663818, NULL, 1302);
INSERT INTO runways VALUES (259867, 40456, 3232, 75, 'unknown', 0);
INSERT INTO runways VALUES (242576, 31841, 4812, 60, 'unknown', 0);
INSERT INTO runway_ends VALUES (2425761, 242576, '03', 44.0, 34.34629822, -98.98809814, NULL, 1233);
INSERT INTO runway_ends VALUES (2425762, 242576, '21', 224.0, 34.35570145, -98.97720337, NULL, 1251);
INSERT INTO runways VALUES (242578, 31841, 4578, 75, 'unknown', 0);
INSERT INTO runway_ends VALUES (2425781, 242578, '12', 135.0, 34.35829926, -98.9878006, NULL, 1250);
INSERT INTO runway_ends VALUES (2425782, 242578, '30', 315.0, 34.34939957, -98.97720337, NULL, 1242);
INSERT INTO runways VALUES (242580, 31841, 3180, 50, 'unknown', 0);
INSERT INTO runway_ends VALUES (2425801, 242580, '17L', 180.0, 34.35530090332031, -98.97720336914062, NULL, 1251);
INSERT INTO runway_ends VALUES (2425802, 242580, '35R', 360.0, 34.34659957885742, -98.97720336914062, NULL, 1233);
INSERT INTO runways VALUES (248409, 31841, 6099, 150, 'asphalt', 0);
INSERT INTO runway_ends VALUES (2484091, 248409, '17', 180.0, 34.360599517822266, -98.98930358886719, NULL, 1254);
INSERT INTO runway_ends VALUES (2484092, 248409, '35', 0.0, 34.34379959106445, -98.98930358886719, NULL, 1236);
INSERT INTO runways VALUES (257531, 2720, 2900, 60, 'asphalt', 1);
INSERT INTO runway_ends VALUES (2575311, 257531, '17', 180.0, 36.359100341796875, -96.01090240478516, NULL, 670);
INSERT INTO runways VALUES (257532, 2720, 2600, 40, 'grass', 0);
INSERT INTO runway_ends VALUES (2575321, 257532, 'N', 180.0, 36.35850143432617, -96.01029968261719, NULL, 670);
INSERT INTO runway_ends VALUES (2575322, 257532, 'S', 0.0, 36.35139846801758, -96.0103988647461, NULL, 670);
INSERT INTO airports VALUES(21374,'EGDM',NULL,'EGDM',NULL,'MoD Boscombe Down','medium_airport',NULL,NULL,NULL,51.15219900000000308,-1.7474099999999999077,407,'United Kingdom','GB','GB-ENG',NULL,'Salisbury, Wiltshire',NULL,NULL,NULL,0,'2026-02-16 17:17:00','2026-02-16 17:17:00');
INSERT INTO airports VALUES(41470,'NZSP',NULL,'NZSP',NULL,'Amundsen–Scott South Pole Station Airport','medium_airport',NULL,NULL,NULL,-90.0,-1.0,9300,'Antarctica','AQ','AQ-U-A',NULL,'Amundsen-Scott South Pole Station',NULL,NULL,NULL,0,'2026-02-16 17:17:42','2026-02-16 17:17:42');
INSERT INTO airports VALUES(42164,'OMDW','DWC','OMDW',NULL,'Al Maktoum International Airport','large_airport',NULL,NULL,NULL,24.896170999999998941,55.162350000000003546,114,'United Arab Emirates','AE','AE-DU',NULL,'Dubai(Jebel Ali)',NULL,NULL,NULL,0,'2026-02-16 17:17:43','2026-02-16 17:17:43');
INSERT INTO runways VALUES(233601,41470,12013,220,'unknown',1);
INSERT INTO runway_ends VALUES(2336011,233601,'02T',129.0,-89.965941999999998303,-150.05926500000001055,NULL,9301);
INSERT INTO runway_ends VALUES(2336012,233601,'20T',309.0,-89.994979999999998197,-77.06928299999999865,NULL,9301);
INSERT INTO runways VALUES(300755,42164,14764,197,'asphalt',1);
INSERT INTO runway_ends VALUES(3007551,300755,'12',120.0,24.907091000000001201,55.14207100000000139,NULL,114);
INSERT INTO runway_ends VALUES(3007552,300755,'30',300.0,24.886070000000000135,55.180137999999999466,NULL,170);
INSERT INTO frequencies VALUES(21374,'27.572',NULL,NULL,NULL,NULL,NULL,NULL);
INSERT INTO frequencies VALUES(34816,'124.575',NULL,NULL,NULL,NULL,NULL,NULL);
INSERT INTO frequencies VALUES(34824,'126.175',NULL,NULL,NULL,NULL,NULL,NULL);
INSERT INTO frequencies VALUES(34831,'133.85',NULL,NULL,NULL,NULL,NULL,NULL);
INSERT INTO frequencies VALUES(34837,'128.125',NULL,NULL,NULL,NULL,NULL,NULL);
INSERT INTO frequencies VALUES(42164,'126.47','118.625','118.375',NULL,NULL,NULL,NULL);
