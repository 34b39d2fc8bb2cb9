// YM2151 core (see ym2151.h): tables, register effects and the per-sample render.
#include "fm/ym2151.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#include <numbers>

OpmCoreInstance* OpmCores = nullptr;
int32_t OpmCoreCount = 0;
int32_t OpmCoreTickTable[kOpmMaxInstances] = {kOpmDefaultTick, 0, 0, 0};

namespace {

constexpr int32_t kLevelSteps = 256;                       // attenuation steps per 6 dB
constexpr int32_t kLevelRows = 13;                         // 6 dB rows before the output is 0
constexpr int32_t kLevelEntries = kLevelRows * kLevelSteps * 2;  // x sign
constexpr int32_t kSineEntries = 1024;
constexpr int32_t kEnvMax = 1023;
constexpr int32_t kEnvSilent = kLevelEntries / 8;          // 832: beyond the level table
// The quietest sine entry is 4,275; zeros past the level table up to this bound let a silent
// level (832 x 8) plus any sine entry index it without a test.
constexpr int32_t kSineEntryLimit = 4352;
constexpr int32_t kLevelPadded = kLevelEntries + kSineEntryLimit;
constexpr int32_t kMixBlock = 256;                         // samples mixed at a time

struct OpmRouteMasks {
  int32_t Mask[kOpmRouteMasks];
};
constexpr int32_t kEgTimerOverflow = 3 * 65536;            // envelope clock = clock / 192
constexpr int64_t kSampleUnit = 65536;                     // timer and noise counters per sample
constexpr int32_t kLfoTimerUnit = 1024;
constexpr int32_t kPhaseIndexShift = 22;                   // the sine index is phase bits 22-31
constexpr int32_t kModShift = 21;                          // output >> 1 into the 10-bit index
constexpr int32_t kFbShiftBase = 12;                       // FB 1: (M1 + M1') >> 9 into the index

// Envelope increments per counter step, 8 steps a cycle (documented YM2151/OPN pattern table).
constexpr uint8_t kEgIncTable[18][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2},
    {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 2, 2},
    {2, 2, 2, 4, 2, 2, 2, 4}, {2, 4, 2, 4, 2, 4, 2, 4}, {2, 4, 4, 4, 2, 4, 4, 4},
    {4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 8, 4, 4, 4, 8}, {4, 8, 4, 8, 4, 8, 4, 8},
    {4, 8, 8, 8, 4, 8, 8, 8}, {8, 8, 8, 8, 8, 8, 8, 8}, {0, 0, 0, 0, 0, 0, 0, 0},
};
constexpr uint8_t kEgFrozenRow = 17;
constexpr int32_t kEgShiftMax = kOpmEgShifts - 1;

struct EgRateTables {
  uint8_t Row[64];
  uint8_t Shift[64];
};
// Rate 0 is frozen; rates 1-47 step every 2^(11 - rate/4) counts with the pattern of rate & 3;
// rates 48-59 step every count with growing patterns; 60-63 add 8 every count.
constexpr EgRateTables MakeEgRates() {
  EgRateTables t{};
  for (int r = 0; r < 64; r++) {
    if (r == 0) {
      t.Row[r] = kEgFrozenRow;
      t.Shift[r] = 0;
    } else if (r < 48) {
      t.Row[r] = static_cast<uint8_t>(r & 3);
      t.Shift[r] = static_cast<uint8_t>(11 - r / 4);
    } else if (r < 60) {
      t.Row[r] = static_cast<uint8_t>(4 + (r - 48));
      t.Shift[r] = 0;
    } else {
      t.Row[r] = 16;
      t.Shift[r] = 0;
    }
  }
  return t;
}
constexpr EgRateTables kEgRates = MakeEgRates();

// DT1 offsets in the chip's phase units by the key-code group of the final pitch position
// (octave x 4 + note / 3, after DT2 and PM); 4-7 subtract the offsets of 0-3.
constexpr uint8_t kDt1Rom[4][32] = {
    {0},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
    {1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16,
     16, 16},
    {2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22,
     22, 22, 22},
};
// DT2 offsets in 1/64 semitone: x1, x1.41, x1.57, x1.73.
constexpr int32_t kDt2Offset[4] = {0, 384, 500, 608};
// Note code (0-15) to note index from C#; the unused codes 3, 7, 11, 15 sound as the next code.
constexpr uint8_t kNoteIndex[16] = {0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12};

// Pitch positions count 1/64 semitones from C# of octave 0; the chip holds every position above
// the top one (KC 0x7E KF 63) at that one.
constexpr int32_t kPitchPerNote = 64;
constexpr int32_t kPitchPerOctave = 12 * kPitchPerNote;
constexpr int32_t kPitchTop = 8 * kPitchPerOctave - 1;
// The chip's phase increments of octave 7 at MUL 1 for the 768 positions of an octave, in units of
// 32 (the 2^20-a-cycle phase per chip sample); octave o adds (entry << o) >> 2, so the low octaves
// drop bits as the chip does. Read off the chip's measured increments at KC 0x70-0x7E, KF 0-63.
constexpr uint16_t kPhaseIncRom[kPitchPerOctave] = {
    1299, 1300, 1301, 1302, 1303, 1304, 1305, 1306, 1308, 1309, 1310, 1311, 1313, 1314, 1315, 1316,
    1318, 1319, 1320, 1321, 1322, 1323, 1324, 1325, 1327, 1328, 1329, 1330, 1332, 1333, 1334, 1335,
    1337, 1338, 1339, 1340, 1341, 1342, 1343, 1344, 1346, 1347, 1348, 1349, 1351, 1352, 1353, 1354,
    1356, 1357, 1358, 1359, 1361, 1362, 1363, 1364, 1366, 1367, 1368, 1369, 1371, 1372, 1373, 1374,
    1376, 1377, 1378, 1379, 1381, 1382, 1383, 1384, 1386, 1387, 1388, 1389, 1391, 1392, 1393, 1394,
    1396, 1397, 1398, 1399, 1401, 1402, 1403, 1404, 1406, 1407, 1408, 1409, 1411, 1412, 1413, 1414,
    1416, 1417, 1418, 1419, 1421, 1422, 1423, 1424, 1426, 1427, 1429, 1430, 1431, 1432, 1434, 1435,
    1437, 1438, 1439, 1440, 1442, 1443, 1444, 1445, 1447, 1448, 1449, 1450, 1452, 1453, 1454, 1455,
    1458, 1459, 1460, 1461, 1463, 1464, 1465, 1466, 1468, 1469, 1471, 1472, 1473, 1474, 1476, 1477,
    1479, 1480, 1481, 1482, 1484, 1485, 1486, 1487, 1489, 1490, 1492, 1493, 1494, 1495, 1497, 1498,
    1501, 1502, 1503, 1504, 1506, 1507, 1509, 1510, 1512, 1513, 1514, 1515, 1517, 1518, 1520, 1521,
    1523, 1524, 1525, 1526, 1528, 1529, 1531, 1532, 1534, 1535, 1536, 1537, 1539, 1540, 1542, 1543,
    1545, 1546, 1547, 1548, 1550, 1551, 1553, 1554, 1556, 1557, 1558, 1559, 1561, 1562, 1564, 1565,
    1567, 1568, 1569, 1570, 1572, 1573, 1575, 1576, 1578, 1579, 1580, 1581, 1583, 1584, 1586, 1587,
    1590, 1591, 1592, 1593, 1595, 1596, 1598, 1599, 1601, 1602, 1604, 1605, 1607, 1608, 1609, 1610,
    1613, 1614, 1615, 1616, 1618, 1619, 1621, 1622, 1624, 1625, 1627, 1628, 1630, 1631, 1632, 1633,
    1637, 1638, 1639, 1640, 1642, 1643, 1645, 1646, 1648, 1649, 1651, 1652, 1654, 1655, 1656, 1657,
    1660, 1661, 1663, 1664, 1666, 1667, 1669, 1670, 1672, 1673, 1675, 1676, 1678, 1679, 1681, 1682,
    1685, 1686, 1688, 1689, 1691, 1692, 1694, 1695, 1697, 1698, 1700, 1701, 1703, 1704, 1706, 1707,
    1709, 1710, 1712, 1713, 1715, 1716, 1718, 1719, 1721, 1722, 1724, 1725, 1727, 1728, 1730, 1731,
    1734, 1735, 1737, 1738, 1740, 1741, 1743, 1744, 1746, 1748, 1749, 1751, 1752, 1754, 1755, 1757,
    1759, 1760, 1762, 1763, 1765, 1766, 1768, 1769, 1771, 1773, 1774, 1776, 1777, 1779, 1780, 1782,
    1785, 1786, 1788, 1789, 1791, 1793, 1794, 1796, 1798, 1799, 1801, 1802, 1804, 1806, 1807, 1809,
    1811, 1812, 1814, 1815, 1817, 1819, 1820, 1822, 1824, 1825, 1827, 1828, 1830, 1832, 1833, 1835,
    1837, 1838, 1840, 1841, 1843, 1845, 1846, 1848, 1850, 1851, 1853, 1854, 1856, 1858, 1859, 1861,
    1864, 1865, 1867, 1868, 1870, 1872, 1873, 1875, 1877, 1879, 1880, 1882, 1884, 1885, 1887, 1888,
    1891, 1892, 1894, 1895, 1897, 1899, 1900, 1902, 1904, 1906, 1907, 1909, 1911, 1912, 1914, 1915,
    1918, 1919, 1921, 1923, 1925, 1926, 1928, 1930, 1932, 1933, 1935, 1937, 1939, 1940, 1942, 1944,
    1946, 1947, 1949, 1951, 1953, 1954, 1956, 1958, 1960, 1961, 1963, 1965, 1967, 1968, 1970, 1972,
    1975, 1976, 1978, 1980, 1982, 1983, 1985, 1987, 1989, 1990, 1992, 1994, 1996, 1997, 1999, 2001,
    2003, 2004, 2006, 2008, 2010, 2011, 2013, 2015, 2017, 2019, 2021, 2022, 2024, 2026, 2028, 2029,
    2032, 2033, 2035, 2037, 2039, 2041, 2043, 2044, 2047, 2048, 2050, 2052, 2054, 2056, 2058, 2059,
    2062, 2063, 2065, 2067, 2069, 2071, 2073, 2074, 2077, 2078, 2080, 2082, 2084, 2086, 2088, 2089,
    2092, 2093, 2095, 2097, 2099, 2101, 2103, 2104, 2107, 2108, 2110, 2112, 2114, 2116, 2118, 2119,
    2122, 2123, 2125, 2127, 2129, 2131, 2133, 2134, 2137, 2139, 2141, 2142, 2145, 2146, 2148, 2150,
    2153, 2154, 2156, 2158, 2160, 2162, 2164, 2165, 2168, 2170, 2172, 2173, 2176, 2177, 2179, 2181,
    2185, 2186, 2188, 2190, 2192, 2194, 2196, 2197, 2200, 2202, 2204, 2205, 2208, 2209, 2211, 2213,
    2216, 2218, 2220, 2222, 2223, 2226, 2227, 2230, 2232, 2234, 2236, 2238, 2239, 2242, 2243, 2246,
    2249, 2251, 2253, 2255, 2256, 2259, 2260, 2263, 2265, 2267, 2269, 2271, 2272, 2275, 2276, 2279,
    2281, 2283, 2285, 2287, 2288, 2291, 2292, 2295, 2297, 2299, 2301, 2303, 2304, 2307, 2308, 2311,
    2315, 2317, 2319, 2321, 2322, 2325, 2326, 2329, 2331, 2333, 2335, 2337, 2338, 2341, 2342, 2345,
    2348, 2350, 2352, 2354, 2355, 2358, 2359, 2362, 2364, 2366, 2368, 2370, 2371, 2374, 2375, 2378,
    2382, 2384, 2386, 2388, 2389, 2392, 2393, 2396, 2398, 2400, 2402, 2404, 2407, 2410, 2411, 2414,
    2417, 2419, 2421, 2423, 2424, 2427, 2428, 2431, 2433, 2435, 2437, 2439, 2442, 2445, 2446, 2449,
    2452, 2454, 2456, 2458, 2459, 2462, 2463, 2466, 2468, 2470, 2472, 2474, 2477, 2480, 2481, 2484,
    2488, 2490, 2492, 2494, 2495, 2498, 2499, 2502, 2504, 2506, 2508, 2510, 2513, 2516, 2517, 2520,
    2524, 2526, 2528, 2530, 2531, 2534, 2535, 2538, 2540, 2542, 2544, 2546, 2549, 2552, 2553, 2556,
    2561, 2563, 2565, 2567, 2568, 2571, 2572, 2575, 2577, 2579, 2581, 2583, 2586, 2589, 2590, 2593,
};
constexpr uint32_t kChipPhaseMask = (1u << kOpmChipPhaseBits) - 1;
constexpr int32_t kStepScaleBits = 24;
// Output-rate steps are scaled to a resolution of 2^26 a cycle, then held in the core's 2^32.
constexpr int32_t kStepResolutionShift = 6;
constexpr int32_t kCorePhaseShift = 12;

// LFO noise waveform: 8 bits a step of a 17-bit XNOR shift register started from 0.
struct LfoNoiseWave {
  uint8_t V[256];
};
constexpr LfoNoiseWave MakeLfoNoise() {
  LfoNoiseWave w{};
  uint32_t r = 0;
  for (int i = 0; i < 256; i++) {
    uint32_t v = 0;
    for (int b = 0; b < 8; b++) {
      const uint32_t bit = ~(r ^ (r >> 3)) & 1;
      r = (r >> 1) | (bit << 16);
      v = (v << 1) | (r & 1);
    }
    w.V[i] = static_cast<uint8_t>(v);
  }
  return w;
}
constexpr LfoNoiseWave kLfoNoise = MakeLfoNoise();

// The eight connections as masks. Every connection works in the order M1, C1, M2, C2, so the
// render computes each operator slot across all eight channels at once, with no branch on the
// connection.
enum OpmRouteMask : int32_t {
  kC1FromM1, kM2FromM1, kM2FromC1, kC2FromM1, kC2FromC1, kC2FromM2, kOutM1, kOutC1, kOutM2
};
constexpr OpmRouteMasks MakeRoute(std::initializer_list<int> on) {
  OpmRouteMasks r{};
  for (int m : on) r.Mask[m] = -1;
  return r;
}
constexpr OpmRouteMasks kConnections[8] = {
    MakeRoute({kC1FromM1, kM2FromC1, kC2FromM2}),             // M1 -> C1 -> M2 -> C2
    MakeRoute({kM2FromM1, kM2FromC1, kC2FromM2}),             // (M1 + C1) -> M2 -> C2
    MakeRoute({kM2FromC1, kC2FromM1, kC2FromM2}),             // (M1 + (C1 -> M2)) -> C2
    MakeRoute({kC1FromM1, kC2FromC1, kC2FromM2}),             // ((M1 -> C1) + M2) -> C2
    MakeRoute({kC1FromM1, kC2FromM2, kOutC1}),                // (M1 -> C1) + (M2 -> C2)
    MakeRoute({kC1FromM1, kM2FromM1, kC2FromM1, kOutC1, kOutM2}),  // M1 -> C1, M2, C2
    MakeRoute({kC1FromM1, kOutC1, kOutM2}),                   // (M1 -> C1) + M2 + C2
    MakeRoute({kOutM1, kOutC1, kOutM2}),                      // M1 + C1 + M2 + C2
};

void SetConnection(OpmCoreInstance& c, int ch) {
  for (int m = 0; m < kOpmRouteMasks; m++) c.Route[m][ch] = kConnections[c.Ch[ch].Con].Mask[m];
}

// Shared tables built by rule at the first init.
int16_t LevelTable[kLevelPadded];      // (step << 1 | sign) -> signed amplitude, then zeros
uint16_t SineTable[kSineEntries];      // phase -> attenuation step << 1 | sign
bool TablesBuilt = false;

int32_t HalfRound(int32_t n) { return (n >> 1) + (n & 1); }

void BuildSharedTables() {
  if (TablesBuilt) return;
  for (int x = 0; x < kLevelSteps; x++) {
    const double m = 65536.0 / std::pow(2.0, (x + 1) / 256.0);
    int32_t n = static_cast<int32_t>(m) >> 4;
    n = HalfRound(n) * 4;
    for (int row = 0; row < kLevelRows; row++) {
      LevelTable[(row * kLevelSteps + x) * 2] = static_cast<int16_t>(n >> row);
      LevelTable[(row * kLevelSteps + x) * 2 + 1] = static_cast<int16_t>(-(n >> row));
    }
  }
  for (int i = 0; i < kSineEntries; i++) {
    const double m = std::sin((2 * i + 1) * std::numbers::pi / kSineEntries);
    const double o = kLevelSteps * std::log2(1.0 / std::fabs(m));
    const int32_t n = HalfRound(static_cast<int32_t>(2.0 * o));
    const int32_t entry = 2 * n + (m < 0 ? 1 : 0);
    SineTable[i] = static_cast<uint16_t>(entry < kSineEntryLimit ? entry : kSineEntryLimit - 1);
  }
  TablesBuilt = true;
}

bool ValidInstance(int32_t i) { return OpmCores != nullptr && i >= 0 && i < OpmCoreCount; }

void BuildInstanceTables(OpmCoreInstance& c) {
  const double scale = c.Clock / 64.0 / c.Rate;
  c.StepScale = static_cast<uint64_t>(std::llround(scale * (1 << kStepScaleBits)));
  // Periods in output samples x 65536, at least 1 unit.
  const double unitsPerSecond = static_cast<double>(c.Rate) * kSampleUnit;
  auto period = [&](double seconds) {
    const int64_t v = static_cast<int64_t>(std::llround(seconds * unitsPerSecond));
    return v > 0 ? v : int64_t{1};
  };
  for (int n = 0; n < 1024; n++) c.TimerAPeriod[n] = period(64.0 * (1024 - n) / c.Clock);
  for (int n = 0; n < 256; n++) c.TimerBPeriod[n] = period(1024.0 * (256 - n) / c.Clock);
  for (int n = 0; n < 32; n++) c.NoisePeriod[n] = period(32.0 * (32 - n) / c.Clock);
  c.LfoTimerStep = static_cast<int32_t>(kLfoTimerUnit * scale);
  c.EgTimerStep = static_cast<int32_t>(scale * 65536.0);
}

// ---- derived operator state ----

// The chip's pitch: note and KF plus the PM offset, held at position 0, plus DT2, held at the
// top; the increment of that position, DT1 of its key-code group, then MUL (0 halves), all in the
// chip's 20-bit phase units.
uint32_t ChipIncrement(const OpmOperator& op, const OpmChannel& ch) {
  int32_t p = (ch.Kc >> 4) * kPitchPerOctave + kNoteIndex[ch.Kc & 15] * kPitchPerNote + ch.Kf +
              ch.PmOffset;
  if (p < 0) p = 0;
  p += kDt2Offset[op.Dt2];
  if (p > kPitchTop) p = kPitchTop;
  const int32_t octave = p / kPitchPerOctave, q = p % kPitchPerOctave;
  uint32_t inc = (uint32_t{kPhaseIncRom[q]} << octave) >> 2;
  const uint32_t dt1 = kDt1Rom[op.Dt1 & 3][octave * 4 + q / (3 * kPitchPerNote)];
  inc = op.Dt1 & 4 ? inc - dt1 : inc + dt1;
  inc = op.Mul ? inc * op.Mul : inc >> 1;
  return inc & kChipPhaseMask;
}

// The chip increment scaled once to a step per output sample.
uint32_t PhaseStepOf(const OpmCoreInstance& c, const OpmOperator& op, const OpmChannel& ch) {
  const uint64_t step = (uint64_t{ChipIncrement(op, ch)} * c.StepScale) >>
                        (kStepScaleBits - kStepResolutionShift);
  return static_cast<uint32_t>(step << (kCorePhaseShift - kStepResolutionShift));
}

void UpdateStep(OpmCoreInstance& c, int opi) {
  c.PhaseStep[opi] = PhaseStepOf(c, c.Op[opi], c.Ch[opi & 7]);
}

void UpdateSteps(OpmCoreInstance& c, int ch) {
  for (int slot = 0; slot < 4; slot++) UpdateStep(c, slot * 8 + ch);
}

// The operator's cached level: envelope, TL and the channel's AM where enabled, held at the
// silent bound so that the padded level table reads 0 for it.
void UpdateLevel(OpmCoreInstance& c, int opi) {
  const OpmOperator& op = c.Op[opi];
  const int32_t env = op.Attenuation + op.TlAtt + (c.Ch[opi & 7].Am & op.AmMask);
  c.OpLevel[opi] = static_cast<uint32_t>(env < kEnvSilent ? env : kEnvSilent) << 3;
}

void RefreshAm(OpmCoreInstance& c, int ch) {
  OpmChannel& chn = c.Ch[ch];
  chn.Am = chn.Ams ? c.AmStep << (chn.Ams - 1) : 0;
  for (int slot = 0; slot < 4; slot++) UpdateLevel(c, slot * 8 + ch);
}

void SetRate(OpmOperator& op, int state, int32_t rate) {
  if (rate > 63) rate = 63;
  op.EgShift[state] = kEgRates.Shift[rate];
  op.EgRow[state] = kEgRates.Row[rate];
}

// Moves the operator into the envelope group of its current state's counter shift.
void RefreshEgGroup(OpmCoreInstance& c, int opi) {
  OpmOperator& op = c.Op[opi];
  const uint8_t shift = op.EgShift[op.State];
  c.EgGroup[op.EgGroupShift] &= ~(1u << opi);
  c.EgGroup[shift] |= 1u << opi;
  op.EgGroupShift = shift;
}

void SetState(OpmCoreInstance& c, int opi, uint8_t state) {
  c.Op[opi].State = state;
  RefreshEgGroup(c, opi);
}

void UpdateRates(OpmCoreInstance& c, int opi) {
  OpmOperator& op = c.Op[opi];
  const OpmChannel& ch = c.Ch[opi & 7];
  const int32_t ksAdd = (ch.Kc >> 2) >> (3 - op.Ks);
  const int32_t attack = op.Ar ? 2 * op.Ar + ksAdd : 0;
  SetRate(op, kEgOff, 0);
  SetRate(op, kEgAttack, attack);
  SetRate(op, kEgDecay, op.D1r ? 2 * op.D1r + ksAdd : 0);
  SetRate(op, kEgSustain, op.D2r ? 2 * op.D2r + ksAdd : 0);
  SetRate(op, kEgRelease, 2 * (2 * op.Rr + 1) + ksAdd);
  op.AttackInstant = attack >= 62;
  RefreshEgGroup(c, opi);
}

int32_t PmOffsetOf(const OpmCoreInstance& c, const OpmChannel& ch) {
  if (ch.Pms == 0) return 0;
  return ch.Pms > 5 ? c.PmStep * (1 << (ch.Pms - 5)) : c.PmStep >> (6 - ch.Pms);
}

void RefreshPm(OpmCoreInstance& c, int ch) {
  const int32_t off = PmOffsetOf(c, c.Ch[ch]);
  if (off != c.Ch[ch].PmOffset) {
    c.Ch[ch].PmOffset = off;
    UpdateSteps(c, ch);
  }
}

void KeyOn(OpmCoreInstance& c, int opi) {
  OpmOperator& op = c.Op[opi];
  c.Phase[opi] = 0;
  if (op.AttackInstant) {
    op.Attenuation = 0;
    SetState(c, opi, kEgDecay);
    UpdateLevel(c, opi);
  } else {
    SetState(c, opi, kEgAttack);
  }
  c.Sounding |= 1u << opi;
}

void KeyOff(OpmCoreInstance& c, int opi) {
  if (c.Op[opi].State != kEgOff) SetState(c, opi, kEgRelease);
}

// Sets or clears one key source (bit 0 register, bit 1 CSM); the operator starts its attack when
// the first source keys it and its release when the last one lets go.
void SetKey(OpmCoreInstance& c, int opi, uint8_t source, bool on) {
  OpmOperator& op = c.Op[opi];
  const uint8_t before = op.Key;
  op.Key = on ? (before | source) : (before & ~source);
  if (before == 0 && op.Key != 0) KeyOn(c, opi);
  if (before != 0 && op.Key == 0) KeyOff(c, opi);
}

void LfoWaveValues(const OpmCoreInstance& c, int32_t* am, int32_t* pm) {
  const int32_t p = c.LfoPhase;
  switch (c.LfoWave) {
    case 0:
      *am = 255 - p;
      *pm = p < 128 ? p : p - 255;
      break;
    case 1:
      *am = p < 128 ? 255 : 0;
      *pm = p < 128 ? 128 : -128;
      break;
    case 2:
      *am = p < 128 ? 255 - 2 * p : 2 * p - 256;
      *pm = p < 64 ? 2 * p : (p < 192 ? 255 - 2 * p : 2 * p - 511);
      break;
    default:
      *am = kLfoNoise.V[p];
      *pm = kLfoNoise.V[p] - 128;
      break;
  }
}

void UpdateLfoOutputs(OpmCoreInstance& c) {
  int32_t am, pm;
  LfoWaveValues(c, &am, &pm);
  const int32_t amStep = am * c.Amd / 128;
  if (amStep != c.AmStep) {
    c.AmStep = amStep;
    for (int ch = 0; ch < kOpmChannels; ch++)
      if (c.Ch[ch].Ams) RefreshAm(c, ch);
  }
  const int32_t pmStep = pm * c.Pmd / 128;
  if (pmStep != c.PmStep) {
    c.PmStep = pmStep;
    for (int ch = 0; ch < kOpmChannels; ch++)
      if (c.Ch[ch].Pms) RefreshPm(c, ch);
  }
}

void SetLfrq(OpmCoreInstance& c, int32_t v) {
  c.Lfrq = static_cast<uint8_t>(v);
  c.LfoOverflow = (1 << (18 - (v >> 4))) * kLfoTimerUnit;
  c.LfoCounterStep = 16 + (v & 15);
}

void TimerControl(OpmCoreInstance& c, int32_t v) {
  c.Csm = (v >> 7) & 1;
  c.IrqEnable = (v >> 2) & 3;
  if (v & 0x10) c.Status &= ~1;
  if (v & 0x20) c.Status &= ~2;
  const bool runA = v & 1, runB = v & 2;
  if (runA && !c.TimerARun) c.TimerACount = c.TimerAPeriod[c.TimerAValue];
  if (runB && !c.TimerBRun) c.TimerBCount = c.TimerBPeriod[c.TimerBValue];
  c.TimerARun = runA;
  c.TimerBRun = runB;
}

// Applies one register write taken from the queue.
void ApplyWrite(OpmCoreInstance& c, int32_t reg, int32_t v) {
  if (reg >= 0x40) {
    const int opi = reg & 0x1F;
    OpmOperator& op = c.Op[opi];
    switch (reg & 0xE0) {
      case 0x40:
        op.Dt1 = (v >> 4) & 7;
        op.Mul = v & 15;
        UpdateStep(c, opi);
        break;
      case 0x60:
        op.Tl = v & 0x7F;
        op.TlAtt = op.Tl << 3;
        UpdateLevel(c, opi);
        break;
      case 0x80:
        op.Ks = (v >> 6) & 3;
        op.Ar = v & 31;
        UpdateRates(c, opi);
        break;
      case 0xA0:
        op.AmMask = (v & 0x80) ? -1 : 0;
        op.D1r = v & 31;
        UpdateLevel(c, opi);
        UpdateRates(c, opi);
        break;
      case 0xC0:
        op.Dt2 = (v >> 6) & 3;
        op.D2r = v & 31;
        UpdateStep(c, opi);
        UpdateRates(c, opi);
        break;
      default:  // 0xE0
        op.D1l = (v >> 4) & 15;
        op.SustainLevel = (op.D1l == 15 ? 31 : op.D1l) * 32;
        op.Rr = v & 15;
        UpdateRates(c, opi);
        break;
    }
    return;
  }
  if (reg >= 0x20) {
    const int ch = reg & 7;
    OpmChannel& chn = c.Ch[ch];
    switch (reg & 0xF8) {
      case 0x20:
        c.PanA[ch] = (v & 0x80) ? -1 : 0;
        c.PanB[ch] = (v & 0x40) ? -1 : 0;
        c.FbMul[ch] = ((v >> 3) & 7) ? 1u << (((v >> 3) & 7) + kFbShiftBase) : 0u;
        chn.Con = v & 7;
        SetConnection(c, ch);
        break;
      case 0x28: {
        const uint8_t kc = v & 0x7F;
        const bool ksChanged = (kc >> 2) != (chn.Kc >> 2);
        chn.Kc = kc;
        UpdateSteps(c, ch);
        if (ksChanged)
          for (int slot = 0; slot < 4; slot++) UpdateRates(c, slot * 8 + ch);
        break;
      }
      case 0x30:
        chn.Kf = (v >> 2) & 63;
        UpdateSteps(c, ch);
        break;
      default:  // 0x38
        chn.Pms = (v >> 4) & 7;
        chn.Ams = v & 3;
        RefreshPm(c, ch);
        RefreshAm(c, ch);
        break;
    }
    return;
  }
  switch (reg) {
    case 0x01:
      c.LfoReset = (v >> 1) & 1;
      if (c.LfoReset) {
        c.LfoPhase = 0;
        UpdateLfoOutputs(c);
      }
      break;
    case 0x08: {
      const int ch = v & 7;
      // bits 3-6: M1, C1, M2, C2
      SetKey(c, kSlotM1 * 8 + ch, 1, v & 0x08);
      SetKey(c, kSlotC1 * 8 + ch, 1, v & 0x10);
      SetKey(c, kSlotM2 * 8 + ch, 1, v & 0x20);
      SetKey(c, kSlotC2 * 8 + ch, 1, v & 0x40);
      break;
    }
    case 0x0F:
      c.NoiseOn = (v >> 7) & 1;
      c.Nfrq = v & 31;
      break;
    case 0x10:
      c.TimerAValue = (v << 2) | (c.TimerAValue & 3);
      break;
    case 0x11:
      c.TimerAValue = (c.TimerAValue & ~3) | (v & 3);
      break;
    case 0x12:
      c.TimerBValue = v;
      break;
    case 0x14:
      TimerControl(c, v);
      break;
    case 0x18:
      SetLfrq(c, v);
      break;
    case 0x19:
      if (v & 0x80)
        c.Pmd = v & 0x7F;
      else
        c.Amd = v & 0x7F;
      UpdateLfoOutputs(c);
      break;
    case 0x1B:
      c.Ct = (v >> 6) & 3;
      c.LfoWave = v & 3;
      UpdateLfoOutputs(c);
      break;
    default:
      break;
  }
}

void DrainOne(OpmCoreInstance& c) {
  RegQueueDrain<kQueueFormOpm>(c.Queue, [&c](const RegByteEntry& e) {
    ApplyWrite(c, e.Reg, e.Value);
    return true;
  });
}

// ---- per sample ----

// One envelope clock: a state steps when the counter is a multiple of 2^shift of its rate, so
// only the sounding operators of the groups up to the counter's trailing zero count are visited.
void EnvelopeStep(OpmCoreInstance& c) {
  const uint32_t cnt = ++c.EgCounter;
  const int32_t due = cnt != 0 ? std::min(std::countr_zero(cnt), kEgShiftMax) : kEgShiftMax;
  uint32_t ops = 0;
  for (int32_t g = 0; g <= due; g++) ops |= c.EgGroup[g];
  for (uint32_t m = ops & c.Sounding; m != 0; m &= m - 1) {
    const int opi = std::countr_zero(m);
    OpmOperator& op = c.Op[opi];
    const int s = op.State;
    const uint32_t shift = op.EgShift[s];
    const int32_t inc = kEgIncTable[op.EgRow[s]][(cnt >> shift) & 7];
    if (s == kEgAttack) {
      op.Attenuation += (inc * ~op.Attenuation) >> 4;
      if (op.Attenuation <= 0) {
        op.Attenuation = 0;
        SetState(c, opi, kEgDecay);
      }
    } else {
      op.Attenuation += inc;
      if (s == kEgDecay) {
        if (op.Attenuation >= op.SustainLevel) SetState(c, opi, kEgSustain);
      }
      if (op.Attenuation >= kEnvMax) {
        op.Attenuation = kEnvMax;
        SetState(c, opi, kEgOff);
        c.Sounding &= ~(1u << opi);
      }
    }
    UpdateLevel(c, opi);
  }
}

inline int32_t OpOut(const OpmCoreInstance& c, int opi, uint32_t mod) {
  return LevelTable[uint32_t{SineTable[(c.Phase[opi] + mod) >> kPhaseIndexShift]} + c.OpLevel[opi]];
}

// Noise in place of channel 7's C2: full-scale level of its envelope and TL (no AM), sign from the
// noise bit.
inline int32_t NoiseOut(const OpmCoreInstance& c, int opi) {
  const OpmOperator& op = c.Op[opi];
  const int32_t env = op.Attenuation + op.TlAtt;
  const int32_t sign = static_cast<int32_t>(~c.NoiseReg & 1);
  return LevelTable[((env < kEnvSilent ? env : kEnvSilent) << 3) | sign];
}

// Four channels' values side by side: the routing arithmetic of the eight channels is two
// vector operations (SSE2 where the target has it, plain integer code elsewhere).
using Lanes = int32_t __attribute__((vector_size(16)));
using ULanes = uint32_t __attribute__((vector_size(16)));
constexpr int kLanes = 4;
inline Lanes LoadLanes(const int32_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreLanes(void* p, ULanes v) { std::memcpy(p, &v, sizeof v); }
inline ULanes ModLanes(Lanes out) { return reinterpret_cast<ULanes&>(out) << kModShift; }
// {a0, a2, b0, b2} and {a1, a3, b1, b3}: one add of the two gives both sides' pair sums.
inline Lanes EvenLanes(Lanes a, Lanes b) {
#if defined(__clang__)
  return __builtin_shufflevector(a, b, 0, 2, 4, 6);
#else
  return __builtin_shuffle(a, b, Lanes{0, 2, 4, 6});
#endif
}
inline Lanes OddLanes(Lanes a, Lanes b) {
#if defined(__clang__)
  return __builtin_shufflevector(a, b, 1, 3, 5, 7);
#else
  return __builtin_shuffle(a, b, Lanes{1, 3, 5, 7});
#endif
}

// One sample of the eight channels, summed into the two sides. The operator lookups run per
// channel; the routing between them runs across the channels. A channel whose operators are all
// off computes 0 through the silent levels, and its feedback history runs out.
void ChannelsOut(OpmCoreInstance& c, int32_t* sideA, int32_t* sideB) {
  constexpr int n = kOpmChannels;
  int32_t m1[n], c1[n], m2[n], c2[n];
  uint32_t mod[n];
  const auto& r = c.Route;
  auto lanes = [](const int32_t* v, int h) { return LoadLanes(v + h); };
  for (int ch = 0; ch < n; ch++)
    m1[ch] = OpOut(c, kSlotM1 * 8 + ch, static_cast<uint32_t>(c.Fb0[ch] + c.Fb1[ch]) * c.FbMul[ch]);
  std::memcpy(c.Fb1, c.Fb0, sizeof c.Fb1);
  std::memcpy(c.Fb0, m1, sizeof c.Fb0);
  for (int h = 0; h < n; h += kLanes)
    StoreLanes(mod + h, ModLanes(lanes(m1, h) & lanes(r[kC1FromM1], h)));
  for (int ch = 0; ch < n; ch++) c1[ch] = OpOut(c, kSlotC1 * 8 + ch, mod[ch]);
  for (int h = 0; h < n; h += kLanes)
    StoreLanes(mod + h, ModLanes((lanes(m1, h) & lanes(r[kM2FromM1], h)) +
                                 (lanes(c1, h) & lanes(r[kM2FromC1], h))));
  for (int ch = 0; ch < n; ch++) m2[ch] = OpOut(c, kSlotM2 * 8 + ch, mod[ch]);
  for (int h = 0; h < n; h += kLanes)
    StoreLanes(mod + h, ModLanes((lanes(m1, h) & lanes(r[kC2FromM1], h)) +
                                 (lanes(c1, h) & lanes(r[kC2FromC1], h)) +
                                 (lanes(m2, h) & lanes(r[kC2FromM2], h))));
  for (int ch = 0; ch < n; ch++) c2[ch] = OpOut(c, kSlotC2 * 8 + ch, mod[ch]);
  if (c.NoiseOn) c2[kOpmNoiseChannel] = NoiseOut(c, kSlotC2 * 8 + kOpmNoiseChannel);
  Lanes a{}, b{};
  for (int h = 0; h < n; h += kLanes) {
    const Lanes out = (lanes(m1, h) & lanes(r[kOutM1], h)) + (lanes(c1, h) & lanes(r[kOutC1], h)) +
                      (lanes(m2, h) & lanes(r[kOutM2], h)) + lanes(c2, h);
    StoreLanes(c.ChOut + h, reinterpret_cast<const ULanes&>(out));
    a += out & lanes(c.PanA, h);
    b += out & lanes(c.PanB, h);
  }
  const Lanes pairs = EvenLanes(a, b) + OddLanes(a, b);
  *sideA = pairs[0] + pairs[1];
  *sideB = pairs[2] + pairs[3];
}

void TimerOverflow(OpmCoreInstance& c, uint8_t bit) {
  if (!(c.IrqEnable & bit)) return;
  const uint8_t before = c.Status;
  c.Status |= bit;
  if (before == 0 && c.Irq) {
    c.Irq(1);
    c.IrqCalled = 1;
  }
}

void TimersStep(OpmCoreInstance& c) {
  if (c.TimerARun) {
    c.TimerACount -= kSampleUnit;
    if (c.TimerACount <= 0) {
      TimerOverflow(c, 1);
      if (c.Csm) c.CsmPending = 1;
      const int64_t p = c.TimerAPeriod[c.TimerAValue];
      do c.TimerACount += p;
      while (c.TimerACount <= 0);
    }
  }
  if (c.TimerBRun) {
    c.TimerBCount -= kSampleUnit;
    if (c.TimerBCount <= 0) {
      TimerOverflow(c, 2);
      const int64_t p = c.TimerBPeriod[c.TimerBValue];
      do c.TimerBCount += p;
      while (c.TimerBCount <= 0);
    }
  }
}

void LfoNoiseStep(OpmCoreInstance& c) {
  if (!c.LfoReset) {
    c.LfoTimer += c.LfoTimerStep;
    if (c.LfoTimer >= c.LfoOverflow) {
      do {
        c.LfoTimer -= c.LfoOverflow;
        c.LfoCounter += c.LfoCounterStep;
        c.LfoPhase = (c.LfoPhase + (c.LfoCounter >> 4)) & 255;
        c.LfoCounter &= 15;
      } while (c.LfoTimer >= c.LfoOverflow);
      UpdateLfoOutputs(c);
    }
  }
  c.NoiseCount -= kSampleUnit;
  if (c.NoiseCount <= 0) {
    const int64_t p = c.NoisePeriod[c.Nfrq];
    uint32_t r = c.NoiseReg;
    do {
      const uint32_t bit = ~(r ^ (r >> 3)) & 1;
      r = (r >> 1) | (bit << 16);
      c.NoiseCount += p;
    } while (c.NoiseCount <= 0);
    c.NoiseReg = r;
  }
}

void CsmStep(OpmCoreInstance& c) {
  if (c.CsmKeyed) {
    for (int opi = 0; opi < kOpmOperators; opi++) SetKey(c, opi, 2, false);
    c.CsmKeyed = 0;
  }
  if (c.CsmPending) {
    for (int opi = 0; opi < kOpmOperators; opi++) SetKey(c, opi, 2, true);
    c.CsmKeyed = 1;
    c.CsmPending = 0;
  }
}

int32_t ClampSum(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t OpmCoreInit(int32_t count, int32_t clock, int32_t rate) {
  if (OpmCores != nullptr) return -1;
  if (count < 1 || count > kOpmMaxInstances) return 1;
  OpmCoreInstance* cores = new (std::nothrow) OpmCoreInstance[count]();
  if (cores == nullptr) return 1;
  BuildSharedTables();
  OpmCores = cores;
  OpmCoreCount = count;
  for (int i = 0; i < count; i++) {
    OpmCoreInstance& c = cores[i];
    c.Clock = clock > 0 ? clock : kOpmReferenceClock;
    c.Rate = rate > 0 ? rate : kOpmDefaultRate;
    BuildInstanceTables(c);
    c.VolumeA = kOpmDefaultVolume;
    c.VolumeB = kOpmDefaultVolume;
    OpmCoreReset(i);
  }
  return 0;
}

void OpmCoreFree() {
  delete[] OpmCores;
  OpmCores = nullptr;
  OpmCoreCount = 0;
}

void OpmCoreSetClock(int32_t clock) {
  for (int i = 0; i < OpmCoreCount; i++) {
    OpmCores[i].Clock = clock > 0 ? clock : kOpmReferenceClock;
    BuildInstanceTables(OpmCores[i]);
    OpmCoreReset(i);
  }
}

void OpmCoreSetTick(int32_t tick, int32_t instance) {
  if (instance >= 0 && instance < kOpmMaxInstances) OpmCoreTickTable[instance] = tick;
}

void OpmCoreReset(int32_t instance) {
  if (!ValidInstance(instance)) return;
  OpmCoreInstance& c = OpmCores[instance];
  c.Tick = OpmCoreTickTable[instance];
  RegQueueClear(c.Queue);
  if (c.Tick == 0) {
    c.Queue.Step = 0;
  } else {
    const int32_t step = kOpmQueueStepDividend / c.Tick;
    c.Queue.Step = step > 0 ? step : 1;
  }
  c.Queue.Rate = c.Tick;
  c.Queue.Accumulator = 0;
  std::memset(c.Phase, 0, sizeof c.Phase);
  std::memset(c.PhaseStep, 0, sizeof c.PhaseStep);
  std::memset(c.Op, 0, sizeof c.Op);
  std::memset(c.Ch, 0, sizeof c.Ch);
  std::memset(c.PanA, 0, sizeof c.PanA);
  std::memset(c.PanB, 0, sizeof c.PanB);
  std::memset(c.ChOut, 0, sizeof c.ChOut);
  std::memset(c.Fb0, 0, sizeof c.Fb0);
  std::memset(c.Fb1, 0, sizeof c.Fb1);
  std::memset(c.FbMul, 0, sizeof c.FbMul);
  c.Sounding = 0;
  std::memset(c.EgGroup, 0, sizeof c.EgGroup);
  c.EgGroup[0] = ~0u;  // every operator's shift is 0 until its rates are set
  for (OpmOperator& op : c.Op) {
    op.Attenuation = kEnvMax;
    op.State = kEgOff;
  }
  c.TimerACount = c.TimerBCount = 0;
  c.TimerAValue = c.TimerBValue = 0;
  c.TimerARun = c.TimerBRun = 0;
  c.IrqEnable = c.Csm = c.CsmPending = c.CsmKeyed = 0;
  c.Status = 0;
  c.Ct = 0;
  c.LfoReset = 0;
  c.LfoWave = 0;
  c.LfoPhase = c.LfoTimer = c.LfoCounter = 0;
  c.Amd = c.Pmd = c.AmStep = c.PmStep = 0;
  SetLfrq(c, 0);
  c.NoiseOn = 0;
  c.Nfrq = 0;
  c.NoiseReg = 0;
  c.NoiseCount = 0;
  c.EgTimer = 0;
  c.EgCounter = 0;
  for (int ch = 0; ch < kOpmChannels; ch++) {
    UpdateSteps(c, ch);
    for (int slot = 0; slot < 4; slot++) {
      UpdateRates(c, slot * 8 + ch);
      UpdateLevel(c, slot * 8 + ch);
    }
    SetConnection(c, ch);
  }
  LevelReset(c.Level);
  OpmCoreWrite(instance, 0x1B, 0);
  OpmCoreWrite(instance, 0x18, 0);
  for (int reg = 0x20; reg <= 0xFF; reg++) OpmCoreWrite(instance, reg, 0);
}

int32_t OpmCoreWrite(int32_t instance, int32_t reg, int32_t value) {
  if (!ValidInstance(instance)) return 0;
  OpmCoreInstance& c = OpmCores[instance];
  const RegByteEntry e{static_cast<uint8_t>(reg), static_cast<uint8_t>(value)};
  while (RegQueueFull<kQueueFormOpm>(c.Queue)) DrainOne(c);
  RegQueueAppend<kQueueFormOpm>(c.Queue, e);
  return c.Queue.Write;
}

int32_t OpmCoreStatus(int32_t instance) { return ValidInstance(instance) ? OpmCores[instance].Status : 0; }

int32_t OpmCoreRender(int32_t instance, uint32_t* output, int32_t frames) {
  if (!ValidInstance(instance) || output == nullptr || frames <= 0) return 0;
  OpmCoreInstance& c = OpmCores[instance];
  int32_t sumA[kMixBlock], sumB[kMixBlock];
  for (int32_t done = 0; done < frames;) {
    const int32_t block = std::min(frames - done, kMixBlock);
    // A timer interrupt ends the block after its sample, so that whatever the callback changes
    // (volume, level control) applies from the next sample on.
    c.IrqCalled = 0;
    int32_t n = 0;
    while (n < block && !c.IrqCalled) {
      DrainOne(c);
      c.EgTimer += c.EgTimerStep;
      while (c.EgTimer >= kEgTimerOverflow) {
        c.EgTimer -= kEgTimerOverflow;
        EnvelopeStep(c);
      }
      ChannelsOut(c, &sumA[n], &sumB[n]);
      for (int opi = 0; opi < kOpmOperators; opi++) c.Phase[opi] += c.PhaseStep[opi];
      n++;
      TimersStep(c);
      LfoNoiseStep(c);
      if (c.CsmPending | c.CsmKeyed) CsmStep(c);
    }
    for (int32_t i = 0; i < n; i++) {
      const int32_t a = ClampSum((int64_t{sumA[i]} * c.VolumeA) >> 8);
      const int32_t b = ClampSum((int64_t{sumB[i]} * c.VolumeB) >> 8);
      output[done + i] = LevelApply(c.Level, a, b);
    }
    done += n;
  }
  return frames;
}

void OpmCoreResetLevel(int32_t instance) {
  if (ValidInstance(instance)) LevelReset(OpmCores[instance].Level);
}

void OpmCoreSetVolume(int32_t instance, double a, double b) {
  if (!ValidInstance(instance)) return;
  constexpr double kVolumeMax = 65536.0;  // keeps the product with a channel sum in range
  auto vol = [=](double v) {
    const double g = v > 0.242 ? (v < kVolumeMax ? v : kVolumeMax) - 0.242 : 0.0;
    return static_cast<int32_t>(g * 128.0);
  };
  OpmCores[instance].VolumeB = vol(a);
  OpmCores[instance].VolumeA = vol(b);
}

void OpmCoreSetIrq(int32_t instance, OpmIrqFn callback) {
  if (ValidInstance(instance)) OpmCores[instance].Irq = callback;
}
