/*
 * Keeps the settings document in memory, lays it over built-in defaults and saves it through one
 * background writer thread. Store::load reads config.json, moving a broken one aside, and falls
 * back to a legacy file that is only read. set, remove and merge_state change the in-memory
 * document and queue a save without waiting, while save waits for the writer's result. The writer
 * writes each document to a temporary file and renames it over the target. styles and app_state
 * compute views that combine the defaults with the stored values.
 */
#include "store.h"

#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumarion {

namespace fs = std::filesystem;

namespace {

// The built-in defaults. Key order is part of the contract: the pages and
// config.json see it.
constexpr std::string_view kDefaults = R"json({
  "styles": {
    "reference": {
      "fontFamily": "Georgia",
      "fontSize": 32,
      "color": "#ffffff",
      "textAlign": "center",
      "topPercent": 12,
      "leftPercent": 50,
      "widthPercent": 70,
      "heightPercent": 18,
      "colorAlpha": 100,
      "fontWeight": 400,
      "shadowEnabled": false,
      "shadowColor": "#000000",
      "shadowColorAlpha": 80,
      "shadowBlur": 4,
      "shadowOffsetX": 2,
      "shadowOffsetY": 2,
      "outlineEnabled": false,
      "outlineColor": "#000000",
      "outlineColorAlpha": 100,
      "outlineWidth": 1
    },
    "scripture": {
      "fontFamily": "Georgia",
      "fontSize": 40,
      "color": "#ffffff",
      "textAlign": "center",
      "lineHeight": 1.45,
      "topPercent": 28,
      "leftPercent": 50,
      "widthPercent": 85,
      "heightPercent": 52,
      "fitToBox": false,
      "jesusWordsEnabled": false,
      "jesusWordsColor": "#c0392b",
      "jesusWordsColorAlpha": 100,
      "colorAlpha": 100,
      "fontWeight": 400,
      "shadowEnabled": false,
      "shadowColor": "#000000",
      "shadowColorAlpha": 80,
      "shadowBlur": 4,
      "shadowOffsetX": 2,
      "shadowOffsetY": 2,
      "outlineEnabled": false,
      "outlineColor": "#000000",
      "outlineColorAlpha": 100,
      "outlineWidth": 1
    },
    "background": {
      "color": "#111111",
      "colorAlpha": 100,
      "imagePath": "",
      "imageMode": "cover",
      "imageScale": 100,
      "imageOpacity": 100,
      "imageBlur": 0,
      "imageHue": 0,
      "imageBrightness": 100,
      "imageSaturate": 100
    },
    "output": {
      "width": 1920,
      "height": 1080,
      "displayId": null,
      "chroma": false,
      "ndi": false
    },
    "transitions": {
      "intro": "fade",
      "outro": "fade",
      "durationMs": 450
    },
    "ui": {
      "themeId": "sanctuary",
      "panelBg": "#1a2332",
      "panelBgAlpha": 100,
      "cardBg": "#2a3548",
      "cardBgAlpha": 100,
      "accent": "#c9a227",
      "accentAlpha": 100,
      "surfaceBg": "#0f1419",
      "surfaceBgAlpha": 100,
      "listHighlightBg": "#c9a227",
      "listHighlightBgAlpha": 100,
      "listHighlightText": "#ffffff",
      "searchHighlightBg": "#fde047",
      "searchHighlightBgAlpha": 100,
      "searchHighlightText": "#1e293b",
      "border": "#3d4a5c",
      "cardHover": "#354560",
      "text": "#f1f5f9",
      "textMuted": "#94a3b8",
      "inputBg": "#1a2332",
      "previewBg": "#0a0a0a",
      "accentGradientMid": "#e8c547",
      "accentGradientEnd": "#f0d875",
      "accentMuted": "#e8d48a",
      "animateHighlightedText": false,
      "animateHighlightedTextLineByLine": false,
      "showLayoutGuides": false
    }
  },
  "state": {
    "translationId": "eng_kjv",
    "comparisonEnabled": false,
    "comparisonLayout": "horizontal",
    "comparisonTranslationIds": ["eng_kjv"],
    "comparisonAutoResizeFonts": true,
    "audioInputEnabled": false,
    "audioInputDeviceId": "",
    "audioInputDeviceLabel": "",
    "audioInputDeviceGroupId": "",
    "audioInputSensitivity": 100,
    "audioReadSearchEnabled": false,
    "audioReadScriptureEnabled": false,
    "audioVoiceSearchEnabled": false,
    "audioShowRecognitionPanel": false,
    "sttProvider": "stt-auto",
    "offlineCompactMode": false,
    "sttModel": "zipformer-en-20m-int8",
    "localSttPort": 9090,
    "llmProvider": "llm-auto",
    "llmModel": "qwen2.5-0.5b-instruct",
    "localLlmPort": 9091,
    "aiTranscriptionStrictness": 50,
    "aiFollowReading": false,
    "aiConversational": false,
    "aiSessionSummaryEnabled": false,
    "aiNotesPanelEnabled": true,
    "aiTtsEnabled": false,
    "aiAutoProjection": true,
    "lastBookId": "GEN",
    "lastChapter": 1,
    "lastVerse": 1,
    "goStraightToLive": false,
    "showTranslationShortNameInReference": false,
    "showSectionHelpIcons": false,
    "leftPanelWidthPercent": 58,
    "scriptureListFontScale": 100,
    "history": [],
    "aiSearchHistory": [],
    "savedCompiledNotes": [],
    "activeCompiledNoteId": null
  }
})json";

// The keys under "styles" whose objects merge_json merges member by member instead of replacing
// them whole.
constexpr std::string_view kStyleSections[] = {"reference", "scripture", "background",
                                               "output",    "transitions", "ui"};

bool is_style_section(std::string_view key) {
  for (auto s : kStyleSections)
    if (s == key) return true;
  return false;
}

// Reached when the built-in defaults fail to parse or lack their state object; prints the message
// and aborts.
[[noreturn]] void program_fault(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// A settings file as a JSON object. Nothing when there is no file; an error
// text when a file is there but cannot be read as one.
rt::Result<std::optional<Json>> read_settings_file(const fs::path& path) {
  // fs::status with an error code does not throw. A failed lookup and a missing path both fail
  // fs::exists, so both mean no stored settings.
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (!fs::exists(status)) return std::optional<Json>();
  if (!fs::is_regular_file(status)) return std::optional<Json>();  // a folder is no settings file
  std::ifstream in(path, std::ios::binary);
  if (!in) return rt::err("cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return rt::err("cannot be read");
  auto parsed = rt::parse_limited(text.str());
  // The parser's error text becomes the reason that read_or_quarantine reports.
  if (!parsed.value) return rt::err(parsed.error);
  if (!parsed.value->is_object()) return rt::err("not a JSON object");
  return std::optional<Json>(std::move(*parsed.value));
}

// Reads a settings file; a broken one is moved aside (never left for the next
// save to overwrite) and reported.
std::optional<Json> read_or_quarantine(const fs::path& path) {
  // Only a file that exists but cannot be read or parsed reaches the rename. A missing path or a
  // folder returns nothing without moving anything.
  auto read = read_settings_file(path);
  if (read.ok()) return std::move(*read);
  const fs::path aside = broken_settings_path(path);
  std::error_code ec;
  // If the rename fails, the broken file stays where it was, and the caller still starts from no
  // stored settings.
  fs::rename(path, aside, ec);
  if (ec)
    std::fprintf(stderr, "Settings file %s is unreadable (%s) and could not be moved aside: %s\n", path.c_str(),
                 read.error().c_str(), ec.message().c_str());
  else
    std::fprintf(stderr, "Settings file %s is unreadable (%s); kept as %s, starting from the defaults\n",
                 path.c_str(), read.error().c_str(), aside.c_str());
  return std::nullopt;
}

constexpr const char* kTooDeep = "Settings value is nested too deeply to be stored.";

// A value stored `level` containers below the document's top must keep the
// whole document within the nesting limit the file is read back with.
rt::Status storable(const Json& value, int level) {
  // For example, a value set directly under the top (level 1) may itself nest at most
  // kDefaultMaxDepth - 1 levels.
  if (!rt::nesting_within(value, rt::kDefaultMaxDepth - level)) return rt::err(kTooDeep);
  return rt::ok_status();
}

// Writes one document. A failure is also written to standard error.
rt::Status write_settings_file(const fs::path& path, const Json& document) {
  // The text is rendered before any file is touched, so the temporary file receives the complete
  // document.
  const std::string text = settings_file_text(document);
  std::error_code ec;
  const fs::path dir = path.parent_path();
  if (!dir.empty()) fs::create_directories(dir, ec);  // a failure shows in the write

  fs::path tmp = path;
  // config.json becomes config.json.tmp, in the same folder as the target, so the rename stays
  // within one folder.
  tmp.replace_extension("json.tmp");
  auto written = rt::write_synced(tmp, text);
  std::string error = written.ok() ? std::string() : written.error();
  if (error.empty()) {
    // rename replaces the old file in one step. If it fails, the previous config.json stays as it
    // was.
    if (::rename(tmp.c_str(), path.c_str()) != 0) error = rt::errno_text(errno);
  }
  if (!error.empty()) {
    std::string message = "Could not save settings to " + path.string() + ": " + error;
    std::fprintf(stderr, "%s\n", message.c_str());
    return rt::err(std::move(message));
  }
  // Reached only after a successful rename.
  rt::sync_folder(dir);
  return rt::ok_status();
}

}  // namespace

// The one thread that writes config.json. It keeps only the newest document:
// a document overtaken before its turn is never written, since the newer one
// holds all of its changes.
class SettingsWriter {
 public:
  explicit SettingsWriter(fs::path path) : path_(std::move(path)), thread_([this] { run(); }) {}
  // run() returns only when stop_ is set and nothing is pending. Setting stop_ under the lock and
  // then joining therefore lets a document that is still pending be written first.
  ~SettingsWriter() {
    {
      std::lock_guard lk(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();  // writes what is still queued first
  }
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  // The newest document replaces any unwritten one. If A and then B are queued before the thread
  // wakes, only B is written. A's waiter is still satisfied, because attempted_ and written_ jump
  // straight to B's number.
  std::uint64_t queue(Json document) {
    std::uint64_t generation;
    {
      std::lock_guard lk(mutex_);
      pending_ = std::move(document);
      generation = ++queued_;
    }
    wake_.notify_all();
    return generation;
  }

  rt::Status wait(std::uint64_t generation) {
    std::unique_lock lk(mutex_);
    // Blocks until this generation or a later one has been attempted. Success of any later write
    // counts, since that document holds this one's changes.
    done_.wait(lk, [&] { return attempted_ >= generation; });
    if (written_ >= generation) return rt::ok_status();
    return rt::err(failure_);
  }

 private:
  void run() {
    std::unique_lock lk(mutex_);
    for (;;) {
      wake_.wait(lk, [&] { return pending_ || stop_; });
      if (!pending_) return;  // stopping with nothing left
      Json document = std::move(*pending_);
      pending_.reset();
      // The number is read under the same lock that took pending_, so it belongs to the document
      // just taken.
      const std::uint64_t generation = queued_;
      // The lock is released during the disk write, so queue() can take a newer document meanwhile
      // without blocking.
      lk.unlock();
      rt::Status written = write_settings_file(path_, document);
      lk.lock();
      attempted_ = generation;
      if (written)
        written_ = generation;
      else
        failure_ = written.error();
      done_.notify_all();
    }
  }

  const fs::path path_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::optional<Json> pending_;
  std::uint64_t queued_ = 0;     // the newest document's number
  std::uint64_t attempted_ = 0;  // the newest document written or failed
  std::uint64_t written_ = 0;    // the newest document on disk
  std::string failure_;          // why the last failed write failed
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

// A ticket with no writer, as before any save, waits for nothing and reports success.
rt::Status SaveTicket::wait() const { return writer_ ? writer_->wait(generation_) : rt::ok_status(); }

// Constructing a Store starts a writer thread for its path.
Store::Store(fs::path path, Json stored, Json defaults)
    : path_(std::move(path)),
      writer_(std::make_shared<SettingsWriter>(path_)),
      stored_(std::move(stored)),
      defaults_(std::move(defaults)) {}

std::string_view builtin_defaults_text() { return kDefaults; }

// Indents with two spaces; the writer puts exactly this text on disk.
std::string settings_file_text(const Json& document) { return rt::to_pretty(document, 2); }

// Suppose base has scripture {fontSize:40, color:...} and patch has scripture {fontSize:48}: only
// fontSize changes. A key outside kStyleSections, such as state, is replaced whole. If either
// input is not an object, base comes back unchanged.
Json merge_json(const Json& base, const Json& patch) {
  Json result = base;
  if (!base.is_object() || !patch.is_object()) return result;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& key = it.key();
    if (is_style_section(key)) {
      // A missing section is created as an empty object, even when the patch's value for it is not
      // an object.
      if (!result.contains(key)) result[key] = Json::object();
      Json& section = result[key];
      // A section that is not an object on either side is left as it is.
      if (section.is_object() && it.value().is_object()) {
        for (auto m = it.value().begin(); m != it.value().end(); ++m) section[m.key()] = m.value();
      }
    } else {
      result[key] = it.value();
    }
  }
  return result;
}

// Names the copy <name>.broken-<UTC stamp>, adding -2, -3 and so on while that name exists.
// symlink_status makes even a dangling link count as taken, so an earlier copy is never
// overwritten.
fs::path broken_settings_path(const fs::path& settings_path) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = settings_path.filename().string() + ".broken-" + stamp;
  fs::path candidate = settings_path.parent_path() / base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = settings_path.parent_path() / (base + "-" + std::to_string(n));
  return candidate;
}

Store Store::load(const fs::path& settings_path, const std::optional<fs::path>& legacy_path) {
  std::optional<Json> stored = read_or_quarantine(settings_path);
  if (!stored && legacy_path) {
    // The legacy file is only read, never moved: an older program may own it.
    auto legacy = read_settings_file(*legacy_path);
    if (legacy.ok()) stored = std::move(*legacy);
  }
  // With no readable file at all, the store starts empty and every value comes from the defaults.
  if (!stored) stored = Json::object();

  Json defaults;
  try {
    // Json::parse throws on bad input; failure of the bundled text is treated as a program fault.
    defaults = Json::parse(kDefaults);
  } catch (const std::exception&) {
    program_fault("bundled defaults are valid");
  }
  if (!defaults.is_object()) program_fault("bundled defaults are valid");

  Store store(settings_path, std::move(*stored), std::move(defaults));
  struct stat info;
  // The check runs after quarantine, so a broken file that was moved aside counts as absent, and
  // legacy settings are then saved in its place.
  bool settings_exist = ::stat(settings_path.c_str(), &info) == 0;
  // Settings found only in the legacy file are copied over at the first start.
  if (!settings_exist && !store.stored_.empty()) (void)store.save();
  return store;
}

// Queues the current document and blocks until it, or a newer one, has been attempted.
rt::Status Store::save() {
  queue_save();
  return last_save_.wait();
}

// queue takes its document by value, so stored_ is copied here and later edits do not change what
// this save writes.
void Store::queue_save() { last_save_ = SaveTicket(writer_, writer_->queue(stored_)); }

// Reads only the stored document; the defaults are not consulted, so a key never set returns
// nothing.
std::optional<Json> Store::get(std::string_view key) const {
  auto it = stored_.find(key);
  if (it == stored_.end()) return std::nullopt;
  return *it;
}

// True only when the stored key holds the JSON boolean true; a missing key or a non-boolean value
// reads as false.
bool Store::state_get() const {
  auto it = stored_.find("showTranslationShortNameInReference");
  return it != stored_.end() && it->is_boolean() && it->get<bool>();
}

// A null value deletes the key instead of storing null. The save is queued, not awaited, so the
// returned status covers only the nesting check.
rt::Status Store::set(std::string_view key, Json value) {
  if (auto ok = storable(value, 1); !ok) return ok;
  if (value.is_null())
    rt::swap_remove(stored_, key);
  else
    stored_[std::string(key)] = std::move(value);
  queue_save();
  return rt::ok_status();
}

// Removing a key that is not there still queues a save.
rt::Status Store::remove(std::string_view key) {
  rt::swap_remove(stored_, key);
  queue_save();
  return rt::ok_status();
}

rt::Status Store::merge_state(const Json& partial) {
  if (partial.is_object()) {
    // partial stands for the top of the document itself, so it is checked at level 0. A partial
    // that is not an object changes nothing but still queues a save.
    if (auto ok = storable(partial, 0); !ok) return ok;
    for (auto it = partial.begin(); it != partial.end(); ++it) {
      if (it.value().is_null())
        rt::swap_remove(stored_, it.key());
      else
        stored_[it.key()] = it.value();
    }
  }
  queue_save();
  return rt::ok_status();
}

// Stored sections overlay the default ones member by member; with no stored styles the defaults
// come back unchanged.
Json Store::styles() const {
  auto base = defaults_.find("styles");
  Json base_styles = base == defaults_.end() ? Json(nullptr) : *base;
  auto stored = stored_.find("styles");
  if (stored == stored_.end()) return base_styles;
  return merge_json(base_styles, *stored);
}

rt::Result<Json> Store::set_styles(const Json& partial) {
  // The full merged result is what gets stored, so the default values are written to the file
  // along with the change.
  Json merged = merge_json(styles(), partial);
  if (auto saved = set("styles", merged); !saved) return rt::err(saved.error());
  return merged;
}

Json Store::app_state() const {
  auto defaults_state = defaults_.find("state");
  if (defaults_state == defaults_.end() || !defaults_state->is_object())
    program_fault("default state is an object");
  Json state = *defaults_state;
  // bookmarks is added to the default keys so that a stored bookmarks value is picked up.
  state["bookmarks"] = Json::array();
  // Only keys present in the defaults, plus bookmarks, are taken from the stored document; other
  // stored keys do not appear in the state.
  for (auto it = state.begin(); it != state.end(); ++it) {
    auto stored = stored_.find(it.key());
    if (stored != stored_.end()) it.value() = *stored;
  }

  // Both providers and llmModel are set here whatever is stored. The stored sttModel survives only
  // when it is one of the two listed names; otherwise it becomes small.en.
  state["sttProvider"] = "local-whisper";
  auto stt = stored_.find("sttModel");
  bool known_stt = stt != stored_.end() && stt->is_string() &&
                   (*stt == "small.en" || *stt == "medium.en-q5_0");
  state["sttModel"] = known_stt ? *stt : Json("small.en");
  state["llmProvider"] = "local-llm";
  state["llmModel"] = "qwen2.5-7b-instruct";

  // An audio switch counts as set only when it holds a JSON boolean.
  auto stored_flag = [&](const char* key) -> std::optional<bool> {
    auto v = stored_.find(key);
    if (v == stored_.end() || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
  };
  // If only audioReadSearchEnabled is stored as true, both newer switches become true. If
  // audioReadScriptureEnabled is stored as false and nothing else is stored, both are false and
  // the older key is not read.
  auto read_scripture_flag = stored_flag("audioReadScriptureEnabled");
  auto voice_search_flag = stored_flag("audioVoiceSearchEnabled");
  bool read_scripture = false;
  bool voice_search = false;
  if (read_scripture_flag) {
    read_scripture = *read_scripture_flag;
    voice_search = voice_search_flag.value_or(false);
  } else if (voice_search_flag) {
    voice_search = *voice_search_flag;
  } else {
    read_scripture = voice_search = stored_flag("audioReadSearchEnabled").value_or(false);
  }
  state["audioReadScriptureEnabled"] = read_scripture;
  state["audioVoiceSearchEnabled"] = voice_search;
  // The combined key is recomputed as the OR of the two switches, so it always matches them.
  state["audioReadSearchEnabled"] = read_scripture || voice_search;
  return state;
}

}  // namespace lumarion
