// Writes Qwen2-architecture GGUF models with the real Qwen2 tokenizer and
// generated weights, for the helper's tests and benchmark (no real weights can
// be had on a build machine).
//
//   make-llm-test-model tiny VOCAB.gguf OUT.gguf
//     2 layers, 64 wide. Random weights, plus a planted chain: every token's
//     embedding points at one of a few directions and the output matrix maps
//     each direction to the next token of kNote, then to <|im_end|>. Greedy
//     decoding after any prompt therefore writes kNote and ends the turn, while
//     attention and the feed-forward blocks still run on random weights (their
//     outputs are scaled small enough not to disturb the chain).
//   make-llm-test-model qwen7b VOCAB.gguf OUT.gguf
//     Qwen2.5-7B's shapes (28 layers, 3584 wide, 18944 feed-forward, 28 heads,
//     4 key/value heads) in Q4_K with a Q6_K output matrix, filled by tiling
//     quantised random blocks: the real cost per token, meaningless text.
//
// The file is written as metadata, then each tensor's bytes at its offset, so
// the 4 GB model never sits in memory.
#include "ggml.h"
#include "gguf.h"
#include "llama.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The note the tiny model writes: a faithful note for a log that names
// John 3:16. It ends with a character that the tokenizer splits into byte
// pieces, so a reply cut by max_tokens can end inside a character.
constexpr const char* kNote = "Scriptures referenced\n\nJohn 3:16 \xF0\x9D\x84\x9E";

struct Shapes {
  uint32_t n_embd, n_ff, n_layer, n_head, n_head_kv, n_ctx;
  ggml_type matrix_type, output_type;
};

struct TensorPlan {
  ggml_tensor* tensor;
  std::function<void(std::vector<uint8_t>&)> fill;  // the tensor's bytes
};

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
  std::vector<llama_token> tokens(text.size() + 8);
  int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                         static_cast<int32_t>(tokens.size()), false, false);
  if (n < 0) throw std::runtime_error("tokenize failed");
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

std::vector<uint8_t> f16_bytes(const std::vector<float>& values) {
  std::vector<uint8_t> out(values.size() * sizeof(ggml_fp16_t));
  ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(out.data()),
                        static_cast<int64_t>(values.size()));
  return out;
}

std::vector<uint8_t> f32_bytes(const std::vector<float>& values) {
  std::vector<uint8_t> out(values.size() * sizeof(float));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

class Writer {
 public:
  Writer(const char* vocab_path, const Shapes& s, uint32_t n_vocab) : shapes_(s) {
    gguf_init_params params{true, nullptr};
    gguf_context* vocab = gguf_init_from_file(vocab_path, params);
    if (!vocab) throw std::runtime_error(std::string("cannot read ") + vocab_path);
    gguf_ = gguf_init_empty();
    gguf_set_kv(gguf_, vocab);
    gguf_free(vocab);
    gguf_set_val_str(gguf_, "general.name", "lumarion test model");
    gguf_set_val_u32(gguf_, "qwen2.block_count", s.n_layer);
    gguf_set_val_u32(gguf_, "qwen2.context_length", s.n_ctx);
    gguf_set_val_u32(gguf_, "qwen2.embedding_length", s.n_embd);
    gguf_set_val_u32(gguf_, "qwen2.feed_forward_length", s.n_ff);
    gguf_set_val_u32(gguf_, "qwen2.attention.head_count", s.n_head);
    gguf_set_val_u32(gguf_, "qwen2.attention.head_count_kv", s.n_head_kv);
    gguf_set_val_u32(gguf_, "general.file_type", s.matrix_type == GGML_TYPE_Q4_K ? 15u : 1u);
    ggml_init_params ctx_params{ggml_tensor_overhead() * 512, nullptr, true};
    ctx_ = ggml_init(ctx_params);
    n_vocab_ = n_vocab;
  }
  ~Writer() {
    gguf_free(gguf_);
    ggml_free(ctx_);
  }

  ggml_tensor* add(const std::string& name, ggml_type type, int64_t ne0, int64_t ne1,
                   std::function<void(std::vector<uint8_t>&)> fill) {
    ggml_tensor* t = ne1 > 0 ? ggml_new_tensor_2d(ctx_, type, ne0, ne1) : ggml_new_tensor_1d(ctx_, type, ne0);
    ggml_set_name(t, name.c_str());
    gguf_add_tensor(gguf_, t);
    plans_.push_back({t, std::move(fill)});
    return t;
  }

  void write(const char* out_path) {
    std::string tmp = std::string(out_path) + ".tmp";
    if (!gguf_write_to_file(gguf_, tmp.c_str(), true)) throw std::runtime_error("cannot write " + tmp);
    FILE* f = std::fopen(tmp.c_str(), "r+b");
    if (!f) throw std::runtime_error("cannot reopen " + tmp);
    const size_t data_offset = gguf_get_meta_size(gguf_);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < plans_.size(); ++i) {
      bytes.assign(ggml_nbytes(plans_[i].tensor), 0);
      plans_[i].fill(bytes);
      const size_t offset = data_offset + gguf_get_tensor_offset(gguf_, static_cast<int64_t>(i));
      if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 ||
          std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        throw std::runtime_error("cannot write tensor data");
    }
    // The last tensor's padding, so every tensor lies wholly inside the file.
    const size_t alignment = gguf_get_alignment(gguf_);
    long end = std::ftell(f);
    while (end % static_cast<long>(alignment) != 0) {
      std::fputc(0, f);
      ++end;
    }
    if (std::fclose(f) != 0) throw std::runtime_error("cannot close " + tmp);
    if (std::rename(tmp.c_str(), out_path) != 0) throw std::runtime_error(std::string("cannot rename to ") + out_path);
  }

  const Shapes& shapes() const { return shapes_; }
  uint32_t n_vocab() const { return n_vocab_; }

 private:
  Shapes shapes_;
  uint32_t n_vocab_ = 0;
  gguf_context* gguf_ = nullptr;
  ggml_context* ctx_ = nullptr;
  std::vector<TensorPlan> plans_;
};

std::vector<float> noise(std::mt19937& rng, size_t n, float sigma) {
  std::normal_distribution<float> dist(0.0f, sigma);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Bytes of `type` for a tensor whose rows are `row` values long: a pool of
// quantised random rows, repeated.
std::function<void(std::vector<uint8_t>&)> tiled_quantised(ggml_type type, int64_t row, uint32_t seed) {
  return [type, row, seed](std::vector<uint8_t>& out) {
    const int64_t pool_rows = 64;
    std::mt19937 rng(seed);
    std::vector<float> values = noise(rng, static_cast<size_t>(row * pool_rows), 0.02f);
    std::vector<uint8_t> pool(ggml_row_size(type, row) * pool_rows);
    ggml_quantize_chunk(type, values.data(), pool.data(), 0, pool_rows, row, nullptr);
    for (size_t at = 0; at < out.size(); at += pool.size())
      std::memcpy(out.data() + at, pool.data(), std::min(pool.size(), out.size() - at));
  };
}

void add_layers(Writer& w, const std::function<std::function<void(std::vector<uint8_t>&)>(int64_t, int64_t, float)>& matrix) {
  const Shapes& s = w.shapes();
  const int64_t n_embd_kv = static_cast<int64_t>(s.n_embd) / s.n_head * s.n_head_kv;
  auto ones = [](int64_t n) {
    return [n](std::vector<uint8_t>& out) { out = f32_bytes(std::vector<float>(static_cast<size_t>(n), 1.0f)); };
  };
  auto small = [](int64_t n, uint32_t seed) {
    return [n, seed](std::vector<uint8_t>& out) {
      std::mt19937 rng(seed);
      out = f32_bytes(noise(rng, static_cast<size_t>(n), 0.01f));
    };
  };
  for (uint32_t i = 0; i < s.n_layer; ++i) {
    const std::string p = "blk." + std::to_string(i) + ".";
    const uint32_t seed = 1000 + i * 16;
    w.add(p + "attn_norm.weight", GGML_TYPE_F32, s.n_embd, 0, ones(s.n_embd));
    w.add(p + "attn_q.weight", s.matrix_type, s.n_embd, s.n_embd, matrix(s.n_embd, s.n_embd, 0.02f));
    w.add(p + "attn_k.weight", s.matrix_type, s.n_embd, n_embd_kv, matrix(s.n_embd, n_embd_kv, 0.02f));
    w.add(p + "attn_v.weight", s.matrix_type, s.n_embd, n_embd_kv, matrix(s.n_embd, n_embd_kv, 0.02f));
    w.add(p + "attn_q.bias", GGML_TYPE_F32, s.n_embd, 0, small(s.n_embd, seed + 1));
    w.add(p + "attn_k.bias", GGML_TYPE_F32, n_embd_kv, 0, small(n_embd_kv, seed + 2));
    w.add(p + "attn_v.bias", GGML_TYPE_F32, n_embd_kv, 0, small(n_embd_kv, seed + 3));
    w.add(p + "attn_output.weight", s.matrix_type, s.n_embd, s.n_embd, matrix(s.n_embd, s.n_embd, 0.002f));
    w.add(p + "ffn_norm.weight", GGML_TYPE_F32, s.n_embd, 0, ones(s.n_embd));
    w.add(p + "ffn_gate.weight", s.matrix_type, s.n_embd, s.n_ff, matrix(s.n_embd, s.n_ff, 0.02f));
    w.add(p + "ffn_up.weight", s.matrix_type, s.n_embd, s.n_ff, matrix(s.n_embd, s.n_ff, 0.02f));
    w.add(p + "ffn_down.weight", s.matrix_type, s.n_ff, s.n_embd, matrix(s.n_ff, s.n_embd, 0.002f));
  }
  w.add("output_norm.weight", GGML_TYPE_F32, s.n_embd, 0, ones(s.n_embd));
}

void make_tiny(const char* vocab_path, const char* out_path) {
  llama_model_params mp = llama_model_default_params();
  mp.vocab_only = true;
  llama_model* vocab_model = llama_model_load_from_file(vocab_path, mp);
  if (!vocab_model) throw std::runtime_error(std::string("cannot load the vocabulary ") + vocab_path);
  const llama_vocab* vocab = llama_model_get_vocab(vocab_model);
  const uint32_t n_vocab = static_cast<uint32_t>(llama_vocab_n_tokens(vocab));

  std::vector<llama_token> chain = tokenize(vocab, kNote);
  std::vector<llama_token> end_of_turn = tokenize(vocab, "\n");
  llama_token im_end = -1;
  for (llama_token t = 0; t < static_cast<llama_token>(n_vocab); ++t) {
    char buf[32];
    int n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, true);
    if (n == 10 && std::memcmp(buf, "<|im_end|>", 10) == 0) im_end = t;
  }
  llama_model_free(vocab_model);
  if (im_end < 0) throw std::runtime_error("the vocabulary has no <|im_end|>");
  // Each chain token must be distinct and must not be the newline that ends
  // the chat template's assistant header (that token starts the chain).
  std::set<llama_token> seen(end_of_turn.begin(), end_of_turn.end());
  for (llama_token t : chain)
    if (!seen.insert(t).second) throw std::runtime_error("the planted note repeats a token");

  const Shapes s{64, 96, 2, 4, 2, 4096, GGML_TYPE_F16, GGML_TYPE_F16};
  if (chain.size() + 1 > s.n_embd) throw std::runtime_error("the planted note is too long");
  Writer w(vocab_path, s, n_vocab);

  auto matrix = [](int64_t ne0, int64_t ne1, float sigma) {
    return [ne0, ne1, sigma](std::vector<uint8_t>& out) {
      std::mt19937 rng(static_cast<uint32_t>(ne0 * 7919 + ne1 * 31 + static_cast<int64_t>(sigma * 1e6)));
      out = f16_bytes(noise(rng, static_cast<size_t>(ne0 * ne1), sigma));
    };
  };
  // Direction 0 for every token outside the chain, direction i+1 for chain
  // token i; the output row of chain token i reads direction i, <|im_end|>
  // reads the last one.
  w.add("token_embd.weight", GGML_TYPE_F16, s.n_embd, n_vocab, [&](std::vector<uint8_t>& out) {
    std::mt19937 rng(7);
    std::vector<float> v = noise(rng, static_cast<size_t>(s.n_embd) * n_vocab, 0.01f);
    for (uint32_t t = 0; t < n_vocab; ++t) v[static_cast<size_t>(t) * s.n_embd] += 1.0f;
    for (size_t i = 0; i < chain.size(); ++i) {
      float* row = v.data() + static_cast<size_t>(chain[i]) * s.n_embd;
      row[0] -= 1.0f;
      row[i + 1] += 1.0f;
    }
    out = f16_bytes(v);
  });
  add_layers(w, matrix);
  w.add("output.weight", GGML_TYPE_F16, s.n_embd, n_vocab, [&](std::vector<uint8_t>& out) {
    std::mt19937 rng(11);
    std::vector<float> v = noise(rng, static_cast<size_t>(s.n_embd) * n_vocab, 0.01f);
    for (size_t i = 0; i < chain.size(); ++i) v[static_cast<size_t>(chain[i]) * s.n_embd + i] += 8.0f;
    v[static_cast<size_t>(im_end) * s.n_embd + chain.size()] += 8.0f;
    out = f16_bytes(v);
  });
  w.write(out_path);
  std::fprintf(stderr, "planted note of %zu tokens\n", chain.size());
}

void make_qwen7b(const char* vocab_path, const char* out_path) {
  gguf_init_params params{true, nullptr};
  gguf_context* vocab = gguf_init_from_file(vocab_path, params);
  if (!vocab) throw std::runtime_error(std::string("cannot read ") + vocab_path);
  const int64_t key = gguf_find_key(vocab, "tokenizer.ggml.tokens");
  const uint32_t n_vocab = static_cast<uint32_t>(gguf_get_arr_n(vocab, key));
  gguf_free(vocab);

  const Shapes s{3584, 18944, 28, 28, 4, 32768, GGML_TYPE_Q4_K, GGML_TYPE_Q6_K};
  Writer w(vocab_path, s, n_vocab);
  uint32_t seed = 1;
  auto matrix = [&seed](int64_t ne0, int64_t, float) { return tiled_quantised(GGML_TYPE_Q4_K, ne0, seed++); };
  w.add("token_embd.weight", GGML_TYPE_Q4_K, s.n_embd, n_vocab, tiled_quantised(GGML_TYPE_Q4_K, s.n_embd, 99));
  add_layers(w, matrix);
  w.add("output.weight", GGML_TYPE_Q6_K, s.n_embd, n_vocab, tiled_quantised(GGML_TYPE_Q6_K, s.n_embd, 98));
  w.write(out_path);
}

void quiet_log(ggml_log_level level, const char* text, void*) {
  if (level >= GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make-llm-test-model tiny|qwen7b VOCAB.gguf OUT.gguf\n");
    return 2;
  }
  llama_log_set(quiet_log, nullptr);
  llama_backend_init();
  try {
    const std::string kind = argv[1];
    if (kind == "tiny") {
      make_tiny(argv[2], argv[3]);
    } else if (kind == "qwen7b") {
      make_qwen7b(argv[2], argv[3]);
    } else {
      std::fprintf(stderr, "unknown model kind: %s\n", argv[1]);
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-llm-test-model: %s\n", e.what());
    return 1;
  }
  llama_backend_free();
  return 0;
}
