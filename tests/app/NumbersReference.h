// Exhaustive reference for the numbers game: the closest reachable value over exact fractions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <unordered_set>
#include <vector>

namespace numbers_reference {

struct Fraction {
  int64_t num, den;  // den > 0, reduced
  bool operator==(const Fraction& o) const { return num == o.num && den == o.den; }
};
struct FractionHash {
  std::size_t operator()(const Fraction& f) const noexcept {
    return std::hash<int64_t>()(f.num * 1000003 + f.den);
  }
};

inline bool Make(__int128 num, __int128 den, Fraction& out) {
  if (den == 0) return false;
  if (den < 0) { num = -num; den = -den; }
  __int128 a = num < 0 ? -num : num, b = den;
  while (b) { __int128 t = a % b; a = b; b = t; }
  if (a > 1) { num /= a; den /= a; }
  const __int128 lim = (static_cast<__int128>(1) << 62);
  if (num > lim || num < -lim || den > lim) return false;
  out = {static_cast<int64_t>(num), static_cast<int64_t>(den)};
  return true;
}

// Smallest |target - v| over every value v that is a non-negative integer and can be made from a
// non-empty sub-multiset of the six numbers with + - * / (fractions and negative steps allowed).
inline int64_t BestDistance(const std::array<int, 7>& game) {
  const int64_t target = game[6];
  std::vector<std::unordered_set<Fraction, FractionHash>> values(64);
  int64_t best = INT64_MAX;
  auto consider = [&](const Fraction& f) {
    if (f.den == 1 && f.num >= 0) {
      int64_t d = std::llabs(target - f.num);
      if (d < best) best = d;
    }
  };
  for (int i = 0; i < 6; ++i) {
    values[1u << i].insert({game[static_cast<std::size_t>(i)], 1});
    consider({game[static_cast<std::size_t>(i)], 1});
  }
  for (unsigned mask = 1; mask < 64; ++mask) {
    if ((mask & (mask - 1)) == 0) continue;
    // The whole set is only looked at, never stored: it is the largest and nothing builds on it.
    const bool whole = mask == 63;
    auto& out = values[mask];
    auto add = [&](__int128 num, __int128 den) {
      Fraction r;
      if (!Make(num, den, r)) return;
      if (whole) consider(r);
      else if (out.insert(r).second) consider(r);
    };
    for (unsigned a = (mask - 1) & mask; a > 0 && best > 0; a = (a - 1) & mask) {
      unsigned b = mask ^ a;
      if (a < b) continue;  // each split once
      for (const Fraction& x : values[a])
        for (const Fraction& y : values[b]) {
          __int128 xn = x.num, xd = x.den, yn = y.num, yd = y.den;
          add(xn * yd + yn * xd, xd * yd);
          add(xn * yd - yn * xd, xd * yd);
          add(yn * xd - xn * yd, xd * yd);
          add(xn * yn, xd * yd);
          if (yn != 0) add(xn * yd, xd * yn);
          if (xn != 0) add(yn * xd, yd * xn);
        }
    }
    if (best == 0) return 0;
  }
  return best;
}

// A game in the television manner: six numbers from 1..10 (twice each) and 25, 50, 75, 100, a
// target of 101..999.
template <class Rng>
std::array<int, 7> RandomGame(Rng& rng) {
  std::vector<int> pool = {25, 50, 75, 100};
  for (int i = 1; i <= 10; ++i) { pool.push_back(i); pool.push_back(i); }
  std::array<int, 7> g{};
  const int large = static_cast<int>(rng() % 5);  // 0..4 large numbers
  for (int i = 0; i < 6; ++i) {
    const std::size_t largeLeft = 4 - static_cast<std::size_t>(std::min(i, large));
    const std::size_t from = i < large ? 0 : largeLeft;
    const std::size_t count = i < large ? largeLeft : pool.size() - largeLeft;
    std::size_t k = from + rng() % count;
    g[static_cast<std::size_t>(i)] = pool[k];
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(k));
  }
  g[6] = 101 + static_cast<int>(rng() % 899);
  return g;
}

}  // namespace numbers_reference
