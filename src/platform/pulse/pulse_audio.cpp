// Microphones through libpulse's asynchronous API: one threaded main loop per connection, one
// connection for each stream. Every wait for the server is bounded, so a server that does not
// answer looks like one without microphones.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/audio.h"

namespace velq::platform {
namespace {

constexpr auto kServerWait = std::chrono::seconds(3);
constexpr std::string_view kNoAnswer = "the sound server does not answer";

struct SourceInfo {
  InputDevice device;
  bool monitor = false;
  pa_sample_spec spec{};
};

// A context on its own threaded main loop. All members but the constructor and destructor
// are called with the loop locked (Locked).
class Connection {
 public:
  Connection() : loop_(pa_threaded_mainloop_new()) {
    if (loop_) context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Velquor Ziduviz");
  }
  ~Connection() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and waits until the context is ready.
  Result<void> connect() {
    if (!context_) return unexpected(backend_error("cannot create a sound server context"));
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      return unexpected(backend_error(pa_strerror(pa_context_errno(context_))));
    }
    Locked hold(*this);
    const bool settled = wait_until([&] {
      const auto state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return unexpected(backend_error(kNoAnswer));
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return unexpected(backend_error(pa_strerror(pa_context_errno(context_))));
    }
    return {};
  }

  // Waits, lock held, until `done` holds or the server's time is up; the loop thread runs the
  // callbacks meanwhile.
  template <class Pred>
  bool wait_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + kServerWait;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pa_threaded_mainloop_lock(loop_);
    }
    return true;
  }
  // Waits for an operation to finish; false (and the operation cancelled) on time-out.
  bool finish(pa_operation* operation) {
    if (!operation) return false;
    const bool done = wait_until([&] {
      return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
    });
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
  }
  std::string error_text() { return pa_strerror(pa_context_errno(context_)); }

  pa_context* context() { return context_; }

  class Locked {
   public:
    explicit Locked(Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct Listing {
  std::string default_source;
  std::vector<SourceInfo> sources;
};

Result<Listing> list_sources() {
  Connection connection;
  VELQ_RETURN_IF_ERROR(connection.connect());
  Connection::Locked hold(connection);
  Listing listing;
  auto on_server = [](pa_context*, const pa_server_info* info, void* data) {
    if (info && info->default_source_name) {
      static_cast<Listing*>(data)->default_source = info->default_source_name;
    }
  };
  auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol || !info) return;
    SourceInfo source;
    source.device.id = info->name ? info->name : "";
    source.device.name = info->description ? info->description : source.device.id;
    source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    source.spec = info->sample_spec;
    static_cast<Listing*>(data)->sources.push_back(std::move(source));
  };
  if (!connection.finish(pa_context_get_server_info(connection.context(), on_server, &listing)) ||
      !connection.finish(
          pa_context_get_source_info_list(connection.context(), on_source, &listing))) {
    return unexpected(backend_error(kNoAnswer));
  }
  return listing;
}

pa_sample_format_t pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::kI16: return PA_SAMPLE_S16LE;
    case SampleFormat::kI32: return PA_SAMPLE_S32LE;
    case SampleFormat::kF32: return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::kU8: return PA_SAMPLE_U8;
    default: return PA_SAMPLE_INVALID;
  }
}

std::string stream_error(int error) {
  switch (error) {
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED: return std::string(kDeviceGone);
    case PA_ERR_NOTSUPPORTED: return "The requested stream configuration is not supported by the device.";
    case PA_ERR_INVALID: return "The requested device does not support this capability (invalid argument)";
    default: return backend_error(pa_strerror(error));
  }
}

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(AudioData on_data, AudioError on_error, std::size_t sample_size)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)), sample_size_(sample_size) {}

  ~PulseInputStream() override {
    if (stream_) {
      Connection::Locked hold(connection_);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    // The connection's destructor ends the loop thread before the callbacks go.
  }

  Result<void> open(const InputDevice& device, StreamConfig config, SampleFormat format) {
    if (auto connected = connection_.connect(); !connected) return connected;
    Connection::Locked hold(connection_);
    const pa_sample_spec spec{pulse_format(format), config.rate,
                              static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return unexpected(stream_error(spec.format == PA_SAMPLE_INVALID ? PA_ERR_NOTSUPPORTED
                                                                      : PA_ERR_INVALID));
    }
    stream_ = pa_stream_new(connection_.context(), "dictation", &spec, nullptr);
    if (!stream_) return unexpected(stream_error(pa_context_errno(connection_.context())));
    pa_stream_set_read_callback(stream_, on_read, this);
    pa_stream_set_state_callback(stream_, on_state, this);
    // 20 ms fragments; the server's default delivers about 2 s at a time.
    const pa_buffer_attr buffer{std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1),
                                std::uint32_t(-1),
                                static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec))};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, device.id.c_str(), &buffer, flags) < 0) {
      return unexpected(stream_error(pa_context_errno(connection_.context())));
    }
    const bool settled = connection_.wait_until([&] {
      const auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return unexpected(backend_error(kNoAnswer));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return unexpected(stream_error(pa_context_errno(connection_.context())));
    }
    ready_ = true;
    return {};
  }

  Result<void> start() override {
    Connection::Locked hold(connection_);
    if (failed_) return unexpected(last_error_);
    if (!connection_.finish(pa_stream_cork(stream_, 0, nullptr, nullptr))) {
      return unexpected(backend_error(kNoAnswer));
    }
    return {};
  }

 private:
  // Loop thread.
  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    const void* bytes = nullptr;
    std::size_t length = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0 &&
           length > 0) {
      // A hole (no data) is skipped; after an error nothing more is delivered.
      if (bytes && !self->failed_) {
        try {
          self->on_data_(bytes, length / self->sample_size_);
        } catch (...) {
        }
      }
      pa_stream_drop(stream);
    }
  }
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    const auto state = pa_stream_get_state(stream);
    if (PA_STREAM_IS_GOOD(state) || self->failed_ || !self->ready_) return;
    self->failed_ = true;
    self->last_error_ = stream_error(pa_context_errno(pa_stream_get_context(stream)));
    try {
      self->on_error_(self->last_error_);
    } catch (...) {
    }
  }

  Connection connection_;
  pa_stream* stream_ = nullptr;
  AudioData on_data_;
  AudioError on_error_;
  std::size_t sample_size_;
  bool ready_ = false;   // loop lock
  bool failed_ = false;  // loop lock
  std::string last_error_;
};

class PulseAudioHost final : public AudioHost {
 public:
  Result<std::vector<InputDevice>> input_devices() override {
    VELQ_ASSIGN_OR_RETURN(auto listing, list_sources());
    std::vector<InputDevice> devices;
    for (const auto& source : listing.sources) {
      if (!source.monitor) devices.push_back(source.device);
    }
    return devices;
  }

  Result<std::optional<InputDevice>> default_input_device() override {
    VELQ_ASSIGN_OR_RETURN(auto listing, list_sources());
    const SourceInfo* first = nullptr;
    for (const auto& source : listing.sources) {
      if (source.monitor) continue;
      if (source.device.id == listing.default_source) return std::optional(source.device);
      if (!first) first = &source;
    }
    if (!first) return std::optional<InputDevice>();
    return std::optional(first->device);
  }

  Result<DeviceConfig> default_input_config(const InputDevice& device) override {
    VELQ_ASSIGN_OR_RETURN(auto listing, list_sources());
    for (const auto& source : listing.sources) {
      if (source.device.id != device.id) continue;
      DeviceConfig config;
      config.stream = {source.spec.channels, source.spec.rate};
      // Other formats are asked for as float; the server converts them.
      switch (source.spec.format) {
        case PA_SAMPLE_S16LE: config.format = SampleFormat::kI16; break;
        case PA_SAMPLE_S32LE: config.format = SampleFormat::kI32; break;
        default: config.format = SampleFormat::kF32; break;
      }
      return config;
    }
    return unexpected(std::string(kDeviceGone));
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                          StreamConfig config, SampleFormat format,
                                                          AudioData on_data,
                                                          AudioError on_error) override {
    const std::size_t sample_size = pa_sample_size_of_format(
        pulse_format(format) == PA_SAMPLE_INVALID ? PA_SAMPLE_U8 : pulse_format(format));
    auto stream = std::make_unique<PulseInputStream>(std::move(on_data), std::move(on_error),
                                                     sample_size);
    VELQ_RETURN_IF_ERROR(stream->open(device, config, format));
    return std::unique_ptr<InputStream>(std::move(stream));
  }
};

}  // namespace

std::unique_ptr<AudioHost> make_audio_host() { return std::make_unique<PulseAudioHost>(); }

}  // namespace velq::platform
