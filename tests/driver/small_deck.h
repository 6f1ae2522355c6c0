#pragma once
// A small whole deck for the driver's tests, with the parameters the tests vary.

#include <cmath>
#include <cstdio>
#include <string>

namespace plumex::testing {

// A 5 by 5 grid (3 by 3 active cells), uniform transmissivity 0.01 ft2/s,
// thickness 10 ft, a leaky confining bed (leakance 1E-6 1/s, water table 100
// ft) and one pumping well of 0.001 cfs at the centre node.
struct SmallDeck {
  int ntim = 5, npmp = 1, npnt = 0, numobs = 0;
  double pint = 1.0, s = 1.0e-4, timx = 1.0, tinit = 86400.0;
  std::string later;  // cards of the later pumping periods

  std::string text() const {
    char card2[200], card4[200];
    std::snprintf(card2, sizeof card2, "%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d", ntim, npmp, 5, 5,
                  100, npnt, 3, numobs, 50, 1, 4, 1, 0, 0, 0, 0, 0, 0);
    std::snprintf(card4, sizeof card4, "%5s%5s%5s%5s%5s%5s%5s%5s%5s%5s%5s%5s", fmt5(pint).c_str(), "0.001", "0.2",
                  "0.", fmt5(s).c_str(), fmt5(timx).c_str(), fmt5(tinit).c_str(), "100.", "100.", "0.1", "0.5",
                  "1.");
    std::string d = "LOOP TEST\n" + std::string(card2) + "\n" + card4 + "\n";
    if (numobs > 0) d += " 3 3\n";
    d += " 3 3   0.001      0.\n";
    d += "0      0.01\n0       10.\n0        0.\n0        1.\n";
    d += " 1      1E-6        0.        0. 0\n";
    d += "0      100.\n0        0.\n";
    return d + later;
  }
  // A real parameter in 5 columns (no implied decimal digits).
  static std::string fmt5(double v) {
    char b[32];
    if (v == static_cast<long>(v) && v < 1e5) {
      std::snprintf(b, sizeof b, "%ld", static_cast<long>(v));
    } else if (v >= 1e-3 && v < 1e5) {
      std::snprintf(b, sizeof b, "%.3f", v);
      std::string t(b);
      while (t.back() == '0') t.pop_back();
      return t.substr(t[0] == '0' ? 1 : 0, 5);
    } else {
      std::snprintf(b, sizeof b, "%.0fE%d", v / std::pow(10.0, std::floor(std::log10(v))),
                    static_cast<int>(std::floor(std::log10(v))));
    }
    return b;
  }
};


}  // namespace plumex::testing
