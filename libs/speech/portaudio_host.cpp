// The system audio backend: PortAudio.
//
// PortAudio scans devices when it initialises, so every listing and every
// open initialises it afresh (its own reference count keeps a running stream
// alive) and a device plugged in later shows up. One lock serialises
// initialisation, termination and device queries, which PortAudio does not
// make thread-safe; the stream callbacks run on PortAudio's own thread.
//
// PortAudio reports no native sample format; streams are opened in 32-bit
// float, PortAudio's own working format, converted from the device by the
// host API.
#include <portaudio.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "mic.h"

#ifdef LUMARION_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef LUMARION_HAVE_JACK
#include <jack/jack.h>
#endif

namespace speech {
namespace {

std::mutex& pa_mutex() {
  static std::mutex m;
  return m;
}

#ifdef LUMARION_HAVE_ALSA
void alsa_silent(const char*, int, const char*, int, const char*, ...) {}
#endif
#ifdef LUMARION_HAVE_JACK
void jack_silent(const char*) {}
#endif

// The host APIs under PortAudio print their probing failures (no sound card,
// no JACK server) to standard error; the program has no use for them.
void quiet_host_apis() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::setenv("JACK_NO_START_SERVER", "1", 0);
#ifdef LUMARION_HAVE_ALSA
    snd_lib_error_set_handler(alsa_silent);
#endif
#ifdef LUMARION_HAVE_JACK
    jack_set_error_function(jack_silent);
    jack_set_info_function(jack_silent);
#endif
  });
}

std::string pa_error_text(PaError e) {
  std::string text = Pa_GetErrorText(e);
  if (e == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo(); info && info->errorText && *info->errorText) {
      text += ": ";
      text += info->errorText;
    }
  }
  return text;
}

// One PortAudio initialisation, released when the last holder goes.
class Session {
 public:
  static rt::Result<std::shared_ptr<Session>> start() {
    quiet_host_apis();
    std::lock_guard lock(pa_mutex());
    PaError e = Pa_Initialize();
    if (e != paNoError) return rt::err(pa_error_text(e));
    return std::shared_ptr<Session>(new Session());
  }
  ~Session() {
    std::lock_guard lock(pa_mutex());
    Pa_Terminate();
  }

 private:
  Session() = default;
};

class PaStreamImpl : public AudioStream {
 public:
  PaStreamImpl(std::shared_ptr<Session> session, std::unique_ptr<CaptureSink> sink, SampleFormat format)
      : session_(std::move(session)), sink_(std::move(sink)), format_(format) {}

  rt::Status open(PaDeviceIndex device, const InputConfig& config) {
    PaStreamParameters in{};
    in.device = device;
    in.channelCount = config.channels == 0 ? 1 : config.channels;
    in.sampleFormat = format_ == SampleFormat::I16 ? paInt16 : format_ == SampleFormat::I32 ? paInt32 : paFloat32;
    channels_ = static_cast<std::size_t>(in.channelCount);
    std::lock_guard lock(pa_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    in.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;
    PaError e = Pa_OpenStream(&stream_, &in, nullptr, config.sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                              &PaStreamImpl::callback, this);
    if (e != paNoError) {
      stream_ = nullptr;
      return rt::err(pa_error_text(e));
    }
    Pa_SetStreamFinishedCallback(stream_, &PaStreamImpl::finished);
    return rt::ok_status();
  }

  rt::Status play() override {
    std::lock_guard lock(pa_mutex());
    if (!stream_) return rt::err("Stream command channel closed");
    PaError e = Pa_StartStream(stream_);
    if (e != paNoError) return rt::err(pa_error_text(e));
    return rt::ok_status();
  }

  ~PaStreamImpl() override {
    if (stream_) {
      stopping_ = true;
      std::lock_guard lock(pa_mutex());
      Pa_StopStream(stream_);
      Pa_CloseStream(stream_);
    }
    sink_.reset();  // closes the channel
  }

 private:
  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PaStreamImpl*>(user);
    if (!input) return paContinue;
    const std::size_t n = frames * self->channels_;
    switch (self->format_) {
      case SampleFormat::I16:
        self->sink_->on_input_i16({static_cast<const std::int16_t*>(input), n});
        break;
      case SampleFormat::I32:
        self->sink_->on_input_i32({static_cast<const std::int32_t*>(input), n});
        break;
      default:
        self->sink_->on_input_f32({static_cast<const float*>(input), n});
        break;
    }
    return paContinue;
  }

  // The host ended the stream on its own (a device unplugged): report it and
  // close the channel so that the consumer sees the end of the input.
  static void finished(void* user) {
    auto* self = static_cast<PaStreamImpl*>(user);
    if (self->stopping_) return;
    CaptureSink::on_error("The input stream stopped.");
    self->sink_->close();
  }

  std::shared_ptr<Session> session_;
  std::unique_ptr<CaptureSink> sink_;
  SampleFormat format_;
  std::size_t channels_ = 1;
  PaStream* stream_ = nullptr;
  std::atomic<bool> stopping_{false};
};

class PaDevice : public AudioDevice {
 public:
  PaDevice(std::shared_ptr<Session> session, PaDeviceIndex index) : session_(std::move(session)), index_(index) {}

  rt::Result<std::string> name() const override {
    std::lock_guard lock(pa_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || !info->name) return rt::err("The device is not available");
    return std::string(info->name);
  }

  rt::Result<InputConfig> default_input_config() const override {
    std::lock_guard lock(pa_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return rt::err("The device is not available");
    if (info->maxInputChannels <= 0) return rt::err("Device does not support input");
    if (!(info->defaultSampleRate >= 1.0) || info->defaultSampleRate > 1e6)
      return rt::err("The device reports no usable sample rate");
    InputConfig c;
    c.sample_rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
    // Mono or stereo: the widest layouts some hosts offer (32 channels on a
    // sound server) would only dilute the voice when mixed down.
    c.channels = static_cast<std::uint16_t>(info->maxInputChannels >= 2 ? 2 : 1);
    c.format = SampleFormat::F32;
    return c;
  }

  rt::Result<std::unique_ptr<AudioStream>> build_input_stream(const InputConfig& config,
                                                              std::unique_ptr<CaptureSink> sink) override {
    auto stream = std::make_unique<PaStreamImpl>(session_, std::move(sink), config.format);
    if (auto opened = stream->open(index_, config); !opened.ok()) return rt::err(opened.error());
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Session> session_;
  PaDeviceIndex index_;
};

class PaHost : public AudioHost {
 public:
  rt::Result<std::vector<std::unique_ptr<AudioDevice>>> input_devices() override {
    auto session = Session::start();
    if (!session.ok()) return rt::err(session.error());
    std::vector<std::unique_ptr<AudioDevice>> out;
    std::lock_guard lock(pa_mutex());
    const PaDeviceIndex n = Pa_GetDeviceCount();
    if (n < 0) return rt::err(pa_error_text(n));
    for (PaDeviceIndex i = 0; i < n; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      if (info && info->maxInputChannels > 0) out.push_back(std::make_unique<PaDevice>(*session, i));
    }
    return out;
  }

  std::unique_ptr<AudioDevice> default_input_device() override {
    auto session = Session::start();
    if (!session.ok()) return nullptr;
    std::lock_guard lock(pa_mutex());
    const PaDeviceIndex i = Pa_GetDefaultInputDevice();
    if (i == paNoDevice || i < 0) return nullptr;
    return std::make_unique<PaDevice>(*session, i);
  }
};

}  // namespace

AudioHost& system_audio_host() {
  static PaHost host;
  return host;
}

}  // namespace speech
