// Commands over the assembled scripture engine: reference and quotation
// detection, a transcript replay with the live detection memory, the
// session-notes check, and a benchmark of the build and the per-segment work.
#include "cli.h"

#include "quote.h"
#include "reference.h"
#include "scripture_engine.h"
#include "session_notes.h"
#include "transcript_detection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace cli {

namespace {

using rt::Json;
using Clock = std::chrono::steady_clock;

// An absent verse or verse_end becomes JSON null.
Json reference_json(const scripture::DetectedReference& ref) {
  return {{"book_id", ref.book_id},
          {"book_name", ref.book_name},
          {"chapter", ref.chapter},
          {"verse", optional_number(ref.verse)},
          {"verse_end", optional_number(ref.verse_end)},
          {"at_end", ref.at_end},
          {"confidence", ref.confidence},
          {"inexact", ref.inexact}};
}

Json quote_json(const scripture::QuoteMatch& match) {
  return {{"translation_id", match.translation_id},
          {"book_id", match.book_id},
          {"chapter", match.chapter},
          {"verse", match.verse},
          {"text", match.text},
          {"matched_words", match.matched_words},
          {"coverage", match.coverage},
          {"score", match.score}};
}

// The shape of the speech-spot event.
Json detection_json(const scripture::Detection& d) {
  // Uses camelCase keys, unlike the other JSON in this file. "key" comes from detection_key for
  // the same detection.
  return {{"bookId", d.book_id},
          {"chapter", d.chapter},
          {"verse", optional_number(d.verse)},
          {"verseEnd", optional_number(d.verse_end)},
          {"source", scripture::source_name(d.source)},
          {"key", scripture::detection_key(d)}};
}

Json cue_json(const scripture::InBookCue& cue) {
  // A Chapter cue gives both numbers, a Verse cue gives the verse with a null chapter, and any
  // other kind becomes null, meaning no cue.
  switch (cue.kind) {
    case scripture::InBookCue::Chapter: return {{"chapter", cue.chapter}, {"verse", cue.verse}};
    case scripture::InBookCue::Verse: return {{"chapter", nullptr}, {"verse", cue.verse}};
    default: return nullptr;
  }
}

// Text fields take any JSON value as text; a missing one is empty.
std::string text_field(const Json& object, const char* key) {
  // A request that is not an object, or that lacks the key, gives "". Otherwise the value of any
  // JSON type goes through display_text.
  if (!object.is_object() || !object.contains(key)) return {};
  return rt::display_text(object.at(key));
}

// The flush makes each answer visible at once to a process that is piping lines in and reading the
// output line by line.
void print_line(const Json& value) { std::cout << rt::to_compact(value) << '\n' << std::flush; }

std::string read_all(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

rt::Result<Json> run_detect(Context& context, const std::vector<std::string>& args) {
  auto engine = context.engine();
  if (!engine) return rt::err(engine.error());
  Json out = Json::array();
  // References come out in the order detect_references returns them, for all the arguments joined
  // into one text.
  for (const auto& ref : scripture::detect_references(**engine, join(args))) out.push_back(reference_json(ref));
  return out;
}

rt::Result<Json> run_quote(Context& context, const std::vector<std::string>& args) {
  auto engine = context.engine();
  if (!engine) return rt::err(engine.error());
  Json out = Json::array();
  // Only the engine's quote index is searched, with no reference detection.
  for (const auto& match : scripture::detect_quotes((*engine)->quotes, join(args)))
    out.push_back(quote_json(match));
  return out;
}

// One speech-worker step per input line {"text", "final", "t"}: the
// detections to announce, then the in-book cue of a final text without any
// reference, as the live session does.
rt::Result<Json> run_transcript(Context& context, const std::vector<std::string>&) {
  auto engine = context.engine();
  if (!engine) return rt::err(engine.error());
  // The live state takes the engine out of the context's cache by move. engine() is called only
  // once, before the move, so the moved-from cache is never read here.
  scripture::LiveDetectionState state(std::move(**engine));
  std::string line;
  std::size_t number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    // Blank lines (spaces, tabs, CR only) are skipped but still counted, so the line numbers in
    // error lines match the input lines.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = rt::parse_limited(line);
    // A line that doesn't parse, or that parses to a non-object, gets an error line with its
    // number, and the replay goes on with the next line.
    if (!parsed.value || !parsed.value->is_object()) {
      print_line({{"line", number},
                  {"error", parsed.value ? std::string("expected a JSON object") : parsed.error}});
      continue;
    }
    const Json& segment = *parsed.value;
    const std::string text = text_field(segment, "text");
    // A segment is final only when "final" compares equal to true; a missing field makes it
    // interim.
    const bool final = segment.contains("final") && segment.at("final") == true;
    float t = 0;
    // t stays 0 when "t" is missing or not a number.
    if (segment.contains("t") && segment.at("t").is_number()) t = segment.at("t").get<float>();

    const auto detections = final ? scripture::detect_in_final_segment(state, text, t)
                                  : scripture::detect_in_interim_segment(state, text, t);
    // References are detected again on the raw text, apart from the live state, and only a final
    // segment with none of them gets an in-book cue.
    const bool has_reference = !scripture::detect_references(state.engine, text).empty();
    Json in_book = nullptr;
    if (final && !has_reference) in_book = cue_json(scripture::parse_in_book_cue(text));
    Json spots = Json::array();
    for (const auto& d : detections) spots.push_back(detection_json(d));
    print_line({{"text", text}, {"final", final}, {"t", t}, {"inBook", in_book}, {"detections", spots}});
  }
  // A discarded value tells main to print nothing more, since every segment has already printed
  // its own line.
  return Json(Json::value_t::discarded);
}

Json notes_check(const scripture::ScriptureEngine& engine, const Json& request) {
  const std::string source = text_field(request, "source");
  const std::string note = text_field(request, "note");
  Json issues = Json::array();
  // Each issue keeps only its kind name and its text.
  for (const auto& issue : scripture::compare_note_citations(engine, source, note))
    issues.push_back({{"kind", scripture::issue_kind_name(issue.kind)}, {"text", issue.text}});
  // "kept" is the note after strip_quoted_verse_text, or null when that call returns nothing.
  const auto kept = scripture::strip_quoted_verse_text(engine, source, note);
  Json out = {{"issues", std::move(issues)}, {"kept", kept ? Json(*kept) : Json(nullptr)}};
  // With log entries, the note is also read as a summary of them.
  if (request.contains("entries") && request.at("entries").is_array()) {
    std::vector<scripture::NoteEntry> entries;
    // Each entry keeps its text. Its query is set only when "query" is present and not null;
    // otherwise it stays nullopt.
    for (const Json& e : request.at("entries")) {
      scripture::NoteEntry entry{text_field(e, "text"), std::nullopt};
      if (e.is_object() && e.contains("query") && !e.at("query").is_null())
        entry.query = rt::display_text(e.at("query"));
      entries.push_back(std::move(entry));
    }
    // "missingEntries" is present only when the request has an "entries" array.
    out["missingEntries"] = scripture::find_missing_entries(engine, entries, note);
  }
  return out;
}

// One JSON object on standard input, or one per line.
rt::Result<Json> run_notes_check(Context& context, const std::vector<std::string>&) {
  auto engine = context.engine();
  if (!engine) return rt::err(engine.error());
  const std::string input = read_all(std::cin);
  // The whole input is tried first as one JSON value: if it parses, it must be an object, and that
  // single answer goes back to main. Input is read as JSON lines only when the whole does not
  // parse, so a single line that parses to a non-object is an error, not a one-line batch.
  if (auto whole = rt::parse_limited(input); whole.value) {
    if (!whole.value->is_object()) return rt::err("expected a JSON object with source and note");
    return notes_check(**engine, *whole.value);
  }
  std::istringstream lines(input);
  std::string line;
  std::size_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = rt::parse_limited(line);
    if (!parsed.value || !parsed.value->is_object()) {
      print_line({{"line", number},
                  {"error", parsed.value ? std::string("expected a JSON object") : parsed.error}});
      continue;
    }
    // Each line's answer is printed directly, so this mode ends with a discarded value like
    // run_transcript.
    print_line(notes_check(**engine, *parsed.value));
  }
  return Json(Json::value_t::discarded);
}

// A long sermon-like transcript: read verses, spoken references and filler,
// cut into utterances of about 25 words.
std::vector<std::string> sermon_utterances(const scripture::ScriptureEngine& engine, std::size_t count) {
  // With k % 4, utterance 0 is a reference phrase, 1 is a verse text from the quote index, and 2
  // and 3 are filler. Every utterance then gets one more filler sentence.
  static const char* kReferences[] = {
      "turn with me to romans chapter eight verse twenty eight",
      "john three sixteen",
      "as it says in first corinthians thirteen four to seven",
      "open your bibles to psalm one nineteen verse one oh five",
      "we read in genesis 1:1 this morning",
      "mark chapter four",
      "look at exudus 3 14 with me",
      "hebrews eleven one says",
  };
  static const char* kFiller[] = {
      "and so brothers and sisters we have to ask ourselves what this means for us today",
      "i want you to think about that for a moment as we go on",
      "the people of god have always wrestled with this question in every age",
      "now that is a wonderful promise and it is for each one of us",
  };
  std::vector<std::string> utterances;
  const std::size_t rows = engine.quotes.row_count();
  for (std::size_t k = 0; k < count; ++k) {
    std::string text;
    switch (k % 4) {
      // The reference phrases advance once every four utterances: k = 4 takes kReferences[1] and k
      // = 8 takes kReferences[2].
      case 0: text = kReferences[(k / 4) % std::size(kReferences)]; break;
      case 1:
        // Rows are picked by (k * 7919) % rows, for example k = 1 with 100 rows picks row 19. An
        // empty index gives an empty verse.
        text = rows ? std::string(engine.quotes.text(static_cast<std::uint32_t>((k * 7919) % rows))) : "";
        break;
      default: text = kFiller[k % std::size(kFiller)]; break;
    }
    text += ' ';
    // The suffix is the filler one step ahead, so a filler utterance never repeats itself: k = 2
    // is kFiller[2] plus kFiller[3], and k = 3 is kFiller[3] plus kFiller[0].
    text += kFiller[(k + 1) % std::size(kFiller)];
    utterances.push_back(std::move(text));
  }
  return utterances;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

Json percentiles(std::vector<double> micros) {
  if (micros.empty()) return nullptr;
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (double v : micros) sum += v;
  // The quantile index is floor(q * n), capped at n - 1. With n = 10, p50 is element 5 (the upper
  // of the middle pair) and p95 is element 9.
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  auto round1 = [](double v) { return std::round(v * 10) / 10; };
  return {{"count", micros.size()},
          {"mean_us", round1(sum / static_cast<double>(micros.size()))},
          {"p50_us", round1(at(0.5))},
          {"p95_us", round1(at(0.95))},
          {"max_us", round1(micros.back())}};
}

rt::Result<Json> run_bench(Context& context, const std::vector<std::string>& args) {
  std::size_t utterance_count = 400;
  if (!args.empty()) {
    try {
      // stoul throws on text that doesn't begin with a number, and a count of 0 is raised to 1.
      // That keeps the utterance list non-empty, which the long-text loop's modulo needs.
      utterance_count = std::max<std::size_t>(1, std::stoul(args[0]));
    } catch (...) {
      return rt::err("bench takes a number of utterances");
    }
  }

  // Two builds, as the application process holds two engines (its cache and
  // the speech worker's).
  const std::size_t rss_start = resident_bytes();
  // CPU time is taken only around the first build.
  const std::clock_t cpu0 = std::clock();
  auto t0 = Clock::now();
  auto first = scripture::build_scripture_engine(context.db_path());
  auto t1 = Clock::now();
  const std::clock_t cpu1 = std::clock();
  // Both builds are timed before their results are checked, so a failed build still returns at
  // once with its error.
  if (!first) return rt::err(first.error());
  const std::size_t rss_one = resident_bytes();
  auto second = scripture::build_scripture_engine(context.db_path());
  auto t2 = Clock::now();
  if (!second) return rt::err(second.error());
  const std::size_t rss_two = resident_bytes();
  // quotes refers into `first`, which lives until the function returns; only `second` is moved
  // into the live state.
  const scripture::QuoteIndex& quotes = first->quotes;

  // Live replay: interim segments every four words, then the final one.
  scripture::LiveDetectionState state(std::move(*second));
  const auto utterances = sermon_utterances(state.engine, utterance_count);
  std::vector<double> interim_us, final_us;
  std::size_t announced = 0, words_total = 0;
  float t = 0;
  for (const std::string& utterance : utterances) {
    const auto words = words_of(utterance);
    std::string prefix;
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (w) prefix += ' ';
      prefix += words[w];
      const bool last = w + 1 == words.size();
      // Calls happen after every fourth word and at the last word. Ten words give interim calls
      // after words 4 and 8 and a final call after word 10, and t advances by one second per call.
      if (!last && (w + 1) % 4 != 0) continue;
      t += 1.0f;
      const auto start = Clock::now();
      const auto found = last ? scripture::detect_in_final_segment(state, prefix, t)
                              : scripture::detect_in_interim_segment(state, prefix, t);
      // The timed step does the same work as one run_transcript step, including the reference
      // check and the in-book cue parse.
      const bool has_reference = !scripture::detect_references(state.engine, prefix).empty();
      if (last && !has_reference) (void)scripture::parse_in_book_cue(prefix);
      const auto end = Clock::now();
      (last ? final_us : interim_us).push_back(std::chrono::duration<double, std::micro>(end - start).count());
      announced += found.size();
    }
    words_total += words.size();
  }

  // The whole transcript as one text of at least 100 KB.
  std::string long_text;
  // Appends utterances in turn, each followed by ". ", until the text reaches at least 100 KiB; it
  // can end one utterance past that mark.
  for (std::size_t k = 0; long_text.size() < 100 * 1024; ++k) {
    long_text += utterances[k % utterances.size()];
    long_text += ". ";
  }
  auto a = Clock::now();
  const auto refs = scripture::detect_references(state.engine, long_text);
  auto b = Clock::now();
  const auto quoted = scripture::detect_quotes(state.engine.quotes, long_text);
  auto c = Clock::now();
  // The long text is given a time 100 seconds after the replay's last segment.
  const auto finals = scripture::detect_in_final_segment(state, long_text, t + 100);
  auto d = Clock::now();

  // The verse search indexes (search_commands.cpp).
  auto search = search_bench(context);
  if (!search) return rt::err(search.error());

  auto round1 = [](double v) { return std::round(v * 10) / 10; };
  return Json{
      {"build",
       {{"first_ms", round1(ms_between(t0, t1))},
        {"first_cpu_ms", round1(1000.0 * static_cast<double>(cpu1 - cpu0) / CLOCKS_PER_SEC)},
        {"second_ms", round1(ms_between(t1, t2))},
        {"rss_after_first_bytes", rss_one - std::min(rss_one, rss_start)},
        {"rss_after_second_bytes", rss_two - std::min(rss_two, rss_start)},
        {"quote_index_bytes", quotes.memory_bytes()},
        {"quote_rows", quotes.row_count()},
        {"vocabulary", quotes.vocabulary_size()},
        {"trigrams", quotes.trigram_count()}}},
      {"segments",
       {{"utterances", utterances.size()},
        {"words", words_total},
        {"announced", announced},
        {"interim", percentiles(interim_us)},
        {"final", percentiles(final_us)}}},
      {"long_text",
       {{"bytes", long_text.size()},
        {"detect_references_ms", round1(ms_between(a, b))},
        {"references", refs.size()},
        {"detect_quotes_ms", round1(ms_between(b, c))},
        {"quotes", quoted.size()},
        {"final_segment_ms", round1(ms_between(c, d))},
        {"final_detections", finals.size()}}},
      {"search", std::move(*search)}};
}

}  // namespace

std::vector<Command> engine_commands() {
  // Every engine command has min_args 0, so detect and quote with no arguments run over an empty
  // text.
  return {
      {"detect", "TEXT", "scripture references in the text, every confidence class", 0, run_detect},
      {"quote", "TEXT", "verses quoted in the text, best first", 0, run_quote},
      {"transcript", "< JSON-LINES",
       "replays {\"text\", \"final\", \"t\"} segments (t in seconds) through the live detection; "
       "one line per segment",
       0, run_transcript},
      {"notes-check", "< JSON",
       "checks {\"source\", \"note\"[, \"entries\"]}: issues, the note kept (or null), missing entries",
       0, run_notes_check},
      {"bench", "[UTTERANCES]", "engine build time and memory, detection time per segment", 0,
       run_bench},
  };
}

}  // namespace cli
