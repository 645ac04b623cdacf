// DuckDB, through its command-line shell when one is installed, else through
// the node runner written next to the SQL files (it needs the npm package
// @duckdb/node-api). DuckDB's text must be UTF-8, so the CSV files spell
// each byte from 0x80 up as the character of the same number: that keeps
// equality, the bytes' order and every byte. DuckDB writes the result file
// itself with one COPY of one ordered query, and the runners turn the
// characters back into bytes in place.
#include "base/tuning.h"
#include "sql/dialect.h"
#include "sql/duckdb_package.h"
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

// The COPY that writes the rows of result.sql's query to a file, each line
// as it is: one column, no quoting.
const copyTo = (query, file) =>
  'COPY (' + query + '\n) TO ' + "'" + file.replace(/'/g, "''") + "'" +
  " (FORMAT csv, HEADER false, QUOTE '', ESCAPE '')";

// Turns the characters U+0001..U+00FF of the UTF-8 file back into the bytes
// of the same numbers, in place: the bytes never outgrow what was read.
function toBytes(file) {
  const isAscii = require('buffer').isAscii || (() => false);
  const fd = fs.openSync(file, 'r+');
  try {
    const chunk = Buffer.alloc(1 << 22);
    let read = 0, written = 0, held = 0;
    for (;;) {
      const got = fs.readSync(fd, chunk, held, chunk.length - held, read);
      read += got;
      const size = held + got;
      if (size === 0) break;
      // A character's first byte at the end waits for its second.
      const whole = got > 0 && chunk[size - 1] >= 0xc0 ? size - 1 : size;
      const part = chunk.subarray(0, whole);
      const bytes = isAscii(part) ? part : Buffer.from(part.toString('utf8'), 'latin1');
      if (written !== read - size || bytes !== part)
        for (let done = 0; done < bytes.length;)
          done += fs.writeSync(fd, bytes, done, bytes.length - done, written + done);
      written += bytes.length;
      held = size - whole;
      if (held) chunk.copy(chunk, 0, whole, size);
      if (got === 0) break;
    }
    fs.ftruncateSync(fd, written);
  } finally {
    fs.closeSync(fd);
  }
}

// Runs the program in dir on the connection, in its current schema, and
// writes the result file.
async function runProgram(connection, dir, resultPath) {
  const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8');
  const home = process.cwd();
  const result = path.resolve(resultPath);
  process.chdir(dir);  // the SQL names its CSV files relative to its directory
  try {
    await runScript(connection, read('load.sql'));
    await runScript(connection, read('rules.sql'));
    await connection.run(copyTo(read('result.sql'), result));
  } finally {
    process.chdir(home);
  }
  toBytes(result);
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
// only for a file that needs it.
std::string maxLineSize(std::size_t longestLine) {
  constexpr std::size_t kDefault = 2000000;
  // Two bytes are added to the longest line, so a line of 1999997 bytes needs 1999999 and keeps
  // the default, while one of 1999998 needs 2000000 and already gets the option.
  const std::size_t needed = longestLine + 2;
  // The option brings its own leading comma, because load appends the result directly behind the
  // columns argument; an empty string leaves the call as it was.
  return needed < kDefault ? "" : ", max_line_size = " + std::to_string(needed);
}

// Holds no state: the methods only return SQL and script text, and the pieces meet when the run
// executes them. Both runners read load.sql, then rules.sql, then wrap the query of result.sql in
// a COPY, so whatever prelude and load create is there for the later files. bytewise stays at the
// base version, which returns the expression unchanged, because DuckDB compares VARCHAR values by
// their bytes unless a collation is set.
class DuckdbDialect : public Dialect {
 public:
  std::string_view name() const override { return "duckdb"; }
  // load spells VARCHAR and BIGINT out for the CSV columns instead of asking textType and
  // integerType, so a change of type has to be made in both places.
  std::string_view textType() const override { return "VARCHAR"; }
  std::string_view integerType() const override { return "BIGINT"; }
  // The largest size_t stands for no limit here, whereas maxJoinedTables says the same with 0.
  // Adding to this value before a comparison would wrap it round to a small number.
  std::size_t maxColumns() const override { return static_cast<std::size_t>(-1); }
  std::size_t maxJoinedTables() const override { return 0; }
  // This has to agree with the runners, which turn two-byte characters back into single bytes
  // whatever the file held. The input bytes C3 A9 go into the CSV file as C3 83 C2 A9 and come
  // back as C3 A9. Written unchanged, they would already be one valid character and come back as
  // the single byte E9, and a lone E9 would not be valid UTF-8 at all.
  bool latin1AsUtf8() const override { return true; }

  // Every text field of the files is quoted, and a quoted empty field is
  // read as the empty text, so none is NULL; every cell of a relation's file
  // past the row's count is "": the file's values go in as they are.
  std::string load(const CsvTable& t) const override {
    // Collects the entries of read_csv's columns argument in the order of the file's columns,
    // integers before texts. Integers seq and n with the text c1 give 'seq': 'BIGINT', 'n':
    // 'BIGINT', 'c1': 'VARCHAR'. The order matters, since the entries are matched with the file's
    // fields by position, and the new table takes its column names from them.
    std::string types;
    // The separator also carries the name's opening quote, so the first entry starts with a quote
    // alone and later ones with a comma before it.
    for (const std::string& c : t.integers)
      types += (types.empty() ? "'" : ", '") + c + "': 'BIGINT'";
    // The comma is unconditional here, so the table must have at least one integer column;
    // otherwise the list would start with a comma.
    for (const std::string& c : t.texts) types += ", '" + c + "': 'VARCHAR'";
    // With auto_detect off DuckDB guesses neither types nor delimiters from the data, so a text
    // column whose values all look like numbers stays text. The quote character is also the
    // escape, which reads the doubled quotes of CsvWriter back as one. allow_quoted_nulls = false
    // is what keeps a quoted empty field an empty text instead of NULL.
    return "CREATE TABLE " + t.table + " AS SELECT * FROM read_csv('" + t.file +
           "', header = true, auto_detect = false, delim = ',', quote = '\"', escape = '\"', "
           "new_line = '\\n', allow_quoted_nulls = false, columns = {" +
           types + "}" + maxLineSize(t.longestLine) + ");\n";
  }

  // Defines the macro that number() calls, so it has to run before any statement using it. Its
  // first CASE has no ELSE: text that is not plain digits gives NULL there, and coalesce goes on
  // to the second CASE. That one reads plain digits too, so the numbers are the same with the
  // trick switched off. The macro lands in the current schema, which lets the batch runner create
  // it anew for each program and drop it with the schema.
  std::string prelude() const override {
    // The digits behind the white space, the sign and leading zeros; more
    // than ten, or ten beyond the range, saturate.
    const std::string digits = "regexp_extract(x, '^[ \\t\\n\\v\\f\\r]*[+-]?0*([0-9]*)', 1)";
    // The sign is tested apart because digits leaves it out. For " -007x" digits is 7 and this is
    // true, giving -7; "-abc" has no digits and is 0 before the sign is looked at. Ten digits are
    // compared as text, which orders them as numbers because the lengths are equal: "-2147483648"
    // exceeds '2147483647' and becomes -2147483648, while "2147483647" does not and is cast.
    // Eleven digits such as "99999999999" saturate by length alone, so the casts see at most ten
    // digits, which BIGINT holds.
    const std::string negative = "regexp_matches(x, '^[ \\t\\n\\v\\f\\r]*-')";
    // Plain digits, at most nine of them, are read by a cast; the regular
    // expressions run only for the rest (DuckDB evaluates every branch of a
    // CASE, but coalesce's second argument only where the first is NULL).
    return std::string("CREATE MACRO relrule_number(x) AS coalesce(\n") +
           (trickOn(Trick::kSqlPlainDigits)
                ? "  CASE WHEN regexp_full_match(x, '[0-9]{1,9}') THEN TRY_CAST(x AS BIGINT) END,\n"
                : "") +
           "  CASE WHEN " + digits +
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
  // The argument is an SQL expression, not a value: a column name or a longer expression goes
  // between the parentheses as it stands.
  std::string number(const std::string& text) const override {
    return "relrule_number(" + text + ")";
  }
  std::string result(const std::vector<ResultTable>& tables) const override {
    // No semicolon ends the query, because both runners put this text inside COPY ( ... ), where
    // one would break the statement. They also write a line feed before the closing parenthesis,
    // so that it cannot fall into a trailing comment line.
    return "-- The result file's lines, in order: run.sh copies the rows of this\n"
           "-- query to the file.\n" +
           orderedResult(*this, tables) + "\n";
  }

  // The shell route pipes settings, .read commands and the COPY into duckdb, which writes
  // $out.utf8, and perl decodes that into $out. The node route leaves both steps to
  // relrule_duckdb.cjs, which shortens the file in place. The thread count goes into its SET
  // statement without quotes, hence the check for digits first; an empty value passes that check
  // and is then skipped. The other two settings go through quote, which doubles single quotes:
  // it's becomes 'it''s'. package.json and package-lock.json are written because npm ci needs both
  // beside each other in the install directory.
  std::vector<File> runFiles() const override {
    // The version is part of the default install directory's name, so a new version gets a fresh
    // directory instead of finding the old package there and skipping the install. What npm ci
    // installs is decided by the lock file, not by this string, so kDuckdbVersion and
    // kDuckdbPackageLock have to change together.
    const std::string version(kDuckdbVersion);
    return {
        {"run.sh",
         runScript(
             "DuckDB", "perl",
             "# With the duckdb shell on PATH (unless RELRULE_DUCKDB=node), else with node\n"
             "# and the npm package @duckdb/node-api: the one that NODE_PATH or a\n"
             "# node_modules above this directory holds, else version " +
                 version +
                 ", installed once\n"
                 "# with npm ci from package-lock.json here into RELRULE_DUCKDB_NODE_DIR\n"
                 "# (default ~/.cache/relrule/duckdb-node-" +
                 version +
                 ").\n"
                 "# RELRULE_DUCKDB_MEMORY_LIMIT and RELRULE_DUCKDB_TEMP_DIRECTORY bound DuckDB's\n"
                 "# memory and say where it spills; RELRULE_DUCKDB_THREADS sets its threads.\n"
                 "# DuckDB writes the lines in UTF-8, each byte from 0x80 up as the character\n"
                 "# of its number; they are turned back into those bytes in place.\n"
                 "case ${RELRULE_DUCKDB_THREADS:-} in\n"
                 "  *[!0-9]*) echo \"run.sh: RELRULE_DUCKDB_THREADS is not a number\" >&2; exit 1 "
                 ";;\n"
                 "esac\n"
                 "if [ \"${RELRULE_DUCKDB:-}\" != node ] && command -v duckdb >/dev/null; then\n"
                 "  quote() { printf \"'%s'\" \"${1//\\'/\\'\\'}\"; }\n"
                 "  trap 'rm -f \"$out\" \"$out.utf8\"' EXIT\n"
                 "  {\n"
                 "    if [ -n \"${RELRULE_DUCKDB_THREADS:-}\" ]; then\n"
                 "      echo \"SET threads = $RELRULE_DUCKDB_THREADS;\"\n"
                 "    fi\n"
                 "    if [ -n \"${RELRULE_DUCKDB_MEMORY_LIMIT:-}\" ]; then\n"
                 "      echo \"SET memory_limit = $(quote \"$RELRULE_DUCKDB_MEMORY_LIMIT\");\"\n"
                 "    fi\n"
                 "    if [ -n \"${RELRULE_DUCKDB_TEMP_DIRECTORY:-}\" ]; then\n"
                 "      echo \"SET temp_directory = $(quote "
                 "\"$RELRULE_DUCKDB_TEMP_DIRECTORY\");\"\n"
                 "    fi\n"
                 "    printf '%s\\n' '.read load.sql' '.read rules.sql'\n"
                 "    printf 'COPY (%s\\n) TO %s (FORMAT csv, HEADER false, QUOTE %s, ESCAPE "
                 "%s);\\n' \\\n"
                 "      \"$(cat result.sql)\" \"$(quote \"$out.utf8\")\" \"''\" \"''\"\n"
                 "  } | duckdb -batch -bail -init /dev/null >/dev/null\n"
                 "  perl -MEncode -ne 'BEGIN { binmode STDIN; binmode STDOUT }\n"
                 "    print Encode::encode(\"latin1\", Encode::decode(\"UTF-8\", $_))' "
                 "<\"$out.utf8\" >\"$out\"\n"
                 "else\n"
                 "  command -v node >/dev/null || { echo \"run.sh: neither duckdb nor node is "
                 "installed\" >&2; exit 1; }\n"
                 "  if ! node -e \"require.resolve('@duckdb/node-api')\" 2>/dev/null; then\n"
                 "    modules=${RELRULE_DUCKDB_NODE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/relrule/"
                 "duckdb-node-" +
                 version +
                 "}\n"
                 "    if [ ! -d \"$modules/node_modules/@duckdb/node-api\" ]; then\n"
                 "      command -v npm >/dev/null ||\n"
                 "        { echo \"run.sh: @duckdb/node-api is not installed, nor is npm\" >&2; "
                 "exit 1; }\n"
                 "      mkdir -p \"$modules\" && cp package.json package-lock.json \"$modules/\"\n"
                 "      npm ci --prefix \"$modules\" --no-audit --no-fund --loglevel=error >&2 ||\n"
                 "        { echo \"run.sh: npm could not install @duckdb/node-api\" >&2; exit 1; "
                 "}\n"
                 "    fi\n"
                 "    export NODE_PATH=$modules/node_modules${NODE_PATH:+:$NODE_PATH}\n"
                 "  fi\n"
                 "  node relrule_duckdb.cjs \"$out\"\n"
                 "fi\n"),
         true},
        {"relrule_duckdb.cjs", std::string(kNodeRunner), false},
        {"package.json", kDuckdbPackageJson, false},
        {"package-lock.json", kDuckdbPackageLock, false},
    };
  }
};

}  // namespace

// The class sits in the unnamed namespace, so other files get a DuckDB dialect through this
// function, which makeDialect calls for "duckdb"; the caller owns the object.
std::unique_ptr<Dialect> makeDuckdbDialect() {
  return std::make_unique<DuckdbDialect>();
}

}  // namespace relrule
