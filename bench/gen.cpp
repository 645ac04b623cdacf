// gen: writes one benchmark workload as a relrule input file and as the same
// data and rules for two SQL engines.
//
//   gen WORKLOAD DIR [SCALE [SEED]]
//
// WORKLOAD is io, join2, chain, many or filter, or one of join2's key-length
// variants: join2-short (every id fits eight bytes at any scale),
// join2-long1, join2-long10 and join2-long100 (that percentage of the ids 9
// to 16 bytes long, the rest short), join2-wide (every id 20 bytes). SCALE
// (default 1) multiplies the sizes; SEED (default 1) picks the data. Into DIR
// it writes:
//   input.txt     the relrule input: rule lines, an empty line, the relations
//   NAME.csv      the rows of each input relation, unquoted, for bulk import
//   sqlite.sql    a sqlite3 shell script: create and import the relations, one
//                 INSERT ... SELECT per rule (duplicates kept), then export
//                 every relation to sqlite_out/NAME.csv
//   duckdb.sql    the same for DuckDB, exporting to duck_out/NAME.csv
//   relations.txt the name of every relation the result holds, one a line
//   heads.txt     the names of the relations that rules write
//
// Values are plain non-negative integers or short words starting with a
// letter (no commas, no quotes), so relrule's text comparisons and numeric
// comparisons agree with the SQL engines' integer and text comparisons.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_data.h"

namespace {

using relrule_bench::Random;
using relrule_bench::tagged;

struct Column {
  std::string name;
  bool text;  // quoted in the relrule input, TEXT in SQL
};

// One input relation; cell(r, k) gives the value of row r, column k.
struct Relation {
  std::string name;
  std::vector<Column> columns;
  std::size_t rows = 0;
  std::function<std::string(std::size_t, std::size_t)> cell;
};

// One rule: its relrule text and the SQL query that derives the same rows.
struct Rule {
  std::string text;
  std::string head;
  std::vector<Column> headColumns;
  std::string query;  // SELECT ... giving the head's columns in order
};

struct Workload {
  std::vector<Relation> relations;
  std::vector<Rule> rules;
};

// Buffered writing to one file; throws on failure.
class Out {
 public:
  explicit Out(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
    buf_.reserve(kChunk + 4096);
  }
  ~Out() {
    if (file_) std::fclose(file_);
  }
  Out& operator<<(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kChunk) drain();
    return *this;
  }
  Out& operator<<(char c) {
    buf_.push_back(c);
    return *this;
  }
  void close() {
    drain();
    if (std::fclose(file_) != 0) throw std::runtime_error("cannot write " + path_);
    file_ = nullptr;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  void drain() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size())
      throw std::runtime_error("cannot write " + path_);
    buf_.clear();
  }
  std::string path_;
  std::FILE* file_;
  std::string buf_;
};

std::string num(std::uint64_t v) {
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

std::size_t scaled(double base, double scale) {
  long long n = std::llround(base * scale);
  return n < 1 ? 1 : static_cast<std::size_t>(n);
}

const std::vector<std::string> kWords = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                                         "golf",  "hotel", "india",   "juliet", "kilo", "lima",
                                         "mike",  "nov",   "oscar",   "papa"};
const std::vector<std::string> kColours = {"red",   "blue",  "green", "yellow",
                                           "black", "white", "grey",  "pink"};

// A relation of integer columns held in memory (row-major).
Relation intRelation(std::string name, std::size_t width, std::vector<std::uint32_t> data) {
  Relation rel;
  rel.name = std::move(name);
  for (std::size_t k = 0; k < width; ++k) rel.columns.push_back({tagged("c", k), false});
  rel.rows = data.size() / width;
  auto shared = std::make_shared<std::vector<std::uint32_t>>(std::move(data));
  rel.cell = [shared, width](std::size_t r, std::size_t k) {
    return num((*shared)[r * width + k]);
  };
  return rel;
}

std::vector<Column> intColumns(std::initializer_list<const char*> names) {
  std::vector<Column> cols;
  for (const char* n : names) cols.push_back({n, false});
  return cols;
}

// --- the workloads -------------------------------------------------------------

// No rules: reading and writing one relation of 1,000,000 rows x 4 columns.
Workload io(double scale, std::uint64_t seed) {
  std::size_t n = scaled(1'000'000, scale);
  Random random(seed);
  auto data = std::make_shared<std::vector<std::uint32_t>>(n * 3);
  for (std::size_t r = 0; r < n; ++r) {
    (*data)[r * 3] = static_cast<std::uint32_t>(random.below(kWords.size()));
    (*data)[r * 3 + 1] = static_cast<std::uint32_t>(random.below(1'000'000));
    (*data)[r * 3 + 2] = static_cast<std::uint32_t>(random.below(kWords.size()));
  }
  Relation t;
  t.name = "t";
  t.columns = {{"c0", false}, {"c1", true}, {"c2", false}, {"c3", true}};
  t.rows = n;
  t.cell = [data](std::size_t r, std::size_t k) -> std::string {
    switch (k) {
      case 0:
        return num(r);
      case 1:
        return kWords[(*data)[r * 3]];
      case 2:
        return num((*data)[r * 3 + 1]);
      default:
        return kWords[(*data)[r * 3 + 2]];
    }
  };
  Workload w;
  w.relations.push_back(std::move(t));
  return w;
}

// The shape of join2's node ids: the plain workload's "n123456", or ids
// that all fit eight bytes but for a given share that are 9 to 16 bytes
// long, or ids of 20 bytes each. A long id is its short id padded with x,
// which no short id holds, so every id still names one node.
struct KeyShape {
  bool plain = true;         // n and the node's number in decimal
  unsigned longPercent = 0;  // else: n and its number in hex, this share padded to 9-16 bytes
  std::size_t width = 0;     // when not 0: every id padded to this many bytes
};

std::string shapedId(std::uint32_t node, const KeyShape& shape, std::uint64_t seed) {
  if (shape.plain) return relrule_bench::nodeId(node);
  char text[16];
  text[0] = 'n';
  auto end = std::to_chars(text + 1, text + sizeof text, node, 16).ptr;
  std::string id(text, end);
  std::size_t length = shape.width;
  if (length == 0) {
    // The same draw for a node wherever its id is written.
    Random pick(seed ^ (std::uint64_t{node} * 0x9E3779B97F4A7C15ull));
    const std::uint64_t draw = pick.next();
    if (draw % 100 < shape.longPercent) length = 9 + (draw >> 32) % 8;
  }
  if (id.size() < length) id.append(length - id.size(), 'x');
  return id;
}

// grandparent over a random forest of 1,000,000 parent rows with text ids
// of the given shape.
Workload join2Shaped(double scale, std::uint64_t seed, KeyShape shape) {
  std::size_t n = scaled(1'000'000, scale);
  auto pairs = std::make_shared<std::vector<std::pair<std::uint32_t, std::uint32_t>>>(
      relrule_bench::parentForest(n + 1, seed));
  Relation parent;
  parent.name = "parent";
  parent.columns = {{"c0", true}, {"c1", true}};
  parent.rows = pairs->size();
  parent.cell = [pairs, shape, seed](std::size_t r, std::size_t k) {
    return shapedId(k == 0 ? (*pairs)[r].first : (*pairs)[r].second, shape, seed);
  };
  Workload w;
  w.relations.push_back(std::move(parent));
  w.rules.push_back({"grandparent(X,Z)<-parent(X,Y),parent(Y,Z)",
                     "grandparent",
                     {{"X", true}, {"Z", true}},
                     "SELECT a0.c0, a1.c1 FROM parent AS a0 JOIN parent AS a1 ON a1.c0 = a0.c1"});
  return w;
}

Workload join2(double scale, std::uint64_t seed) {
  return join2Shaped(scale, seed, KeyShape{});
}
Workload join2Short(double scale, std::uint64_t seed) {
  return join2Shaped(scale, seed, KeyShape{false, 0, 0});
}
Workload join2Long1(double scale, std::uint64_t seed) {
  return join2Shaped(scale, seed, KeyShape{false, 1, 0});
}
Workload join2Long10(double scale, std::uint64_t seed) {
  return join2Shaped(scale, seed, KeyShape{false, 10, 0});
}
Workload join2Long100(double scale, std::uint64_t seed) {
  return join2Shaped(scale, seed, KeyShape{false, 100, 0});
}
Workload join2Wide(double scale, std::uint64_t seed) {
  return join2Shaped(scale, seed, KeyShape{false, 0, 20});
}

// A three-way chain over integer relations whose join keys each appear about
// once, with a comparison that keeps about half of the rows.
Workload chain(double scale, std::uint64_t seed) {
  std::size_t n = scaled(300'000, scale);
  Random random(seed);
  auto make = [&](std::uint64_t firstRange, std::uint64_t secondRange) {
    std::vector<std::uint32_t> data(n * 2);
    for (std::size_t r = 0; r < n; ++r) {
      data[r * 2] = static_cast<std::uint32_t>(random.below(firstRange));
      data[r * 2 + 1] = static_cast<std::uint32_t>(random.below(secondRange));
    }
    return data;
  };
  Workload w;
  w.relations.push_back(intRelation("e", 2, make(1'000'000, n)));
  w.relations.push_back(intRelation("f", 2, make(n, n)));
  w.relations.push_back(intRelation("g", 2, make(n, 1'000'000)));
  w.rules.push_back({"r(A,D)<-e(A,B),f(B,C),g(C,D),A<500000", "r", intColumns({"A", "D"}),
                     "SELECT a0.c0, a2.c1 FROM e AS a0 JOIN f AS a1 ON a1.c0 = a0.c1 "
                     "JOIN g AS a2 ON a2.c0 = a1.c1 WHERE a0.c0 < 500000"});
  return w;
}

// Many small rules over many small relations. SCALE multiplies the number of
// relations and of rules; each relation keeps 20,000 rows, so every rule does
// the same work at any scale and the total grows linearly.
Workload many(double scale, std::uint64_t seed) {
  const std::size_t rows = 20'000;
  const std::uint64_t range = 200'000;  // a two-atom join gives about 2,000 rows
  std::size_t relations = scaled(50, scale);
  if (relations < 2) relations = 2;
  std::size_t ruleCount = scaled(2'000, scale);
  Random random(seed);
  Workload w;
  std::vector<std::vector<std::uint32_t>> data(relations);
  for (std::size_t i = 0; i < relations; ++i) {
    data[i].resize(rows * 2);
    for (auto& v : data[i]) v = static_cast<std::uint32_t>(random.below(range));
    w.relations.push_back(intRelation(tagged("r", i), 2, data[i]));
  }
  auto rel = [&]() { return random.below(relations); };
  auto name = [&](std::uint64_t i) { return tagged("r", i); };
  for (std::size_t k = 0; k < ruleCount; ++k) {
    std::uint64_t kind = random.below(20);
    Rule rule;
    if (kind < 10) {  // two-atom join
      std::uint64_t i = rel(), j = rel();
      rule.head = tagged("hj", k % 100);
      rule.headColumns = intColumns({"X", "Z"});
      rule.text = rule.head + "(X,Z)<-" + name(i) + "(X,Y)," + name(j) + "(Y,Z)";
      rule.query = "SELECT a0.c0, a1.c1 FROM " + name(i) + " AS a0 JOIN " + name(j) +
                   " AS a1 ON a1.c0 = a0.c1";
    } else if (kind < 14) {  // selection by a constant taken from a real row
      std::uint64_t i = rel();
      std::string value = num(data[i][random.below(rows) * 2 + 1]);
      bool quoted = kind < 12;
      rule.head = tagged("hs", k % 50);
      rule.headColumns = intColumns({"X"});
      rule.text =
          rule.head + "(X)<-" + name(i) + "(X," + (quoted ? "'" + value + "'" : value) + ")";
      rule.query = "SELECT a0.c0 FROM " + name(i) + " AS a0 WHERE a0.c1 = " + value;
    } else if (kind < 17) {  // one atom and a comparison
      std::uint64_t i = rel();
      rule.head = tagged("hc", k % 50);
      rule.headColumns = intColumns({"X", "Y"});
      rule.text = rule.head + "(X,Y)<-" + name(i) + "(X,Y),Y<1000";
      rule.query = "SELECT a0.c0, a0.c1 FROM " + name(i) + " AS a0 WHERE a0.c1 < 1000";
    } else {  // three-atom chain with a comparison
      std::uint64_t i = rel(), j = rel(), l = rel();
      rule.head = tagged("hk", k % 50);
      rule.headColumns = intColumns({"X", "W"});
      rule.text = rule.head + "(X,W)<-" + name(i) + "(X,Y)," + name(j) + "(Y,Z)," + name(l) +
                  "(Z,W),X<20000";
      rule.query = "SELECT a0.c0, a2.c1 FROM " + name(i) + " AS a0 JOIN " + name(j) +
                   " AS a1 ON a1.c0 = a0.c1 JOIN " + name(l) +
                   " AS a2 ON a2.c0 = a1.c1 WHERE a0.c0 < 20000";
    }
    w.rules.push_back(std::move(rule));
  }
  return w;
}

// Selections with quoted constants and comparisons over one large relation.
Workload filter(double scale, std::uint64_t seed) {
  std::size_t n = scaled(2'000'000, scale);
  Random random(seed);
  auto data = std::make_shared<std::vector<std::uint32_t>>(n * 2);
  for (std::size_t r = 0; r < n; ++r) {
    (*data)[r * 2] = static_cast<std::uint32_t>(random.below(kColours.size()));
    (*data)[r * 2 + 1] = static_cast<std::uint32_t>(random.below(1000));
  }
  Relation t;
  t.name = "t";
  t.columns = {{"c0", false}, {"c1", true}, {"c2", false}};
  t.rows = n;
  t.cell = [data](std::size_t r, std::size_t k) -> std::string {
    if (k == 0) return num(r);
    if (k == 1) return kColours[(*data)[r * 2]];
    return num((*data)[r * 2 + 1]);
  };
  Workload w;
  w.relations.push_back(std::move(t));
  w.rules.push_back({"f1(A,C)<-t(A,'red',C),C>500", "f1", intColumns({"A", "C"}),
                     "SELECT a0.c0, a0.c2 FROM t AS a0 WHERE a0.c1 = 'red' AND a0.c2 > 500"});
  w.rules.push_back({"f2(A)<-t(A,'blue',C),C<100", "f2", intColumns({"A"}),
                     "SELECT a0.c0 FROM t AS a0 WHERE a0.c1 = 'blue' AND a0.c2 < 100"});
  w.rules.push_back({"f3(A,B)<-t(A,B,C),C>995",
                     "f3",
                     {{"A", false}, {"B", true}},
                     "SELECT a0.c0, a0.c1 FROM t AS a0 WHERE a0.c2 > 995"});
  w.rules.push_back({"f4(C)<-t(A,'green',C),A<1000000", "f4", intColumns({"C"}),
                     "SELECT a0.c2 FROM t AS a0 WHERE a0.c1 = 'green' AND a0.c0 < 1000000"});
  return w;
}

// --- writing ----------------------------------------------------------------------

std::string columnList(const std::vector<Column>& cols, bool withTypes, bool duck) {
  std::string s;
  for (std::size_t k = 0; k < cols.size(); ++k) {
    if (k) s += withTypes ? ", " : ",";
    s += cols[k].name;
    if (withTypes)
      s += cols[k].text ? (duck ? " VARCHAR" : " TEXT") : (duck ? " BIGINT" : " INTEGER");
  }
  return s;
}

void write(const Workload& w, const std::string& dir) {
  // Head relations in order of their first rule; a later rule for the same
  // head appends under the first rule's columns.
  std::vector<const Rule*> heads;
  std::set<std::string> seen;
  for (const Rule& rule : w.rules)
    if (seen.insert(rule.head).second) heads.push_back(&rule);

  {
    Out input(dir + "/input.txt");
    for (const Rule& rule : w.rules) input << rule.text << '\n';
    input << '\n';
    for (std::size_t i = 0; i < w.relations.size(); ++i) {
      const Relation& rel = w.relations[i];
      Out csv(dir + "/" + rel.name + ".csv");
      if (i) input << '\n';
      input << rel.name << '(' << columnList(rel.columns, false, false) << ")\n";
      for (std::size_t r = 0; r < rel.rows; ++r) {
        for (std::size_t k = 0; k < rel.columns.size(); ++k) {
          std::string value = rel.cell(r, k);
          if (k) {
            input << ',';
            csv << ',';
          }
          if (rel.columns[k].text)
            input << '\'' << value << '\'';
          else
            input << value;
          csv << value;
        }
        input << '\n';
        csv << '\n';
      }
      csv.close();
    }
    input.close();
  }

  std::vector<std::string> all;
  for (const Relation& rel : w.relations) all.push_back(rel.name);
  for (const Rule* h : heads) all.push_back(h->head);
  {
    Out names(dir + "/relations.txt");
    for (const std::string& n : all) names << n << '\n';
    names.close();
    Out headNames(dir + "/heads.txt");
    for (const Rule* h : heads) headNames << h->head << '\n';
    headNames.close();
  }

  {
    Out sql(dir + "/sqlite.sql");
    sql << ".bail on\n.mode csv\n.separator \",\" \"\\n\"\n";
    for (const Relation& rel : w.relations) {
      sql << "CREATE TABLE " << rel.name << '(' << columnList(rel.columns, true, false) << ");\n";
      sql << ".import " << rel.name << ".csv " << rel.name << '\n';
    }
    for (const Rule* h : heads)
      sql << "CREATE TABLE " << h->head << '(' << columnList(h->headColumns, true, false) << ");\n";
    sql << "BEGIN;\n";
    for (const Rule& rule : w.rules)
      sql << "INSERT INTO " << rule.head << ' ' << rule.query << ";\n";
    sql << "COMMIT;\n";
    for (const std::string& n : all)
      sql << ".output sqlite_out/" << n << ".csv\nSELECT * FROM " << n << ";\n";
    sql << ".output stdout\n";
    sql.close();
  }

  {
    Out sql(dir + "/duckdb.sql");
    for (const Relation& rel : w.relations) {
      sql << "CREATE TABLE " << rel.name << '(' << columnList(rel.columns, true, true) << ");\n";
      sql << "COPY " << rel.name << " FROM '" << rel.name << ".csv' (HEADER false);\n";
    }
    for (const Rule* h : heads)
      sql << "CREATE TABLE " << h->head << '(' << columnList(h->headColumns, true, true) << ");\n";
    for (const Rule& rule : w.rules)
      sql << "INSERT INTO " << rule.head << ' ' << rule.query << ";\n";
    for (const std::string& n : all)
      sql << "COPY " << n << " TO 'duck_out/" << n << ".csv' (HEADER false);\n";
    sql.close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: gen io|join2[-short|-long1|-long10|-long100|-wide]|chain|many|filter DIR "
                 "[SCALE [SEED]]\n");
    return 2;
  }
  std::string which = argv[1];
  std::string dir = argv[2];
  double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
  std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
  if (!(scale > 0)) {
    std::fprintf(stderr, "gen: SCALE must be positive\n");
    return 2;
  }
  const std::map<std::string, Workload (*)(double, std::uint64_t)> workloads = {
      {"io", io},
      {"join2", join2},
      {"join2-short", join2Short},
      {"join2-long1", join2Long1},
      {"join2-long10", join2Long10},
      {"join2-long100", join2Long100},
      {"join2-wide", join2Wide},
      {"chain", chain},
      {"many", many},
      {"filter", filter}};
  auto it = workloads.find(which);
  if (it == workloads.end()) {
    std::fprintf(stderr, "gen: unknown workload %s\n", which.c_str());
    return 2;
  }
  try {
    write(it->second(scale, seed), dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
