// make-topical-index: writes the topical index text of the scripture engine
// from Nave's Topical Bible (Debian's sword-dict-naves, SWORD module "Nave").
//
//   make-topical-index OUTPUT [--sword-dir DIR]
//
// Topics, verse codes and the derived vote counts are described in naves.h.
// The output depends only on the module: entries are read in key order and
// the records are written sorted. It is written under a temporary name and
// renamed, so an interrupted run leaves the old file or none.
#include "naves.h"

#include <swlog.h>
#include <swmgr.h>
#include <swmodule.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

int run(int argc, char** argv) {
  fs::path output;
  std::string sword_dir = "/usr/share/sword";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sword-dir" && i + 1 < argc) {
      sword_dir = argv[++i];
    } else if (output.empty() && !arg.starts_with("--")) {
      output = arg;
    } else {
      std::fprintf(stderr, "usage: make-topical-index OUTPUT [--sword-dir DIR]\n");
      return 2;
    }
  }
  if (output.empty()) {
    std::fprintf(stderr, "usage: make-topical-index OUTPUT [--sword-dir DIR]\n");
    return 2;
  }

  const auto started = std::chrono::steady_clock::now();
  sword::SWLog::getSystemLog()->setLogLevel(sword::SWLog::LOG_ERROR);
  // Only the given folder: modules in a user's ~/.sword must not change the build.
  sword::SWMgr mgr(sword_dir.c_str(), true, nullptr, false, false);
  sword::SWModule* module = mgr.getModule("Nave");
  if (!module) throw std::runtime_error("SWORD module Nave not found in " + sword_dir);

  const naves::Versification kjv;
  if (kjv.book_number("Rev") != 66) throw std::runtime_error("KJV versification not available");

  naves::TopicTable table;
  naves::Stats stats;
  std::size_t entries = 0;
  for ((*module) = sword::TOP; !module->popError(); (*module)++) {
    const std::string key = module->getKeyText();
    const std::string xml = module->getRawEntry();
    naves::add_citations(table, naves::read_entry(key, xml, kjv, stats));
    ++entries;
  }
  if (entries < 1000 || table.size() < 1000)
    throw std::runtime_error("Nave module too small: " + std::to_string(entries) + " entries");

  const std::string text = naves::format_index(table);
  std::size_t records = 0;
  for (const auto& [topic, passages] : table) records += passages.size();

  fs::path temp = output;
  temp += ".tmp" + std::to_string(getpid());
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  try {
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
      file.close();
      if (!file) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, output);
  } catch (...) {
    fs::remove(temp, ec);
    throw;
  }

  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "topical index: %zu entries, %zu topics, %zu records, %zu bytes; %zu citations "
      "(%zu one-chapter repairs, %zu outside the canon, %zu unreadable), %lld ms\n",
      entries, table.size(), records, text.size(), stats.refs, stats.repaired, stats.dropped_book,
      stats.dropped_verse, static_cast<long long>(ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-topical-index: %s\n", e.what());
    return 1;
  }
}
