/*
 * Runs the same rule programs through the evaluator and through a database, and reports where the
 * two results differ in any byte. The inputs come from the golden cases, from handwritten edge
 * cases and from seeded generation. They pass through translate, then one of the engine runners,
 * then compare, in that order. These steps share nothing but files: a directory per program holds
 * input.txt, the generated SQL, and either result.bytes or result.error. An engine is started once
 * for a whole batch, and its printed text is decoded back to raw bytes before the comparison.
 */
#include "sql/sql_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/output_buffer.h"
#include "driver/loader.h"
#include "driver/result_writer.h"
#include "eval/rule_phase.h"
#include "reference/generator.h"
#include "sql/dialect.h"
#include "sql/sql_program.h"
#include "sql/sql_refusal.h"

namespace relrule::sqltest {
namespace {

namespace fs = std::filesystem;

// The stream-buffer iterators skip no whitespace, so the bytes come back unchanged. A file that
// cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the file is complete before a shell
// command reads it.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The directories of the golden cases, whose inputs every engine runs too.
std::vector<Program> goldenPrograms() {
  std::vector<Program> programs;
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(RELRULE_CASES_DIR)) dirs.push_back(entry.path());
  // Directory iteration has no specified order; sorting keeps the numbering of the programs, and
  // so their batch directories, the same from run to run.
  std::sort(dirs.begin(), dirs.end());
  for (const fs::path& dir : dirs)
    programs.push_back({"case " + dir.filename().string(), readFile((dir / "input.txt").string())});
  return programs;
}

// The result file relrule writes for the input.
std::string relruleResult(const std::string& inputPath) {
  Catalogue catalogue;
  RuleList rules;
  feltoltes(catalogue, rules, inputPath.c_str());
  evaluateRules(catalogue, rules);
  OutputBuffer out;
  writeResult(out, rules, catalogue);
  return out.contents();
}

// Lines of hexadecimal digits back to the bytes they stand for.
std::string unhex(const std::string& text) {
  std::string out;
  // The first digit of a pair waits here, and -1 means none is waiting: "4a" stores 4, then
  // appends 4 * 16 + 10 = 74, the letter J.
  int high = -1;
  for (char c : text) {
    if (c == '\n') {
      out += '\n';
      high = -1;
      continue;
    }
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    // The marker ends up in the result bytes, so bad output shows as a mismatch in the report,
    // behind whatever was decoded before it.
    if (v < 0) return out + "<not hexadecimal>";
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

// Lines in the text form of PostgreSQL's COPY TO back to the bytes they
// stand for: a backslash and a letter for a backslash or a control byte.
std::string uncopy(const std::string& text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\\') {
      out += text[k];
      continue;
    }
    // A backslash at the very end reads as '?', which is not in the table below and so gives the
    // marker.
    const char e = ++k < text.size() ? text[k] : '?';
    // The two strings correspond by position: 'n' is at index 3 of the first, and index 3 of the
    // second is the line feed.
    const std::string_view from = "\\bfnrtv", to = "\\\b\f\n\r\t\v";
    const std::size_t at = from.find(e);
    if (at == std::string_view::npos) return out + "<not COPY's text form>";
    out += to[at];
  }
  return out;
}

// Runs a shell command; gives its exit status.
int shell(const std::string& command) {
  int status = std::system(command.c_str());
  // A child that did not exit normally, for example one killed by a signal, counts as 128, so
  // callers that test for 0 see a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string quotedPath(const std::string& path) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added and the quoting reopened: a'b becomes 'a'\''b'.
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The text with control bytes made visible, for reports.
std::string visible(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative; without this conversion they would
    // print sign-extended, as ffffff80 instead of 80.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n\n";
    } else if (u < 0x20 || u >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// An unset or empty variable gives the fallback; text that does not start with a number gives 0.
std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

bool onPath(const std::string& program) {
  return shell("command -v " + program + " >/dev/null 2>&1") == 0;
}

// Every byte 0x01-0xFF but the line feed, each alone between quotes, bare
// inside a value and at its start, in a relation named in UTF-8, and rules
// that join, select and compare such values and write them again: the
// bytes 0x80-0x9F are the continuation bytes of UTF-8 text.
Program everyByteProgram() {
  std::string rows;
  for (int b = 1; b < 256; ++b) {
    if (b == '\n') continue;
    const std::string c(1, static_cast<char>(b));
    // Byte 65 gives the row 'A',aAb,A1,65. The last column holds the byte's number, which lets the
    // rule hi pick 128 to 159 by comparison.
    rows += "'" + c + "',a" + c + "b," + c + "1," + std::to_string(b) + "\n";
  }
  // Some literals are split because a hexadecimal escape takes every hex digit that follows:
  // "\xac5" would be one escape, not the byte 0xAC and the digit 5.
  return {"every byte",
          "all(A,B,C,D)<-\xd0\x9f\xd1\x80\xd0\xb8(A,B,C,D)\n"
          "same(A,B)<-\xd0\x9f\xd1\x80\xd0\xb8(A,B,C,D),e(A,B)\n"
          "euro(A)<-e(A,'\xe2\x82\xac"
          "5')\n"
          "hi(A)<-\xd0\x9f\xd1\x80\xd0\xb8(A,B,C,D),D>127,D<160\n"
          "cont(B)<-\xd0\x9f\xd1\x80\xd0\xb8(A,B,C,D),A='\x85'\n"
          "num(C)<-\xd0\x9f\xd1\x80\xd0\xb8(A,B,C,D),C>0\n"
          "jp(X)<-e(X,\xe6\x97\xa5\xe6\x9c\xac)\n"
          "\n"
          "\xd0\x9f\xd1\x80\xd0\xb8(a,b,c,d)\n" +
              rows +
              "\n"
              "e(x\x80,y\xff)\n"
              "'\x85',a\x85"
              "b\n'\xe2\x82\xac"
              "5','\xe2\x82\xac"
              "5'\n'\xff','\xfe'\n"
              "\xe6\x97\xa5\xe6\x9c\xac,\xe6\x97\xa5\xe6\x9c\xac\n"
              "'\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82',\x9f\x80\n"};
}

std::vector<Program> craftedPrograms() {
  std::vector<Program> programs = goldenPrograms();
  programs.push_back(everyByteProgram());
  // Names and values carry SQL text, quotes, backslashes and bytes that are not UTF-8, and one
  // relation has an empty name; pasted unescaped into a script, they would change its meaning.
  programs.push_back({"hostile names and values",
                      "h(X,Y)<-x; DROP TABLE y(X,Y)\n"
                      "k(A)<-e(A),A='); --'\n"
                      "q(A,B)<-(A),e(B)\n"
                      "r(A)<-e(A),A='a\\b'\n"
                      "s(V,W)<-p\xc3\xa9re\xff(V),W='\xff'');DROP TABLE rel_0;--'\n"
                      "t(A)<-e(A),A=\xc3\xa9\n"
                      "\n"
                      "x; DROP TABLE y(a,b)\n'v','w'\n'a\"b','c\"\"d'\n\n"
                      "e(c)\n'); --\n'a\\b'\n\xc3\xa9\n\xff\xfe\n'a\rb'\n\\x41\n'\\'\n\"\n\n"
                      "(A)\n1\n'\\\\'\n\n"
                      "p\xc3\xa9re\xff(z)\n'\t'\n' x '\n"});
  // The values surround the limits of 32 bits and vary signs, leading zeros, blanks and trailing
  // text, where a database's own number conversion may differ from an atoi-like reading. The
  // literals are split after \x0b and \x0c because the next digit would join the escape.
  programs.push_back(
      {"numbers at every edge",
       "pos(X)<-n(X),X>0\n"
       "neg(X)<-n(X),X<0\n"
       "top(X)<-n(X),X>2147483646\n"
       "bottom(X)<-n(X),X<-2147483647\n"
       "four(X)<-n(X),X>3,X<5\n"
       "zero(X)<-n(X),X<1\n"
       "\n"
       "n(a)\n1\n01\n-3\n+5\n 5\n\t6\n\x0b"
       "7\n\x0c"
       "8\n\r9\n5 \n3.9\n0x1A\n2147483647\n2147483648\n"
       "-2147483648\n-2147483649\n99999999999\n-99999999999\n4294967297\n"
       "00000000002147483647\n000000000002147483648\n-00000000002147483649\n-\n+\n''\nabc\n--5\n"
       "+-5\n- 5\n1e5\n'4'\n' -7'\n"});
  // Here p is declared twice with different columns, is also a rule head, and is read with more
  // arguments than it has columns.
  programs.push_back({"short and long rows, shared names, bindings",
                      "j(A,B,C)<-p(A,B),q(B,C)\n"
                      "p(A,B)<-q(A,B),Z=1\n"
                      "w(X,Y,Z)<-p(X,Y),W=7,Z='z',q(Y,W)\n"
                      "l(A)<-p(A,B,C,D),D=4\n"
                      "m(X)<-p(X,'')\n"
                      "\n"
                      "p(A,B)\n1\n1,2,3,4\n2,''\n,\n3,3\n\n"
                      "q(B,C)\n2,'x'\n''\n3\n3,'y','z'\n\n"
                      "p(K)\n9\n"});
  return programs;
}

std::vector<Program> randomPrograms(std::uint64_t first, std::uint64_t count, bool everyByte) {
  std::vector<Program> programs;
  // The seed goes into the name, so a reported program can be generated again from the report
  // alone.
  for (std::uint64_t seed = first; seed < first + count; ++seed)
    programs.push_back({(everyByte ? "every byte, seed " : "seed ") + std::to_string(seed),
                        reference::Generator(seed, {.everyByte = everyByte}).file()});
  return programs;
}

Batch translate(const std::vector<Program>& programs, const std::string& dialectName) {
  Batch batch;
  batch.root =
      ::testing::TempDir() + "relrule-sql-" + dialectName + "-" + std::to_string(::getpid());
  // Leftovers must go, since the runners and compare decide by which result files exist. A second
  // translate for the same dialect in this process uses the same root, so compare the first batch
  // before starting it.
  fs::remove_all(batch.root);
  fs::create_directories(batch.root);
  std::unique_ptr<Dialect> dialect = makeDialect(dialectName);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string dir = batch.root + "/p" + std::to_string(i);
    fs::create_directories(dir);
    writeFile(dir + "/input.txt", programs[i].input);
    try {
      Catalogue catalogue;
      RuleList rules;
      feltoltes(catalogue, rules, (dir + "/input.txt").c_str());
      writeSqlProgram(catalogue, rules, *dialect, dir + "/sql");
    } catch (const std::exception& e) {
      // A refused program keeps its place in the batch: the runners skip it because of this file,
      // and compare reports it as a mismatch.
      writeFile(dir + "/result.error", std::string("translation refused: ") + e.what());
    }
    // Added for refused programs too, because compare pairs programs[i] with dirs[i].
    batch.dirs.push_back(dir);
  }
  return batch;
}

std::string runSqlite(const Batch& batch) {
  std::string script = ".bail off\n.headers off\n.mode list\n";
  for (const std::string& dir : batch.dirs) {
    if (fs::exists(dir + "/result.error")) continue;
    // A bare .open starts an empty in-memory database, so no tables carry over between programs.
    // As .cd moves the working directory each time, the batch root has to be an absolute path.
    script += ".open\n.cd \"" + dir + "/sql\"\n.read load.sql\n.read rules.sql\n.output \"" + dir +
              "/result.hex\"\n.read result.sql\n.output stdout\n";
  }
  writeFile(batch.root + "/batch.sqlite", script);
  int status = shell("sqlite3 -batch < " + quotedPath(batch.root + "/batch.sqlite") + " > " +
                     quotedPath(batch.root + "/sqlite.log") + " 2>&1");
  // A program that produced no output file gets no result.bytes either, and compare then shows
  // "<no result>".
  for (const std::string& dir : batch.dirs)
    if (fs::exists(dir + "/result.hex"))
      writeFile(dir + "/result.bytes", unhex(readFile(dir + "/result.hex")));
  return status == 0 ? ""
                     : "sqlite3 failed: " + readFile(batch.root + "/sqlite.log").substr(0, 2000);
}

std::string runDuckdb(const Batch& batch, const std::string& modules) {
  std::string list, runner;
  for (const std::string& dir : batch.dirs) {
    if (fs::exists(dir + "/result.error")) continue;
    list += dir + "/sql\t" + dir + "/result.bytes\n";
    // Each translated directory brings its own copy of the runner; the last one found handles the
    // whole list.
    runner = dir + "/sql/relrule_duckdb.cjs";
  }
  // With every program refused there is nothing to run; this is no engine failure, and compare
  // still reports the refusals.
  if (runner.empty()) return "";
  writeFile(batch.root + "/batch.list", list);
  int status = shell("NODE_PATH=" + quotedPath(modules) + " node " + quotedPath(runner) +
                     " --batch " + quotedPath(batch.root + "/batch.list") + " > " +
                     quotedPath(batch.root + "/duckdb.log") + " 2>&1");
  // Renamed to the file name that compare looks for first, so the engine's error text is shown as
  // that program's result.
  for (const std::string& dir : batch.dirs)
    if (fs::exists(dir + "/result.bytes.error"))
      fs::rename(dir + "/result.bytes.error", dir + "/result.error");
  return status == 0 ? "" : "node failed: " + readFile(batch.root + "/duckdb.log").substr(0, 2000);
}

std::string runPostgres(const Batch& batch) {
  std::string script = "\\set ON_ERROR_STOP off\n";
  for (std::size_t i = 0; i < batch.dirs.size(); ++i) {
    const std::string& dir = batch.dirs[i];
    if (fs::exists(dir + "/result.error")) continue;
    const std::string schema = "relrule_test_" + std::to_string(i);
    // Everything happens in one transaction and a schema of its own, and the rollback removes both
    // tables and schema. After an error the rest of the transaction fails, but ROLLBACK lets the
    // next program start afresh. The last \o closes the result file.
    script += "\\cd '" + dir + "/sql'\nBEGIN;\nCREATE SCHEMA " + schema +
              ";\nSET LOCAL search_path TO " + schema +
              ";\n\\o /dev/null\n\\i load.sql\n\\i rules.sql\n\\o '" + dir +
              "/result.copy'\n\\i result.sql\n\\o\nROLLBACK;\n";
  }
  writeFile(batch.root + "/batch.psql", script);
  // SQL_ASCII turns off encoding conversion on the client side, so bytes that are not valid text
  // pass through; -X keeps a user's startup file from changing the output.
  int status = shell("PGCLIENTENCODING=SQL_ASCII psql -X -q -A -t -f " +
                     quotedPath(batch.root + "/batch.psql") + " > " +
                     quotedPath(batch.root + "/psql.log") + " 2>&1");
  for (const std::string& dir : batch.dirs)
    if (fs::exists(dir + "/result.copy"))
      writeFile(dir + "/result.bytes", uncopy(readFile(dir + "/result.copy")));
  return status == 0 ? "" : "psql failed: " + readFile(batch.root + "/psql.log").substr(0, 2000);
}

std::string compare(const std::vector<Program>& programs, const Batch& batch,
                    std::size_t& compared) {
  std::ostringstream report;
  std::size_t mismatches = 0;
  compared = 0;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string& dir = batch.dirs[i];
    const std::string expected = relruleResult(dir + "/input.txt");
    // An error takes precedence over result bytes, so partial output beside an error is not
    // compared.
    std::string actual = fs::exists(dir + "/result.error")
                             ? "<error: " + readFile(dir + "/result.error") + ">"
                         : fs::exists(dir + "/result.bytes") ? readFile(dir + "/result.bytes")
                                                             : "<no result>";
    ++compared;
    if (actual == expected) continue;
    // Mismatches beyond the third are counted but not printed, which keeps the report readable.
    if (++mismatches > 3) continue;
    report << programs[i].name << " (" << dir << "): the engine's result differs\n"
           << "--- input ---\n"
           << visible(programs[i].input) << "\n--- relrule ---\n"
           << visible(expected) << "\n--- engine ---\n"
           << visible(actual) << "\n";
  }
  // The batch directory stays on disk after a mismatch, so the paths named in the report can be
  // inspected; it is removed only when all results agree.
  if (mismatches != 0)
    report << mismatches << " of " << programs.size() << " programs differ\n";
  else
    fs::remove_all(batch.root);
  return report.str();
}

void expectSameResults(const std::vector<Program>& programs, const Batch& batch,
                       const std::string& failure) {
  // A non-fatal check, so the comparison still runs after an engine failure and tells which
  // programs it touched.
  EXPECT_EQ(failure, "");
  std::size_t compared = 0;
  EXPECT_EQ(compare(programs, batch, compared), "");
  EXPECT_EQ(compared, programs.size());
}

}  // namespace relrule::sqltest
