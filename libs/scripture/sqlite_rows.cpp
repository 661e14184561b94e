/*
 * Reads typed values out of SQLite result columns and turns a wrong storage type, ill-formed UTF-8
 * or an out-of-range integer into an error message. Each message names the column through
 * column_label.
 */
#include "sqlite_rows.h"

#include "unicode.h"

namespace scripture::sqlite {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::string column_label(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  return "index: " + std::to_string(index) + ", name: " + (name ? name : "?");
}

// The storage type is checked before the text is fetched, so a column of any other type (NULL
// included) is an error and is never converted to text.
rt::Result<std::string_view> read_text_unchecked(sqlite3_stmt* stmt, int index) {
  const int type = sqlite3_column_type(stmt, index);
  if (type != SQLITE_TEXT) {
    return rt::err(std::string("Invalid column type ") + type_name(type) + " at " +
                   column_label(stmt, index));
  }
  // A null pointer from SQLite gives an empty view instead of a view over null.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  return std::string_view(bytes ? bytes : "",
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

rt::Result<std::string_view> read_text(sqlite3_stmt* stmt, int index) {
  // A type error from the unchecked reader is passed on unchanged.
  auto text = read_text_unchecked(stmt, index);
  if (!text) return text;
  if (!unicode::is_valid_utf8(*text))
    return rt::err("Invalid UTF-8 text at " + column_label(stmt, index));
  return text;
}

rt::Result<std::uint16_t> read_u16(sqlite3_stmt* stmt, int index) {
  const int type = sqlite3_column_type(stmt, index);
  if (type != SQLITE_INTEGER) {
    return rt::err(std::string("Invalid column type ") + type_name(type) + " at " +
                   column_label(stmt, index));
  }
  // The range is checked on the 64-bit value before narrowing, so -3 or 65536 become errors
  // instead of wrapping round to a valid number.
  const sqlite3_int64 value = sqlite3_column_int64(stmt, index);
  if (value < 0 || value > 65535) {
    return rt::err("Integer " + std::to_string(value) + " out of range at " +
                   column_label(stmt, index));
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace scripture::sqlite
