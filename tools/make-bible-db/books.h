// The 66 books of the Protestant canon in their traditional order: the OSIS
// name the SWORD modules use, the USFM code stored as the book id, and the
// English name shown to the operator.
#pragma once

#include <array>
#include <string_view>

namespace bibledb {

// Each field views a string literal, so the views stay valid for the whole run. make-bible-db
// looks up osis in a module's versification, stores code as Book.id and ChapterVerse.bookId and
// matches it against verse splits, and stores name as Book.commonName.
struct BookInfo {
  std::string_view osis;
  std::string_view code;
  std::string_view name;
};

// The position in this array sets each book's order value: read_module walks it front to back and
// write_db numbers the books from 1, so Genesis is 1 and Revelation is 66. Adding a 67th entry
// does not compile unless the size is changed.
inline constexpr std::array<BookInfo, 66> kBooks{{
    {"Gen", "GEN", "Genesis"},
    {"Exod", "EXO", "Exodus"},
    {"Lev", "LEV", "Leviticus"},
    {"Num", "NUM", "Numbers"},
    {"Deut", "DEU", "Deuteronomy"},
    {"Josh", "JOS", "Joshua"},
    {"Judg", "JDG", "Judges"},
    {"Ruth", "RUT", "Ruth"},
    {"1Sam", "1SA", "1 Samuel"},
    {"2Sam", "2SA", "2 Samuel"},
    {"1Kgs", "1KI", "1 Kings"},
    {"2Kgs", "2KI", "2 Kings"},
    {"1Chr", "1CH", "1 Chronicles"},
    {"2Chr", "2CH", "2 Chronicles"},
    {"Ezra", "EZR", "Ezra"},
    {"Neh", "NEH", "Nehemiah"},
    {"Esth", "EST", "Esther"},
    {"Job", "JOB", "Job"},
    {"Ps", "PSA", "Psalms"},
    {"Prov", "PRO", "Proverbs"},
    {"Eccl", "ECC", "Ecclesiastes"},
    {"Song", "SNG", "Song of Solomon"},
    {"Isa", "ISA", "Isaiah"},
    {"Jer", "JER", "Jeremiah"},
    {"Lam", "LAM", "Lamentations"},
    {"Ezek", "EZK", "Ezekiel"},
    {"Dan", "DAN", "Daniel"},
    {"Hos", "HOS", "Hosea"},
    {"Joel", "JOL", "Joel"},
    {"Amos", "AMO", "Amos"},
    {"Obad", "OBA", "Obadiah"},
    {"Jonah", "JON", "Jonah"},
    {"Mic", "MIC", "Micah"},
    {"Nah", "NAM", "Nahum"},
    {"Hab", "HAB", "Habakkuk"},
    {"Zeph", "ZEP", "Zephaniah"},
    {"Hag", "HAG", "Haggai"},
    {"Zech", "ZEC", "Zechariah"},
    {"Mal", "MAL", "Malachi"},
    {"Matt", "MAT", "Matthew"},
    {"Mark", "MRK", "Mark"},
    {"Luke", "LUK", "Luke"},
    {"John", "JHN", "John"},
    {"Acts", "ACT", "Acts"},
    {"Rom", "ROM", "Romans"},
    {"1Cor", "1CO", "1 Corinthians"},
    {"2Cor", "2CO", "2 Corinthians"},
    {"Gal", "GAL", "Galatians"},
    {"Eph", "EPH", "Ephesians"},
    {"Phil", "PHP", "Philippians"},
    {"Col", "COL", "Colossians"},
    {"1Thess", "1TH", "1 Thessalonians"},
    {"2Thess", "2TH", "2 Thessalonians"},
    {"1Tim", "1TI", "1 Timothy"},
    {"2Tim", "2TI", "2 Timothy"},
    {"Titus", "TIT", "Titus"},
    {"Phlm", "PHM", "Philemon"},
    {"Heb", "HEB", "Hebrews"},
    {"Jas", "JAS", "James"},
    {"1Pet", "1PE", "1 Peter"},
    {"2Pet", "2PE", "2 Peter"},
    {"1John", "1JN", "1 John"},
    {"2John", "2JN", "2 John"},
    {"3John", "3JN", "3 John"},
    {"Jude", "JUD", "Jude"},
    {"Rev", "REV", "Revelation"},
}};

}  // namespace bibledb
