/*
 * Runs one chat generation per call on a model that is cached by its path. generate gets the model
 * through model_for, builds prompt tokens from the chat template, and sizes a fresh context to the
 * prompt plus max_tokens. It then decodes the prompt in batches and samples one token at a time
 * until end of generation, the token budget or the context stops it. Token pieces are gathered as
 * raw bytes and cut to whole UTF-8 only at the end, because a token can end inside a character.
 * The context and sampler are released when each call returns; the model stays until a different
 * path is requested or the Runner is destroyed.
 */
#include "runner.h"

#include "llama.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace llm {
namespace {

using Clock = std::chrono::steady_clock;

// Returns elapsed time as fractional seconds on the monotonic clock.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// These deleters let unique_ptr free the context and sampler on every return path of generate.
struct ContextFree {
  void operator()(llama_context* c) const { llama_free(c); }
};
struct SamplerFree {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};

// Tokens of text; special tokens are read only where `special` is set, so
// the texts of a request can never open or close a turn themselves.
bool append_tokens(const llama_vocab* vocab, const std::string& text, bool add_special, bool special,
                   std::vector<llama_token>& out) {
  // With empty text and no special tokens to add there is nothing to tokenize.
  if (text.empty() && !add_special) return true;
  // The first try allows the text's byte count plus 16 tokens. llama_tokenize returns minus the
  // needed count when that is too small, so one retry at exactly that size is made.
  std::vector<llama_token> tokens(text.size() + 16);
  int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                         static_cast<int32_t>(tokens.size()), add_special, special);
  if (n < 0) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), add_special, special);
    if (n < 0) return false;
  }
  out.insert(out.end(), tokens.begin(), tokens.begin() + n);
  return true;
}

// The prompt through the model's chat template. The two texts are put in as
// markers first and tokenized apart from the template's own text.
std::variant<std::vector<llama_token>, Failure> chat_prompt(const llama_model* model, const Request& r) {
  // A null name asks for the model's default template.
  const char* tmpl = llama_model_chat_template(model, nullptr);
  if (!tmpl) return Failure{"The AI model has no chat template."};
  // The template is rendered with these marks where the texts go, and the template's own text
  // around them is then cut out.
  static const std::string kSystemMark = "\x01LUMARION-SYSTEM\x01";
  static const std::string kUserMark = "\x01LUMARION-USER\x01";
  llama_chat_message messages[2] = {{"system", kSystemMark.c_str()}, {"user", kUserMark.c_str()}};
  std::vector<char> buf(1024);
  // The true argument appends the opening of the assistant turn. The return value is the full
  // length, so a longer result is rendered again into a buffer of that size.
  int n = llama_chat_apply_template(tmpl, messages, 2, true, buf.data(), static_cast<int32_t>(buf.size()));
  if (n > static_cast<int>(buf.size())) {
    buf.resize(static_cast<std::size_t>(n));
    n = llama_chat_apply_template(tmpl, messages, 2, true, buf.data(), static_cast<int32_t>(buf.size()));
  }
  if (n < 0) return Failure{"The AI model's chat template is not supported."};
  const std::string framed(buf.data(), static_cast<std::size_t>(n));
  const std::size_t s = framed.find(kSystemMark);
  const std::size_t u = framed.find(kUserMark);
  // find takes the first occurrence, and both marks must appear with the system mark first, or the
  // pieces could not be cut apart.
  if (s == std::string::npos || u == std::string::npos || u < s)
    return Failure{"The AI model's chat template is not supported."};

  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens;
  // There are five pieces in order: the template head, with start tokens added and special tokens
  // read; the system text; the template between the two marks; the user text; and the template
  // tail.
  const bool ok = append_tokens(vocab, framed.substr(0, s), true, true, tokens) &&
                  append_tokens(vocab, r.system, false, false, tokens) &&
                  append_tokens(vocab, framed.substr(s + kSystemMark.size(), u - s - kSystemMark.size()), false,
                                true, tokens) &&
                  append_tokens(vocab, r.user, false, false, tokens) &&
                  append_tokens(vocab, framed.substr(u + kUserMark.size()), false, true, tokens);
  if (!ok) return Failure{"The request could not be tokenized."};
  return tokens;
}

std::unique_ptr<llama_sampler, SamplerFree> make_sampler(const llama_vocab* vocab, const Request& r) {
  // The grammar goes first in the chain so that it narrows the candidates before greedy or random
  // choice picks one.
  std::unique_ptr<llama_sampler, SamplerFree> chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  if (r.grammar) {
    llama_sampler* grammar = llama_sampler_init_grammar(vocab, r.grammar->c_str(), "root");
    // A grammar that fails to parse gives null, and returning here frees the chain through its
    // deleter.
    if (!grammar) return nullptr;
    llama_sampler_chain_add(chain.get(), grammar);
  }
  // Zero or negative temperature picks the most likely token; otherwise the logits are scaled by
  // the temperature and a token is drawn at random.
  if (r.temperature <= 0.0) {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
  } else {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(static_cast<float>(r.temperature)));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
  }
  return chain;
}

}  // namespace

Runner::Runner(int threads) : threads_(threads) {}

Runner::~Runner() {
  if (model_) llama_model_free(model_);
}

std::variant<llama_model*, Failure> Runner::model_for(const std::string& path) {
  // Reuse is decided by the path string alone, so a file replaced at the same path is not
  // reloaded.
  if (model_ && path == model_path_) return model_;
  // The old model is freed before loading, so at most one model is in memory, and after a failed
  // load none is kept.
  if (model_) {
    llama_model_free(model_);
    model_ = nullptr;
    model_path_.clear();
  }
  struct stat st {};
  // Checking first gives a clearer message for a missing path or one that is not a regular file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Failure{"The AI model file is missing: " + path};
  llama_model_params params = llama_model_default_params();
  // No layers are offloaded to a GPU, so the model runs on the CPU.
  params.n_gpu_layers = 0;
  llama_model* model = llama_model_load_from_file(path.c_str(), params);
  if (!model) return Failure{"The AI model could not be loaded: " + path};
  model_ = model;
  model_path_ = path;
  return model_;
}

std::variant<Generated, Failure> Runner::generate(const Request& r) {
  auto loaded = model_for(r.model);
  if (auto* f = std::get_if<Failure>(&loaded)) return *f;
  llama_model* model = std::get<llama_model*>(loaded);
  const llama_vocab* vocab = llama_model_get_vocab(model);

  auto prompt = chat_prompt(model, r);
  if (auto* f = std::get_if<Failure>(&prompt)) return *f;
  const std::vector<llama_token>& tokens = std::get<std::vector<llama_token>>(prompt);

  const std::uint64_t limit = static_cast<std::uint64_t>(llama_model_n_ctx_train(model));
  // The training context length is the ceiling, and the prompt must leave at least one position
  // for output.
  if (tokens.size() >= limit)
    return Failure{"The text is too long for the AI model (" + std::to_string(tokens.size()) +
                   " tokens; it takes at most " + std::to_string(limit) + ")."};
  // For example, a 100-token prompt with max_tokens 256 and a limit of 4096 gives n_ctx 357.
  const std::uint32_t n_ctx = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(limit, tokens.size() + static_cast<std::uint64_t>(r.max_tokens) + 1));

  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = n_ctx;
  // The micro-batch equals the batch, so each prompt chunk of at most 512 tokens is decoded in one
  // pass.
  cp.n_batch = std::min<std::uint32_t>(n_ctx, 512);
  cp.n_ubatch = cp.n_batch;
  cp.n_seq_max = 1;
  cp.n_threads = threads_;
  cp.n_threads_batch = threads_;
  cp.no_perf = true;
  // A new context is made for each request, so nothing cached from an earlier request carries
  // over.
  std::unique_ptr<llama_context, ContextFree> ctx(llama_init_from_model(model, cp));
  if (!ctx) return Failure{"The AI model could not be prepared for this request."};

  auto sampler = make_sampler(vocab, r);
  if (!sampler) return Failure{"The request's grammar is not valid."};

  Generated out;
  out.prompt_tokens = static_cast<unsigned>(tokens.size());
  const auto prompt_start = Clock::now();
  // The prompt is copied because llama_batch_get_one takes a non-const pointer.
  std::vector<llama_token> work(tokens);
  // For example, a 1200-token prompt is decoded as chunks of 512, 512 and 176.
  for (std::size_t at = 0; at < work.size(); at += cp.n_batch) {
    const auto n = static_cast<int32_t>(std::min<std::size_t>(cp.n_batch, work.size() - at));
    if (int rc = llama_decode(ctx.get(), llama_batch_get_one(work.data() + at, n)); rc != 0)
      return Failure{"The AI model failed to read the request (code " + std::to_string(rc) + ")."};
  }
  out.prompt_seconds = seconds_since(prompt_start);

  const auto gen_start = Clock::now();
  std::string bytes;
  std::uint32_t used = static_cast<std::uint32_t>(tokens.size());
  char piece[256];
  while (out.tokens < r.max_tokens) {
    // -1 samples from the logits of the last decoded token.
    llama_token next = llama_sampler_sample(sampler.get(), ctx.get(), -1);
    // An end-of-generation token is neither appended nor counted.
    if (llama_vocab_is_eog(vocab, next)) break;
    // With special false, control tokens render as nothing. A zero or negative length appends no
    // bytes, but the token still counts.
    const int n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, false);
    if (n > 0) bytes.append(piece, static_cast<std::size_t>(n));
    ++out.tokens;
    // The loop stops before decoding the final token, whose logits would go unused, and stops once
    // the next position would reach n_ctx.
    if (out.tokens == r.max_tokens || used + 1 >= n_ctx) break;
    if (int rc = llama_decode(ctx.get(), llama_batch_get_one(&next, 1)); rc != 0)
      return Failure{"The AI model failed while writing (code " + std::to_string(rc) + ")."};
    ++used;
  }
  out.generate_seconds = seconds_since(gen_start);
  out.text = whole_utf8(bytes);
  return out;
}

}  // namespace llm
