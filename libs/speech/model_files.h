// Structural checks of model files before whisper.cpp reads them. whisper.cpp
// trusts the sizes in a file: a truncated or foreign file can make it
// allocate without bound or abort, so a file is walked first (header, vocabulary,
// every tensor's header and the extent of its data) without loading anything.
#pragma once

#include <string>

namespace speech {

// A ggml Whisper model: header, mel filters, vocabulary and tensors, all
// complete and of plausible sizes.
bool whisper_file_looks_valid(const std::string& path);
// A ggml Silero voice detector of the 16 kHz layout whisper.cpp builds.
bool vad_file_looks_valid(const std::string& path);

}  // namespace speech
