// Fuzz target: bytes -> loader -> result writer -> loader again, under the
// small sizes of the tuning table, so that a few kilobytes are read in
// blocks and chunks on several threads and written in rounds of chunks.
//
// Bytes that start with "csv:" or "tsv:" are a data file of that format
// instead (the CSV mode): it must load to the same relation, or fail with
// the same error, on one thread and on seven in blocks of a few bytes, and a
// relation it loads must read back as written out in that format.
//
// Checks, for every input:
//  - the loader gives what an independent model of the input format gives,
//    on one thread, on several (blocks of a few dozen bytes up to a few
//    hundred, so that lines fall across block and chunk ends), and when the
//    bytes straddle the line reader's buffer boundary;
//  - the result writer renders exactly the expected text, on one thread and
//    in chunks on several;
//  - reading the written result back gives the same rules and relations,
//    apart from the changes the format itself forces (listed at
//    expectedAfterReload).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/output_buffer.h"
#include "base/tuning.h"
#include "base/workers.h"
#include "driver/data_reader.h"
#include "driver/loader.h"
#include "driver/output_files.h"
#include "driver/result_writer.h"
#include "fuzz_support.h"
#include "store/catalogue.h"

using fuzzsupport::Cell;
using fuzzsupport::Loaded;
using fuzzsupport::Relation;

namespace {

// The small sizes are in force before anything reads them.
const bool kSmallSizes = (relrule::setTuningForTesting("", true), true);

// Three threads; every other input has them split every loop, however
// small, as tests do.
relrule::Workers& workers(bool splitEverything) {
  static relrule::Workers three(3);
  three.splitEverything(splitEverything);
  return three;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The result text as the format describes it.
std::string render(const Loaded& l) {
  std::string out;
  for (const std::string& r : l.rules) out += r + "\n";
  out += "\n";
  for (const Relation& rel : l.relations) {
    out += rel.name + "(";
    for (std::size_t k = 0; k < rel.columns.size(); ++k) {
      if (k != 0) out += ",";
      out += rel.columns[k];
    }
    out += ")\n";
    for (const auto& row : rel.rows) {
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (k != 0) out += ",";
        const std::string& v = row[k].value;
        out += !v.empty() && isDigit(v[0]) ? v : "'" + v + "'";
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

bool holdsLineBreak(std::string_view s) {
  return s.find('\n') != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

// What reading the written result back must give, or false when the written
// text cannot stand for the relations at all:
//  - a rule line of a single carriage return is written as a line that reads
//    back empty, which ends the rules early: the layout is lost;
//  - a row without cells is written as an empty line, which ends its
//    relation: the layout is lost;
//  - a "," in a value or a column name, a ")" in a column name, or a "(" or
//    ")" in a relation name would be cut differently on reading (the column
//    list ends at the line's first ")", or runs to the end of the line when
//    that ")" stands in the name);
//  - a line break or NUL in any text would split or cut its line.
// Changes that reading back makes and that are predictable:
//  - a carriage return that ends a rule line, or ends the last value of a row
//    when that value is written bare, stands before the written line feed and
//    so belongs to the line end: one such carriage return is lost;
//  - an empty name of the last column is written as a "," (or nothing) right
//    before ")", which adds no column: the last column is lost;
//  - each cell comes back "I" when its value is written bare (it starts with a
//    digit) and "S" when it is written quoted;
//  - every relation comes back locked and with column types "S".
bool expectedAfterReload(const Loaded& loaded, Loaded& expected) {
  expected = Loaded();
  for (const std::string& rule : loaded.rules) {
    if (rule.empty() || rule == "\r" || holdsLineBreak(rule)) return false;
    std::string r = rule;
    if (r.back() == '\r') r.pop_back();
    expected.rules.push_back(r);
  }
  for (const Relation& rel : loaded.relations) {
    if (rel.name.find_first_of("()") != std::string::npos || holdsLineBreak(rel.name)) return false;
    Relation e;
    e.name = rel.name;
    e.locked = true;
    for (const std::string& c : rel.columns) {
      if (c.find_first_of(",)") != std::string::npos || holdsLineBreak(c)) return false;
      e.columns.push_back(c);
      e.columnTypes.push_back("S");
    }
    if (!e.columns.empty() && e.columns.back().empty()) {
      e.columns.pop_back();
      e.columnTypes.pop_back();
    }
    for (const auto& row : rel.rows) {
      if (row.empty()) return false;
      std::vector<Cell> out;
      for (const Cell& c : row) {
        if (c.value.find(',') != std::string::npos || holdsLineBreak(c.value)) return false;
        bool bare = !c.value.empty() && isDigit(c.value[0]);
        out.push_back(Cell{bare ? "I" : "S", c.value});
      }
      Cell& last = out.back();
      if (last.type == "I" && last.value.back() == '\r') last.value.pop_back();
      e.rows.push_back(std::move(out));
    }
    expected.relations.push_back(std::move(e));
  }
  return true;
}

Loaded load(std::string_view bytes) {
  relrule::Catalogue catalogue;
  relrule::RuleList rules;
  fuzzsupport::loadBytes(bytes, catalogue, rules);
  return fuzzsupport::snapshot(catalogue, rules);
}

// A data file's bytes loaded as a relation in blocks of blockBytes; its
// snapshot, or the error text.
std::string loadData(std::string_view bytes, relrule::DataFormat format, relrule::Workers& workers,
                     std::size_t blockBytes, Loaded& loaded) {
  static int fd = ::memfd_create("relrule-fuzz-data", MFD_CLOEXEC);
  if (fd < 0) fuzzsupport::fail("memfd_create");
  if (::ftruncate(fd, 0) != 0) fuzzsupport::fail("ftruncate");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) fuzzsupport::fail("pwrite");
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) fuzzsupport::fail("lseek");
  relrule::Catalogue catalogue;
  try {
    relrule::loadDataFrom(fd, relrule::DataSource{"r", "p.csv", format}, catalogue, workers,
                          blockBytes);
  } catch (const relrule::DataError& e) {
    return e.what();
  }
  loaded = fuzzsupport::snapshot(catalogue, relrule::RuleList{});
  return "";
}

// The names and values of a relation, its type codes left out: how a value
// was written decides them.
Loaded valuesOf(Loaded l) {
  for (Relation& rel : l.relations)
    for (auto& row : rel.rows)
      for (Cell& c : row) c.type.clear();
  return l;
}

int csvMode(std::string_view bytes, relrule::DataFormat format) {
  static relrule::Workers seven(7);
  seven.splitEverything(true);
  Loaded one;
  const std::string error = loadData(bytes, format, relrule::Workers::serial(), 1 << 20, one);
  for (std::size_t block : {1, 7, 64}) {
    Loaded many;
    const std::string manyError = loadData(bytes, format, seven, block, many);
    if (manyError != error || (error.empty() && many != one))
      fuzzsupport::fail("data file loads differently on seven threads",
                        "block " + std::to_string(block) + "\none thread: " + error + "\n" +
                            fuzzsupport::show(one) + "seven: " + manyError + "\n" +
                            fuzzsupport::show(many));
  }
  if (!error.empty()) return 0;
  // Written out and read back: the same names and values.
  relrule::Table table("r");
  for (const std::string& c : one.relations.at(0).columns) table.addColumn(c, "S");
  for (const auto& row : one.relations.at(0).rows) {
    for (const Cell& c : row) table.appendCell(relrule::TypeCode(c.type), c.value);
    table.endRow();
  }
  relrule::OutputBuffer out;
  relrule::writeRelationData(out, table, format);
  if (!out.flush()) fuzzsupport::fail("memory output buffer failed");
  Loaded back;
  const std::string backError =
      loadData(out.contents(), format, relrule::Workers::serial(), 1 << 20, back);
  if (!backError.empty() || valuesOf(back) != valuesOf(one))
    fuzzsupport::fail("data file does not read back as written",
                      "written: [" + fuzzsupport::show(out.contents()) + "]\n" + backError +
                          "\nread:\n" + fuzzsupport::show(back) + "loaded:\n" +
                          fuzzsupport::show(one));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024 || !kSmallSizes) return -1;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("csv:")) return csvMode(bytes.substr(4), relrule::DataFormat::kCsv);
  if (bytes.starts_with("tsv:")) return csvMode(bytes.substr(4), relrule::DataFormat::kTsv);
  std::size_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = sum * 31 + data[i];

  // 1. The loader against the model.
  relrule::Catalogue catalogue;
  relrule::RuleList rules;
  fuzzsupport::loadBytes(bytes, catalogue, rules);
  Loaded loaded = fuzzsupport::snapshot(catalogue, rules);
  Loaded model = fuzzsupport::modelLoad(bytes);
  if (loaded != model)
    fuzzsupport::fail("loader differs from the model", "loaded:\n" + fuzzsupport::show(loaded) +
                                                           "model:\n" + fuzzsupport::show(model));

  // 2. The same bytes loaded on several threads, in blocks of a few dozen
  // bytes up to a few hundred.
  relrule::Workers& pool = workers(sum % 2 == 1);
  {
    relrule::Catalogue threaded;
    relrule::RuleList threadedRules;
    fuzzsupport::loadBytes(bytes, threaded, threadedRules, pool, 24 + sum % 500);
    Loaded got = fuzzsupport::snapshot(threaded, threadedRules);
    if (got != model)
      fuzzsupport::fail(
          "loader on three threads differs from the model",
          "loaded:\n" + fuzzsupport::show(got) + "model:\n" + fuzzsupport::show(model));
  }

  // 3. The same bytes behind a long first rule line, so that the reader's
  // buffer ends somewhere inside them: a line, a carriage return before its
  // line feed, or a NUL may be split across two reads.
  {
    const std::size_t readBuffer = relrule::sizeOf(relrule::Size::kLineReadBytes);
    const std::size_t splitAt = sum % std::min(size + 1, readBuffer - 1);
    static std::string padded;
    padded.assign(readBuffer - splitAt - 1, 'p');
    padded += '\n';
    padded.append(bytes);
    Loaded shifted = load(padded);
    Loaded want = model;
    want.rules.insert(want.rules.begin(), std::string(readBuffer - splitAt - 1, 'p'));
    if (shifted != want)
      fuzzsupport::fail("loader differs when the input crosses the read buffer's end",
                        "split at byte " + std::to_string(splitAt) + "\nloaded:\n" +
                            fuzzsupport::show(shifted) + "expected:\n" + fuzzsupport::show(want));
  }

  // 4. The writer renders the loaded rules and relations, on one thread and
  // in chunks on three.
  relrule::OutputBuffer out;
  relrule::writeResult(out, rules, catalogue);
  if (!out.flush() || out.failed()) fuzzsupport::fail("memory output buffer failed");
  const std::string& written = out.contents();
  std::string rendered = render(loaded);
  if (written != rendered)
    fuzzsupport::fail("result text differs", "written: [" + fuzzsupport::show(written) +
                                                 "]\nexpected: [" + fuzzsupport::show(rendered) +
                                                 "]");
  relrule::OutputBuffer chunked;
  relrule::writeResult(chunked, rules, catalogue, pool);
  if (!chunked.flush() || chunked.contents() != written)
    fuzzsupport::fail("result text written in chunks differs",
                      "in chunks: [" + fuzzsupport::show(chunked.contents()) + "]\nexpected: [" +
                          fuzzsupport::show(written) + "]");

  // 5. Reading the result back.
  Loaded expected;
  if (!expectedAfterReload(loaded, expected)) return 0;
  Loaded reloaded = load(written);
  if (reloaded != expected)
    fuzzsupport::fail("result does not read back", "written: [" + fuzzsupport::show(written) +
                                                       "]\nreloaded:\n" +
                                                       fuzzsupport::show(reloaded) + "expected:\n" +
                                                       fuzzsupport::show(expected));
  return 0;
}
