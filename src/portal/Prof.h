/*
 * Accumulates wall time per named scope: each ProfScope adds its lifetime in milliseconds to one
 * shared map, which dump prints to stderr and then clears.
 */
#pragma once
#include <QElapsedTimer>
#include <cstdio>
#include <map>
#include <string>
struct ProfAcc { static std::map<std::string, double>& m() { static std::map<std::string, double> x; return x; }
  static void dump() { for (auto& [k,v] : m()) std::fprintf(stderr, "  %-14s %8.1f ms\n", k.c_str(), v); m().clear(); } };
struct ProfScope { const char* n; QElapsedTimer t; ProfScope(const char* name) : n(name) { t.start(); }
  ~ProfScope() { ProfAcc::m()[n] += t.nsecsElapsed() / 1e6; } };
