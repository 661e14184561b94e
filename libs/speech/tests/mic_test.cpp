/*
 * Checks the capture path from device samples to the audio channel: interleaved 16-bit, 32-bit or
 * float frames are mixed to mono floats, a CaptureSink resamples them to 16 kHz and sends each
 * block it produces over an audio channel, and a receiver drains that channel until the sender
 * closes. A WavFileHost presents WAV files as input devices, so Microphone::open, device listing
 * and format refusal run against files the tests make with the sox command, which must be on the
 * path. The last test runs against the machine's own audio system.
 */
#include "mic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "test_support.h"
#include "wav_source.h"

namespace speech {
namespace {

using test::TempDir;

TEST(MonoMix, ScalesAndAveragesEachFrame) {
  // Frame 0 cancels to exactly 0; frame 1 is 32767/32768, so 16-bit samples are scaled by 1/32768
  // and then averaged over the two channels.
  const std::vector<std::int16_t> stereo = {16384, -16384, 32767, 32767};
  const auto mono = mix_to_mono(std::span<const std::int16_t>(stereo), 2);
  ASSERT_EQ(mono.size(), 2u);
  EXPECT_EQ(mono[0], 0.0f);
  EXPECT_NEAR(mono[1], 0.99997f, 5e-6f);

  // 32-bit samples scale by 1/2^31: INT32_MIN gives exactly -1 and 2^30 gives 0.5.
  const std::vector<std::int32_t> i32 = {INT32_MIN, 0, 1 << 30};
  const auto m32 = mix_to_mono(std::span<const std::int32_t>(i32), 1);
  EXPECT_EQ(m32, (std::vector<float>{-1.0f, 0.0f, 0.5f}));

  // The last frame may be short; it is still divided by the full width.
  const std::vector<float> f = {0.5f, 0.5f, 0.25f, 0.75f, 0.3f};
  const auto mf = mix_to_mono(std::span<const float>(f), 2);
  ASSERT_EQ(mf.size(), 3u);
  EXPECT_FLOAT_EQ(mf[0], 0.5f);
  EXPECT_FLOAT_EQ(mf[1], 0.5f);
  EXPECT_FLOAT_EQ(mf[2], 0.15f);

  // A device that reports no channels is read one sample a frame.
  EXPECT_EQ(mix_to_mono(std::span<const float>(f), 0).size(), 5u);
  // Silence sums from -0.0 and stays -0.0.
  const std::vector<float> zeros = {-0.0f, -0.0f};
  // signbit is checked because -0.0 and 0.0 compare equal, so an equality test could not tell them
  // apart.
  EXPECT_TRUE(std::signbit(mix_to_mono(std::span<const float>(zeros), 2)[0]));
}

TEST(CaptureSink, SendsOnlyWhatTheResamplerProduces) {
  auto ch = audio_channel();
  // The input rate equals the 16 kHz output, so the shortfall below is the resampler's own
  // hold-back, not a rate change.
  CaptureSink sink(std::move(ch.sender), 16000, 2);
  // 11 stereo frames are 11 mono samples: not enough for an output sample.
  sink.on_input_i16(std::vector<std::int16_t>(22, 1000));
  EXPECT_FALSE(ch.receiver.try_recv().has_value());
  // 100 more mono samples make 111 in all; the one chunk sent holds 99.
  sink.on_input_i16(std::vector<std::int16_t>(200, 1000));
  auto chunk = ch.receiver.try_recv();
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->size(), 111u - 12u);  // 111 mono samples so far, 12 held back
}

TEST(AudioChannel, ReceiverTakesEverythingQueuedAndSeesTheClose) {
  auto ch = audio_channel();
  std::vector<float> got;
  EXPECT_EQ(ch.receiver.recv_all(std::chrono::milliseconds(10), got), AudioReceiver::Recv::Timeout);
  // Two sends queue two chunks; a single recv_all appends both, in order, to got.
  ASSERT_TRUE(ch.sender.send({1, 2}));
  ASSERT_TRUE(ch.sender.send({3}));
  EXPECT_EQ(ch.receiver.recv_all(std::chrono::milliseconds(10), got), AudioReceiver::Recv::Data);
  EXPECT_EQ(got, (std::vector<float>{1, 2, 3}));

  // Chunks sent before the close are still delivered, then the close.
  std::thread producer([s = std::move(ch.sender)]() mutable {
    s.send({4});
    s.close();
  });
  producer.join();
  got.clear();
  EXPECT_EQ(ch.receiver.recv_all(std::chrono::seconds(1), got), AudioReceiver::Recv::Data);
  EXPECT_EQ(got, (std::vector<float>{4}));
  // With the queued chunk taken, this call reports Closed rather than waiting out its one-second
  // timeout.
  EXPECT_EQ(ch.receiver.recv_all(std::chrono::seconds(1), got), AudioReceiver::Recv::Closed);

  // A send after the receiver is gone is refused and dropped.
  auto ch2 = audio_channel();
  { AudioReceiver gone = std::move(ch2.receiver); }
  EXPECT_FALSE(ch2.sender.send({1}));
}

// Zero crossings per second of 16 kHz audio, leaving out the filter's start.
double crossings_per_second(const std::vector<float>& s) {
  int n = 0;
  // Indices start at 101, so the first pair compared is samples 100 and 101 and the first 100
  // samples are left out.
  for (std::size_t i = 101; i < s.size(); ++i) n += (s[i - 1] < 0) != (s[i] < 0);
  // The count is divided by the remaining length in seconds; a 440 Hz sine crosses zero twice a
  // cycle, which is the 880 the tests expect.
  return n / (static_cast<double>(s.size() - 100) / kSampleRate);
}

TEST(WavCapture, EveryAcceptedFormatArrivesAsSixteenKilohertzMono) {
  TempDir dir;
  struct Row {
    std::string sox_format;
    int rate;
    int channels;
    SampleFormat format;
  };
  // Rows cover rates above and below 16 kHz, a six-channel float file and one already at 16 kHz
  // mono.
  const Row rows[] = {
      {"-b 16 -e signed-integer", 48000, 2, SampleFormat::I16},
      {"-b 16 -e signed-integer", 8000, 1, SampleFormat::I16},
      {"-b 32 -e signed-integer", 44100, 1, SampleFormat::I32},
      {"-b 32 -e floating-point", 22050, 6, SampleFormat::F32},
      {"-b 32 -e floating-point", 16000, 1, SampleFormat::F32},
  };
  for (const auto& r : rows) {
    const std::string wav = dir.file("tone-" + std::to_string(r.rate) + "-" + std::to_string(r.channels) + ".wav");
    test::sh("sox -n -r " + std::to_string(r.rate) + " -c " + std::to_string(r.channels) + " " + r.sox_format +
             " '" + wav + "' synth 2 sine 440 vol 0.5");
    auto info = probe_wav(wav);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->format, r.format);
    EXPECT_EQ(info->channels, r.channels);
    const auto audio = test::capture_file(wav);
    // Two seconds at 16 kHz is 32000 samples; the 40-sample margin covers the 12 or 24 samples
    // held back elsewhere.
    EXPECT_NEAR(static_cast<double>(audio.size()), 32000.0, 40.0) << wav;
    EXPECT_NEAR(crossings_per_second(audio), 880.0, 5.0) << wav;
    float peak = 0;
    for (float x : audio) peak = std::max(peak, std::abs(x));
    // vol 0.5 puts the tone's peak at half of full scale, so this checks that scaling and mixing
    // keep the level for every format and channel count.
    EXPECT_NEAR(peak, 0.5f, 0.02f) << wav;
  }
}

TEST(WavCapture, RefusedFormatsAndUnreadableFilesGiveTheOpenErrors) {
  TempDir dir;
  struct Row {
    std::string sox_format;
    std::string error;
  };
  // The first three are well-formed WAV files whose sample encoding is refused at open; a-law
  // fails earlier, while the header is read.
  const Row rows[] = {{"-b 24 -e signed-integer", "Unsupported microphone format: I24"},
                      {"-b 8 -e unsigned-integer", "Unsupported microphone format: U8"},
                      {"-b 64 -e floating-point", "Unsupported microphone format: F64"},
                      {"-e a-law", "Could not read microphone settings: unsupported WAV encoding (format tag 6)"}};
  int i = 0;
  for (const auto& r : rows) {
    const std::string wav = dir.file("f" + std::to_string(i++) + ".wav");
    test::sh("sox -n -r 16000 -c 1 " + r.sox_format + " '" + wav + "' synth 0.5 sine 440");
    WavFileHost host({wav});
    auto mic = Microphone::open(host, std::nullopt);
    ASSERT_FALSE(mic.ok()) << wav;
    EXPECT_EQ(mic.error(), r.error);
  }

  // Forged headers: 5000 channels, 0 Hz, 4 GHz.
  struct Forged {
    std::uint16_t channels;
    std::uint32_t rate;
    std::string error;
  };
  const Forged forged[] = {
      {5000, 16000, "Could not read microphone settings: WAV file has too many channels (5000)"},
      {1, 0, "Could not read microphone settings: WAV sample rate of 0 Hz is out of range"},
      {2, 4000000000u, "Could not read microphone settings: WAV sample rate of 4000000000 Hz is out of range"},
  };
  for (const auto& f : forged) {
    // A 44-byte PCM header: RIFF and WAVE tags, a 16-byte fmt chunk with format tag 1, channels at
    // bytes 22–23 and the rate at 24–27, both little-endian, 16 bits per sample at byte 34, and a
    // data chunk tag at 36 with size zero; byte rate and block align stay zero.
    unsigned char h[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
    h[22] = static_cast<unsigned char>(f.channels & 0xFF);
    h[23] = static_cast<unsigned char>(f.channels >> 8);
    // The rate goes in least significant byte first; 4000000000 still fits the 32-bit field.
    for (int k = 0; k < 4; ++k) h[24 + k] = static_cast<unsigned char>(f.rate >> (8 * k));
    h[34] = 16;
    std::memcpy(h + 36, "data", 4);
    const std::string path = dir.file("forged.wav");
    test::write_bytes(path, reinterpret_cast<const char*>(h), sizeof h);
    WavFileHost forged_host({path});
    auto m = Microphone::open(forged_host, std::nullopt);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), f.error);
  }

  const std::string text = dir.file("notes.wav");
  test::write_bytes(text, "not audio at all", 16);
  WavFileHost host({text});
  auto mic = Microphone::open(host, std::nullopt);
  ASSERT_FALSE(mic.ok());
  EXPECT_EQ(mic.error(), "Could not read microphone settings: not a WAV file");

  WavFileHost missing({dir.file("absent.wav")});
  auto absent = Microphone::open(missing, std::nullopt);
  ASSERT_FALSE(absent.ok());
  // rfind at position 0 checks only that the message starts with this prefix, since the rest
  // depends on the path and the open error.
  EXPECT_EQ(absent.error().rfind("Could not read microphone settings: cannot open ", 0), 0u) << absent.error();
}

TEST(WavCapture, TruncatedFileDeliversWhatIsThere) {
  TempDir dir;
  const std::string wav = dir.file("full.wav");
  test::sh("sox -n -r 16000 -c 2 -b 16 '" + wav + "' synth 1 sine 300 vol 0.5");
  auto bytes = test::read_bytes(wav);
  auto info = probe_wav(wav);
  ASSERT_TRUE(info.ok()) << info.error();
  const std::string cut = dir.file("cut.wav");
  // Half the data and one odd byte: the header still announces all of it.
  const std::size_t keep = info->data_offset + 32000 + 1;
  ASSERT_GT(bytes.size(), keep);
  test::write_bytes(cut, bytes.data(), keep);
  const auto audio = test::capture_file(cut);
  // 8000 mono samples less the 12 the resampler holds back; the odd byte adds nothing.
  EXPECT_EQ(audio.size(), 8000u - 12u);
}

TEST(Microphone, DeviceChoiceByExactNameWithSilentFallback) {
  TempDir dir;
  const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
  test::sh("sox -n -r 16000 -c 1 -b 16 '" + a + "' synth 0.5 sine 300");
  test::sh("sox -n -r 8000 -c 1 -b 16 '" + b + "' synth 1 sine 300");
  WavFileHost host({a, b});
  EXPECT_EQ(list_input_devices(host), (std::vector<std::string>{a, b}));

  auto count = [&](const std::optional<std::string>& name) {
    auto mic = Microphone::open(host, name);
    EXPECT_TRUE(mic.ok()) << mic.error();
    return mic.ok() ? test::drain(*mic).size() : 0;
  };
  // The counts differ, so each shows which file opened: a is 0.5 s at 16 kHz, b is 1 s at 8 kHz
  // resampled to 16000 samples with a 24-sample shortfall, twice the 12 of a 16 kHz input.
  const std::size_t from_a = 8000 - 12, from_b = 16000 - 24;
  EXPECT_EQ(count(b), from_b);
  EXPECT_EQ(count(a), from_a);
  EXPECT_EQ(count(std::nullopt), from_a);            // the default is the first
  EXPECT_EQ(count(std::string()), from_a);           // "" is no name
  EXPECT_EQ(count(std::string("nothing")), from_a);  // unknown name: the default, no error
  EXPECT_EQ(count(" " + b), from_a);                 // names match exactly

  WavFileHost none({});
  auto mic = Microphone::open(none, std::string("anything"));
  ASSERT_FALSE(mic.ok());
  EXPECT_EQ(mic.error(), "No microphone found.");
  EXPECT_TRUE(list_input_devices(none).empty());
}

TEST(Microphone, DroppingTheStreamClosesTheChannelAtOnce) {
  TempDir dir;
  const std::string wav = dir.file("long.wav");
  test::sh("sox -n -r 48000 -c 2 -b 16 '" + wav + "' synth 30 sine 300");
  // With realtime delivery the 30 s file is far from finished when the stream is dropped.
  WavFileHost host({wav}, {.realtime = true, .buffer_frames = 0});
  auto mic = Microphone::open(host, std::nullopt);
  ASSERT_TRUE(mic.ok()) << mic.error();
  std::vector<float> got;
  ASSERT_EQ(mic->receiver.recv_all(std::chrono::seconds(2), got), AudioReceiver::Recv::Data);
  // Delivered as a sound card would: 10 ms buffers in real time.
  EXPECT_LT(got.size(), 16000u);
  // Time runs from the reset to the Closed result, which must come long before the file would have
  // ended.
  const auto t0 = std::chrono::steady_clock::now();
  mic->stream.reset();
  got.clear();
  // Data may still arrive between the reset and the close; the loop discards it and stops only on
  // Closed.
  while (mic->receiver.recv_all(std::chrono::milliseconds(100), got) != AudioReceiver::Recv::Closed) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(SystemAudio, NoInputDeviceMeansNoMicrophone) {
  // The machines this runs on have no sound card; where one exists this
  // checks only that listing works.
  const auto names = list_input_devices();
  if (!names.empty()) GTEST_SKIP() << "this machine has input devices";
  // The overload without a host opens from the machine's audio system.
  auto mic = Microphone::open(std::nullopt);
  ASSERT_FALSE(mic.ok());
  EXPECT_EQ(mic.error(), "No microphone found.");
}

}  // namespace
}  // namespace speech
