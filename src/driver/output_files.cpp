/*
 * Renders relations as CSV or TSV text and writes them as files into the output directory. The
 * OutputFiles constructor settles which tables are written and under which paths, makes the
 * directory and refuses symbolic links; write() then goes through that list. Each file passes
 * through writeRelationData, which sends the header and the rows through the same record() code,
 * on one thread or in chunks. The list holds pointers into the catalogue, so the catalogue must
 * stay alive and its tables in place until write() is done.
 */
#include "driver/output_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/io_error.h"
#include "base/tuning.h"

namespace relrule {
namespace {

bool needsQuotes(std::string_view value) {
  return value.find_first_of(",\"\r\n") != std::string_view::npos;
}

// Inner quotes are doubled: for a"b the loop appends a" and one more quote, then the rest, giving
// "a""b" with the outer pair.
void csvField(OutputBuffer& out, std::string_view value, bool quote) {
  if (!quote) {
    out.append(value);
    return;
  }
  out.put('"');
  for (std::size_t q = value.find('"'); q != std::string_view::npos; q = value.find('"')) {
    out.append(value.substr(0, q + 1));
    out.put('"');
    value.remove_prefix(q + 1);
  }
  out.append(value);
  out.put('"');
}

// Copies the stretches between special characters whole; from marks the first byte not yet
// written. The backslash is escaped too, or a backslash followed by n in a value would look like
// an escaped line feed.
void tsvField(OutputBuffer& out, std::string_view value) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const char* escape = c == '\t'   ? "\\t"
                         : c == '\n' ? "\\n"
                         : c == '\r' ? "\\r"
                         : c == '\\' ? "\\\\"
                                     : nullptr;
    if (escape == nullptr) continue;
    out.append(value.substr(from, i - from));
    out.append(escape);
    from = i + 1;
  }
  out.append(value.substr(from));
}

// One record of the values that value(k) gives for k in [0, count).
template <typename Value>
void record(OutputBuffer& out, std::size_t count, Value value, DataFormat format, bool first) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view v = value(k);
    if (format == DataFormat::kTsv) {
      if (k != 0) out.put('\t');
      tsvField(out, v);
      continue;
    }
    if (k != 0) out.put(',');
    // A lone empty field would make an empty line, which is no record; a
    // byte order mark at the file's start would be dropped when read.
    const bool quote = needsQuotes(v) || (count == 1 && v.empty()) ||
                       (first && k == 0 && v.starts_with("\xEF\xBB\xBF"));
    csvField(out, v, quote);
  }
  out.put('\n');
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Makes dir and the directories on the way to it that are missing.
void makeDirectories(const std::string& dir) {
  // The search starts at 1 to pass over a leading "/": "/a/b" makes "/a", then "/a/b", where slash
  // is npos and the loop ends.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      throw ioError("cannot make output directory", part, errno);
    if (slash == std::string::npos) break;
  }
  // mkdir also reports EEXIST when the name belongs to a plain file, so the final path is checked
  // to be a directory; stat follows links, so a link to a directory will do.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) throw ioError("cannot make output directory", dir, errno);
  if (!S_ISDIR(st.st_mode)) throw ioError("cannot make output directory", dir, ENOTDIR);
}

}  // namespace

std::string encodedFileName(std::string_view name) {
  if (name.empty()) return "%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Escaping "%" itself keeps names distinct: "a/b" becomes "a%2Fb", while a relation called
    // "a%2Fb" becomes "a%252Fb". Escaping a leading "." turns ".." into "%2E.", an ordinary file
    // name.
    if (c == '/' || c == '\0' || c == '%' || (i == 0 && c == '.')) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

void writeRows(OutputBuffer& out, const Table& table, DataFormat format, std::size_t first,
               std::size_t last) {
  for (std::size_t r = first; r < last; ++r) {
    const RowView row = table.row(r);
    record(
        out, row.size(), [&](std::size_t k) { return row[k].getValue(); }, format, false);
  }
}

}  // namespace

void writeRelationData(OutputBuffer& out, const Table& table, DataFormat format, Workers& workers) {
  const Schema& schema = table.getSchema();
  record(
      out, schema.size(), [&](std::size_t k) -> std::string_view { return schema[k].first; },
      format, true);
  const std::size_t rows = table.rowCount();
  const std::size_t grain = sizeOf(Size::kRowGrain);
  // Rounds up so that a last, shorter chunk counts: 250 rows with a grain of 100 give 3 chunks,
  // the last covering rows 200 to 249.
  const std::size_t chunks = (rows + grain - 1) / grain;
  if (workers.threads() == 1 || chunks < 2 || !trickOn(Trick::kDataWriteInChunks)) {
    writeRows(out, table, format, 0, rows);
    return;
  }
  // Rounds of chunks rendered side by side into memory, then written in
  // order.
  const std::size_t perRound = std::size_t{workers.threads()} * 2;
  for (std::size_t start = 0; start < chunks; start += perRound) {
    const std::size_t count = std::min(perRound, chunks - start);
    std::vector<std::unique_ptr<OutputBuffer>> texts(count);
    // Each task fills only its own slot of texts, so the slots need no lock, and the loop behind
    // it restores row order.
    workers.forEach(count, [&](std::size_t i) {
      texts[i] = std::make_unique<OutputBuffer>();
      const std::size_t first = (start + i) * grain;
      writeRows(*texts[i], table, format, first, std::min(rows, first + grain));
      texts[i]->flush();
    });
    for (const auto& text : texts) out.appendLarge(text->contents());
  }
}

OutputFiles::OutputFiles(const Options& options, const RuleList& rules, const Catalogue& catalogue)
    : format_(options.outFormat) {
  std::unordered_set<std::string> wanted;
  if (!options.allRelations) {
    if (!options.outRelations.empty()) {
      wanted.insert(options.outRelations.begin(), options.outRelations.end());
      for (const std::string& name : options.outRelations)
        if (catalogue.find(name) == nullptr)
          throw IoError("no relation '" + name + "' to write (--relations)");
    } else {
      // A rule head that no relation bears simply matches nothing below, whereas an unknown
      // --relations name is an error.
      for (const std::string& rule : rules) wanted.emplace(headName(splitRule(rule).head));
    }
  }
  std::set<std::string> taken;
  const std::string ending = format_ == DataFormat::kCsv ? ".csv" : ".tsv";
  // Walking the catalogue rather than wanted gives catalogue order and picks up several relations
  // of one name.
  for (const Table& table : catalogue) {
    if (!options.allRelations && wanted.count(table.getName()) == 0) continue;
    const std::string base = encodedFileName(table.getName());
    std::string file = base + ending;
    // The suffixed name is tested too, as it may itself be a relation's name: for relations a, a
    // and a~2 the CSV files are a.csv, a~2.csv and a~2~2.csv.
    for (int n = 2; taken.count(file) != 0; ++n) file = base + "~" + std::to_string(n) + ending;
    taken.insert(file);
    files_.push_back(File{&table, joinPath(options.outDir, file)});
  }
  makeDirectories(options.outDir);
  for (const File& f : files_) {
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. A file that does not exist yet
    // makes lstat fail and is accepted.
    if (::lstat(f.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      throw IoError("output file '" + f.path +
                    "' is a symbolic link, which relrule does not follow out of the directory");
  }
}

void OutputFiles::write(Workers& workers) const {
  for (const File& f : files_) {
    writeFileAtomically(f.path, "cannot write output file", [&](int fd, bool) {
      OutputBuffer out(fd);
      writeRelationData(out, *f.table, format_, workers);
      // Flushing here turns a failed write into an exception that names the file while the
      // callback is still running.
      if (!out.flush()) throw ioError("cannot write output file", f.path, out.error());
    });
  }
}

}  // namespace relrule
