// The speech gate of hands-free listening: cuts the microphone's mono samples into 20 ms frames,
// measures each against a running noise floor and the speaker's level, tests it for voicing, and
// lets only the audio of utterances through, with open/pause/resume/seal/drop decisions.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "dictation/dictation.h"
#include "dictation/mic_stream.h"

namespace velq::dictation {

// The gate's decisions, in the order it makes them.
struct MicCommand {
  enum class Kind { kOpen, kSound, kPause, kResume, kSeal, kDrop };
  Kind kind = Kind::kOpen;
  std::vector<float> samples;   // kSound: unfiltered audio of the open utterance
  std::uint32_t speech_ms = 0;  // kSeal: milliseconds of speech in the utterance
};

// The frame sizes fixed at start for a sample rate.
struct GateGeometry {
  std::uint32_t rate = 0;        // effective rate: at least 8000
  std::uint32_t frame_len = 0;   // samples of one 20 ms frame
  std::uint32_t decimation = 1;  // D: samples averaged into one history value
  std::uint32_t l = 0;           // history values that stand for one frame
};
GateGeometry gate_geometry(std::uint32_t rate);

// The gate's state and rules; one thread at a time.
class SpeechGate {
 public:
  explicit SpeechGate(std::uint32_t rate);

  // Appends one block and answers the commands of every frame it completes.
  std::vector<MicCommand> push(std::span<const float> block);

  const GateGeometry& geometry() const { return geometry_; }

 private:
  struct Biquad {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float step(float x);
  };

  void frame(std::span<const float> samples, std::vector<MicCommand>& out);
  bool voiced() const;

  GateGeometry geometry_;
  std::vector<float> pending_;
  Biquad high_pass_, low_pass_;
  std::vector<float> history_;
  std::deque<std::vector<float>> pre_roll_;
  float floor_db_ = -90.0f;
  float speech_db_ = -90.0f;
  std::uint32_t frames_seen_ = 0;
  std::uint32_t run_frames_ = 0;
  std::uint32_t speech_ms_ = 0;
  std::uint32_t silence_ms_ = 0;
  std::uint32_t open_ms_ = 0;
  bool is_open_ = false;
  bool is_paused_ = false;
};

// The wire form of a command: a JSON gate record, or the samples as little-endian floats.
std::string gate_record(const MicCommand& command);
std::string audio_frame_bytes(std::span<const float> samples);

// Gate thread body: runs until every sender of `blocks` is gone or the channel closes.
void run_speech_gate(std::uint32_t rate, Channel<MicBlock>::Receiver blocks,
                     std::shared_ptr<PageChannel> channel);

// Any thread. Starts the gate on a detached thread and answers its block sender.
Channel<MicBlock>::Sender start_speech_gate(std::uint32_t rate,
                                            std::shared_ptr<PageChannel> channel);

}  // namespace velq::dictation
