// Random input files for the randomized tests: a few small relations with
// odd names and values (quotes and blanks inside values, short and long rows,
// duplicates, stray carriage returns and NUL bytes) and a few rules over them
// with bindings, conditions, unknown relations and unclosed parentheses,
// sized so that no rule's joins grow large.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace relrule::reference {

class Generator {
 public:
  struct Options {
    // Values and rule constants also made of any bytes 0x01-0xFF but the
    // line feed: UTF-8 text, Latin-1, stray continuation bytes, control
    // bytes. Off, the generator gives the same files as ever for a seed.
    bool everyByte = false;
  };

  explicit Generator(std::uint64_t seed) : rng_(seed) {}
  Generator(std::uint64_t seed, Options options) : rng_(seed), options_(options) {}

  std::string file();

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
  }

  std::string header(const std::string& name, int columns);
  std::string value();
  std::string rowLine(int columns);
  std::string rule();
  std::string head();
  std::string atom(int& product);
  std::string comparison();
  // A short run of bytes from 0x01-0xFF, the line feed left out.
  std::string anyBytes();

  // Joins texts with a separator: mostly ",", sometimes nothing or ",,".
  std::string separator() {
    int r = below(100);
    if (r < 6) return "";
    if (r < 12) return ",,";
    return ",";
  }

  std::mt19937_64 rng_;
  Options options_;
  // Upper bounds of the rows each relation name can hold, so that the joins a
  // rule may form stay small.
  std::map<std::string, int> rows_;
  std::vector<std::string> known_;
  // The relations the atoms of the rule being generated read.
  std::vector<std::string> bodyAtoms_;

  const std::vector<std::string> relationNames_ = {"p", "q", "r", "s"};
  const std::vector<std::string> newNames_ = {"h", "g", "p", "q"};
  const std::vector<std::string> unknownNames_ = {"u", "zz", " p", "p "};
  const std::vector<std::string> columnNames_ = {"A", "B", "C", "X", "Y",
                                                 "N", "a", "",  "W", "ExtremalisClumnName0"};
  const std::vector<std::string> unquoted_ = {
      "1",   "2",   "7",   "01",   "-3",         "+5",           "abc",         "x",   "yes",
      "",    " 5",  "3.9", "0x1A", "2147483648", "-2147483649",  "99999999999", "a b", "4",
      "10x", "\t6", "5 ",  "0",    "-0",         "-99999999999", "4294967297",  "x'y"};
  const std::vector<std::string> quoted_ = {"'x'",  "'abc'", "'yes'",     "''",   "'a b'",
                                            "'5'",  "'-2'",  "'O'Brien'", "'abc", "'",
                                            " 'x'", "'7'",   "'01'"};
  const std::vector<std::string> variables_ = {"X", "Y", "Z", "N", "W", "A", "x", "-3", ""};
  const std::vector<std::string> constants_ = {"'x'", "'abc'", "1", "7", "01", "'", "'a", "'yes'"};
  const std::vector<std::string> comparisons_ = {"N>3",
                                                 "N<7",
                                                 "X=abc",
                                                 "X='abc'",
                                                 "W='yes'",
                                                 "W=7",
                                                 "X<=5",
                                                 "X>=5",
                                                 "Z<5",
                                                 "X=5",
                                                 "X=Y",
                                                 "X=",
                                                 "X",
                                                 "X < 5",
                                                 "Y>0",
                                                 "N>-1",
                                                 "X='a",
                                                 "X'=",
                                                 "W=",
                                                 "W='a b'",
                                                 "N<2147483648",
                                                 "N>2147483646",
                                                 "N<-2147483647",
                                                 "N>99999999998",
                                                 "N<4294967298",
                                                 "Y='x'",
                                                 "A=1",
                                                 "N>01",
                                                 "Y<'7'",
                                                 "X!=5",
                                                 "W=7",
                                                 "Z='q'"};
};

}  // namespace relrule::reference
