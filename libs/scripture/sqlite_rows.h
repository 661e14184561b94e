// SQLite handles and column readers shared by the loaders that read the Bible
// database (canon, quotation index, verse word index). Internal to the
// scripture library: the header includes <sqlite3.h>.
#pragma once

#include "result.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace scripture::sqlite {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// "Integer", "Real", "Text", "Blob" or "Null", as column errors name them.
const char* type_name(int type);

// "index: N, name: C" for column errors.
std::string column_label(sqlite3_stmt* stmt, int index);

// A TEXT column, valid UTF-8. The view lives until the next step, reset or
// finalize of `stmt`.
rt::Result<std::string_view> read_text(sqlite3_stmt* stmt, int index);

// A TEXT column taken as it stands, without the UTF-8 check (for readers
// that accept arbitrary bytes).
rt::Result<std::string_view> read_text_unchecked(sqlite3_stmt* stmt, int index);

// An INTEGER column in 0..65535.
rt::Result<std::uint16_t> read_u16(sqlite3_stmt* stmt, int index);

}  // namespace scripture::sqlite
