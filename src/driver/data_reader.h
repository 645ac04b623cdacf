// The reader of data files: one CSV or TSV file becomes one relation. The
// first record holds the column names (a UTF-8 byte order mark before it is
// dropped), each further record is a row with one cell per field; an empty
// line is no record. A cell from a quoted CSV field has the type code "S",
// any other "I". The file is read in blocks whose records are parsed in
// chunks on the workers, and the rows come out in file order whatever the
// number of threads.
#pragma once

#include <cstddef>

#include "base/workers.h"
#include "driver/data_format.h"
#include "driver/loader.h"
#include "store/catalogue.h"
#include "store/data_line.h"

namespace relrule {

// Appends the relation of the file source names to the catalogue, named
// source.name, its columns of type "S". Throws IoError ("cannot open data
// file 'p.csv': No such file or directory") when the file cannot be opened
// or read, DataError naming the file, line and column when it is malformed
// or holds no header record; the catalogue then gains nothing. With
// origins, appends where the header and each row start. With onRecord,
// calls it for the header and each row record with its fields and where
// each starts; such a load reads on one thread, and a load without it pays
// nothing.
void loadDataFile(const DataSource& source, Catalogue& catalogue,
                  Workers& workers = Workers::serial(), LoadOrigins* origins = nullptr,
                  const DataRecordHook& onRecord = {});

// The same from an open descriptor, read in blocks of about blockBytes
// (which grow to hold a record longer than that); errors name source.path.
void loadDataFrom(int fd, const DataSource& source, Catalogue& catalogue, Workers& workers,
                  std::size_t blockBytes, LoadOrigins* origins = nullptr,
                  const DataRecordHook& onRecord = {});

}  // namespace relrule
