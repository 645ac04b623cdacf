/*
 * Works out which data files the command line asks for and loads the input and then those files
 * into one catalogue. dataSources turns each argument into one source or, for a directory, one per
 * matching file; formatOfName decides by the ending what matches. loadProgramInput resolves these
 * sources before it reads the input, so a bad data argument fails before standard input is
 * consumed.
 */
#include "driver/program_input.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/io_error.h"
#include "driver/data_reader.h"

namespace relrule {
namespace {

// The relation a file name stands for: its name after the last "/", less
// its ending.
std::string nameOfFile(const std::string& path) {
  // The name must already have passed formatOfName, which guarantees the four characters cut off
  // here: "data/people.csv" becomes "people".
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  name.resize(name.size() - 4);
  return name;
}

// The file at path as a data source, named name or, when none is given,
// after the file.
DataSource fileSource(const std::string& path, const std::string* name) {
  DataSource source{std::string(), path, DataFormat::kCsv};
  if (!formatOfName(path, source.format))
    throw IoError("data file '" + path + "' must end in .csv or .tsv");
  source.name = name != nullptr ? *name : nameOfFile(path);
  return source;
}

// The .csv and .tsv files of a directory, in byte order of their names.
void addDirectory(const std::string& dir, std::vector<DataSource>& sources) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw ioError("cannot open data directory", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(d)) {
    DataFormat format{};
    std::string name = entry->d_name;
    // Files with other endings are passed over here, whereas fileSource throws for one named
    // directly.
    if (name == "." || name == ".." || !formatOfName(name, format)) continue;
    struct stat st {};
    const std::string path = dir + (dir.ends_with('/') ? "" : "/") + name;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) throw ioError("cannot read data directory", dir, err);
  // readdir promises no order, so sorting is what makes the load order the same each time.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + (dir.ends_with('/') ? "" : "/") + name;
    sources.push_back(fileSource(path, nullptr));
  }
}

}  // namespace

// Ignores the case of ASCII letters, so "A.CSV" counts as CSV. When the result is false, format is
// left unchanged.
bool formatOfName(std::string_view fileName, DataFormat& format) {
  if (fileName.size() < 4) return false;
  std::string ending(fileName.substr(fileName.size() - 4));
  for (char& c : ending) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ending == ".csv") {
    format = DataFormat::kCsv;
    return true;
  }
  if (ending == ".tsv") {
    format = DataFormat::kTsv;
    return true;
  }
  return false;
}

std::vector<DataSource> dataSources(const std::vector<std::string>& arguments) {
  std::vector<DataSource> sources;
  for (const std::string& argument : arguments) {
    std::string path = argument;
    std::string name;
    // Kept apart from name because "=p.csv" gives a relation the empty name, which is not the same
    // as giving none.
    bool named = false;
    // An "=" separates a name only when it comes before the first "/": "people=data/p.csv" has
    // them at 6 and 11 and is split, while "data/a=b.csv" is a path as a whole. With no "/" find
    // gives npos, which is larger than eq, so "a=b.csv" is split and "./a=b.csv" is not.
    if (const std::size_t eq = argument.find('=');
        eq != std::string::npos && argument.find('/') > eq) {
      name = argument.substr(0, eq);
      path = argument.substr(eq + 1);
      named = true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw ioError("cannot open data file", path, errno);
    if (S_ISDIR(st.st_mode)) {
      // One name cannot serve the several files a directory may hold.
      if (named)
        throw IoError("data directory '" + path + "' cannot be given a relation name ('" + name +
                      "=')");
      addDirectory(path, sources);
      continue;
    }
    sources.push_back(fileSource(path, named ? &name : nullptr));
  }
  return sources;
}

// options.paths must hold at least the input path.
void loadProgramInput(const Options& options, Catalogue& catalogue, RuleList& rules,
                      Workers& workers, LoadOrigins* origins, const DataLineHook& onDataLine,
                      const DataRecordHook& onDataRecord) {
  const std::vector<DataSource> sources = dataSources(options.data);
  const std::string& input = options.paths[0];
  if (input == "-") {
    try {
      loadFrom(STDIN_FILENO, catalogue, rules, workers, std::size_t{4} << 20, origins, input,
               onDataLine);
    } catch (const std::system_error& e) {
      throw ioError("cannot read input file", input, e.code().value());
    }
  } else {
    feltoltes(catalogue, rules, input.c_str(), workers, origins, onDataLine);
  }
  // Comes after the input so that data relations follow the input's own in the catalogue.
  for (const DataSource& source : sources)
    loadDataFile(source, catalogue, workers, origins, onDataRecord);
}

}  // namespace relrule
