// DuckDB, through its command-line shell when one is installed, else through
// the node runner written next to the SQL files (it needs the npm package
// @duckdb/node-api). DuckDB's text must be UTF-8, so the CSV files are read
// as Latin-1: each byte becomes the character of the same number, which
// keeps equality and every byte; the runners turn the characters back into
// bytes on the way out.
#include "sql/dialect.h"
#include "sql/run_script.h"

namespace relrule {
namespace {

// Runs the SQL files of one program, or of many in one in-memory database
// with a schema for each.
constexpr std::string_view kNodeRunner = R"js('use strict';
// Runs a relrule program's SQL files with DuckDB through @duckdb/node-api and
// writes the result file.
//   node relrule_duckdb.cjs RESULT          the program in this file's directory
//   node relrule_duckdb.cjs --batch LIST    each line of LIST: DIRECTORY<tab>RESULT
// RELRULE_DUCKDB_MEMORY_LIMIT and RELRULE_DUCKDB_TEMP_DIRECTORY set DuckDB's
// memory_limit and temp_directory; RELRULE_DUCKDB_THREADS its threads.
const fs = require('fs');
const path = require('path');

let duckdb;
try {
  duckdb = require('@duckdb/node-api');
} catch (e) {
  console.error('relrule_duckdb.cjs: cannot load @duckdb/node-api: install it with ' +
                '"npm install @duckdb/node-api" or set NODE_PATH to the node_modules that hold it');
  process.exit(1);
}

// DuckDB finds no statement in a script of comments only, and says so by
// failing; such a script has nothing to run.
const hasStatements = (sql) => sql.replace(/^--.*$/gm, '').trim() !== '';

async function runScript(connection, sql) {
  if (!hasStatements(sql)) return;
  const statements = await connection.extractStatements(sql);
  for (let i = 0; i < statements.count; ++i) await (await statements.prepare(i)).run();
}

function settings() {
  const options = {};
  if (process.env.RELRULE_DUCKDB_MEMORY_LIMIT) options.memory_limit = process.env.RELRULE_DUCKDB_MEMORY_LIMIT;
  if (process.env.RELRULE_DUCKDB_TEMP_DIRECTORY) options.temp_directory = process.env.RELRULE_DUCKDB_TEMP_DIRECTORY;
  if (process.env.RELRULE_DUCKDB_THREADS) options.threads = process.env.RELRULE_DUCKDB_THREADS;
  return options;
}

// Runs the program in dir on the connection, in its current schema, and
// writes the result's bytes: each character of DuckDB's text is one byte.
async function runProgram(connection, dir, resultPath) {
  const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8');
  const home = process.cwd();
  process.chdir(dir);  // the SQL names its CSV files relative to its directory
  const out = fs.openSync(resultPath, 'w');
  try {
    await runScript(connection, read('load.sql'));
    await runScript(connection, read('rules.sql'));
    const statements = await connection.extractStatements(read('result.sql'));
    let pending = [];
    let size = 0;
    const flush = () => {
      const bytes = Buffer.from(pending.join(''), 'latin1');
      for (let done = 0; done < bytes.length;) done += fs.writeSync(out, bytes, done, bytes.length - done);
      pending = [];
      size = 0;
    };
    for (let i = 0; i < statements.count; ++i) {
      const result = await (await statements.prepare(i)).stream();
      for (;;) {
        const chunk = await result.fetchChunk();
        if (!chunk || chunk.rowCount === 0) break;
        for (const line of chunk.getColumnValues(0)) {
          pending.push(line, '\n');
          size += line.length + 1;
        }
        if (size > (1 << 20)) flush();
      }
    }
    flush();
  } finally {
    fs.closeSync(out);
    process.chdir(home);
  }
}

async function main() {
  const args = process.argv.slice(2);
  const instance = await duckdb.DuckDBInstance.create(':memory:', settings());
  const connection = await instance.connect();
  if (args[0] === '--batch' && args.length === 2) {
    // One database for many programs, each in a schema of its own.
    let n = 0;
    for (const line of fs.readFileSync(args[1], 'utf8').split('\n')) {
      if (line === '') continue;
      const [dir, result] = line.split('\t');
      const schema = 'program_' + n++;
      try {
        await connection.run('CREATE SCHEMA ' + schema + '; USE ' + schema);
        await runProgram(connection, dir, result);
      } catch (e) {
        fs.writeFileSync(result + '.error', String(e && e.message ? e.message : e));
      }
      await connection.run('USE main; DROP SCHEMA ' + schema + ' CASCADE');
    }
  } else if (args.length === 1) {
    await runProgram(connection, __dirname, args[0]);
  } else {
    console.error('usage: node relrule_duckdb.cjs RESULT | --batch LIST');
    process.exit(2);
  }
  connection.closeSync();
  instance.closeSync();
}

main().catch((e) => {
  console.error('relrule_duckdb.cjs: ' + (e && e.message ? e.message : e));
  process.exit(1);
});
)js";

// read_csv refuses a line longer than its max_line_size, 2,000,000 bytes
// unless told otherwise. Its buffers grow with the setting, so it is raised
// only for a file that needs it, to what the file's longest line can become
// once its Latin-1 is read as UTF-8 (two bytes for each of some).
std::string maxLineSize(std::size_t longestLine) {
  constexpr std::size_t kDefault = 2000000;
  // Doubling bounds the growth, since a byte above 0x7F takes two bytes in UTF-8 and any other
  // takes one; the 2 more leave room past the text, as longestLine leaves out the line feed. A
  // longest line of 999,998 bytes needs 1,999,998, under the default, so the result is empty; with
  // 999,999 bytes the need is exactly 2,000,000 and the option is written.
  const std::size_t needed = 2 * longestLine + 2;
  return needed < kDefault ? "" : ", max_line_size = " + std::to_string(needed);
}

// Holds no state: its methods return pieces of SQL and shell text that depend on one another.
// number() calls the macro that prelude() defines, and load() reads files as Latin-1, which the
// conversion in run.sh and in the node runner undoes. bytewise() is inherited unchanged, since
// DuckDB by default orders VARCHAR by its UTF-8 bytes, and that order agrees with the order of the
// original bytes.
class DuckdbDialect : public Dialect {
 public:
  std::string_view name() const override { return "duckdb"; }
  std::string_view textType() const override { return "VARCHAR"; }
  std::string_view integerType() const override { return "BIGINT"; }
  std::size_t maxColumns() const override { return static_cast<std::size_t>(-1); }
  // ruleStatement takes zero as the sign to skip its check of the chain's length.
  std::size_t maxJoinedTables() const override { return 0; }

  // Builds one CREATE TABLE AS SELECT: read_csv supplies raw text columns and the list from
  // csvColumns casts and fills them in the same statement, without a staging table. The file name
  // is relative, which is why run.sh and the node runner change to the program's directory first.
  std::string load(const CsvTable& t) const override {
    std::string types;
    // Integer columns are declared VARCHAR too, since csvColumns does the cast. With one cell
    // column the list becomes 'seq': 'VARCHAR', 'n': 'VARCHAR', 'c1': 'VARCHAR'; each text column
    // starts with a comma, so an integer column must come before them.
    for (const std::string& c : t.integers)
      types += (types.empty() ? "'" : ", '") + c + "': 'VARCHAR'";
    for (const std::string& c : t.texts) types += ", '" + c + "': 'VARCHAR'";
    // With detection off, the reader takes the format from these options, so they have to match
    // what CsvWriter writes: comma, double quote, doubled inner quotes and a line feed.
    return "CREATE TABLE " + t.table + " AS SELECT " + csvColumns(t, "BIGINT") +
           " FROM read_csv('" + t.file +
           "', header = true, auto_detect = false, delim = ',', quote = '\"', escape = '\"', "
           "new_line = '\\n', encoding = 'latin-1', columns = {" +
           types + "}" + maxLineSize(t.longestLine) + ");\n";
  }

  std::string prelude() const override {
    // The digits behind the white space, the sign and leading zeros; more
    // than ten, or ten beyond the range, saturate.
    const std::string digits = "regexp_extract(x, '^[ \\t\\n\\v\\f\\r]*[+-]?0*([0-9]*)', 1)";
    // The sign needs a pattern of its own, because the group in digits captures only what follows
    // it.
    const std::string negative = "regexp_matches(x, '^[ \\t\\n\\v\\f\\r]*-')";
    // The order of the cases matters. Text without digits, or with zeros only, gives 0 first, so
    // the casts never get an empty string; the length test also precedes them, so they get at most
    // ten digits. Two ten-digit texts compare as their numbers do, which makes the text comparison
    // with '2147483647' valid. For example, ' -0042x' leaves the digits 42 and gives -42,
    // '99999999999' has eleven digits and gives 2147483647, and '-2147483648' saturates to that
    // same number.
    return "CREATE MACRO relrule_number(x) AS (\n"
           "  CASE WHEN " +
           digits +
           " = '' THEN 0\n"
           "    WHEN length(" +
           digits + ") > 10 OR (length(" + digits + ") = 10 AND " + digits +
           " > '2147483647')\n"
           "      THEN (CASE WHEN " +
           negative +
           " THEN -2147483648 ELSE 2147483647 END)\n"
           "    WHEN " +
           negative + " THEN -CAST(" + digits +
           " AS BIGINT)\n"
           "    ELSE CAST(" +
           digits + " AS BIGINT) END);\n";
  }
  std::string number(const std::string& text) const override {
    return "relrule_number(" + text + ")";
  }
  // Text leaves as it is, not in the hexadecimal that unhex expects, so run.sh converts DuckDB's
  // output with a perl command of its own.
  std::string outputLine(const std::string& text) const override { return text; }

  std::vector<File> runFiles() const override {
    // Only perl is named as a needed tool, because the script picks duckdb or node itself and
    // reports when neither is there. The thread count goes into SQL unquoted, hence the digits
    // check before it. In the pipeline, -bail stops the shell at the first failing statement, and
    // the pipefail set by runScript carries that failure past perl, so the temporary file does not
    // replace the result. -init /dev/null keeps a user's own start-up file out of the run. Perl
    // turns the UTF-8 bytes C3 A9 back into the single byte E9.
    return {
        {"run.sh",
         runScript(
             "DuckDB", "perl",
             "# With the duckdb shell on PATH (unless RELRULE_DUCKDB=node), else with node\n"
             "# and the npm package @duckdb/node-api (found from here or through NODE_PATH).\n"
             "# RELRULE_DUCKDB_MEMORY_LIMIT and RELRULE_DUCKDB_TEMP_DIRECTORY bound DuckDB's\n"
             "# memory and say where it spills; RELRULE_DUCKDB_THREADS sets its threads.\n"
             "case ${RELRULE_DUCKDB_THREADS:-} in\n"
             "  *[!0-9]*) echo \"run.sh: RELRULE_DUCKDB_THREADS is not a number\" >&2; exit 1 ;;\n"
             "esac\n"
             "if [ \"${RELRULE_DUCKDB:-}\" != node ] && command -v duckdb >/dev/null; then\n"
             "  quote() { printf \"'%s'\" \"${1//\\'/\\'\\'}\"; }\n"
             "  {\n"
             "    if [ -n \"${RELRULE_DUCKDB_THREADS:-}\" ]; then\n"
             "      echo \"SET threads = $RELRULE_DUCKDB_THREADS;\"\n"
             "    fi\n"
             "    if [ -n \"${RELRULE_DUCKDB_MEMORY_LIMIT:-}\" ]; then\n"
             "      echo \"SET memory_limit = $(quote \"$RELRULE_DUCKDB_MEMORY_LIMIT\");\"\n"
             "    fi\n"
             "    if [ -n \"${RELRULE_DUCKDB_TEMP_DIRECTORY:-}\" ]; then\n"
             "      echo \"SET temp_directory = $(quote \"$RELRULE_DUCKDB_TEMP_DIRECTORY\");\"\n"
             "    fi\n"
             "    printf '%s\\n' '.read load.sql' '.read rules.sql' '.read result.sql'\n"
             "  } | duckdb -batch -bail -list -noheader -init /dev/null |\n"
             "    perl -MEncode -ne 'BEGIN { binmode STDIN; binmode STDOUT }\n"
             "      print Encode::encode(\"latin1\", Encode::decode(\"UTF-8\", $_))' >\"$out\"\n"
             "else\n"
             "  command -v node >/dev/null || { echo \"run.sh: neither duckdb nor node is "
             "installed\" >&2; exit 1; }\n"
             "  node relrule_duckdb.cjs \"$out\"\n"
             "fi\n"),
         true},
        {"relrule_duckdb.cjs", std::string(kNodeRunner), false},
    };
  }
};

}  // namespace

std::unique_ptr<Dialect> makeDuckdbDialect() {
  return std::make_unique<DuckdbDialect>();
}

}  // namespace relrule
