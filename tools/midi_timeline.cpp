#include "tools/midi_timeline.h"

#include <algorithm>

namespace {

typedef unsigned __int128 Wide;

// n / d rounded to the nearest integer, halves up.
uint64_t roundedQuotient(Wide n, Wide d) { return static_cast<uint64_t>((2 * n + d) / (2 * d)); }

const uint32_t kLastTick = 0xFFFFFFFFu;

}  // namespace

bool MidiTimeline::build(const MidiFile& file, uint32_t sampleRate) {
  error_.clear();
  segments_.assign(1, Segment());
  meters_.assign(1, Meter());
  events_.clear();
  endFrame_ = 0;
  skippedSysex_ = 0;
  sampleRate_ = sampleRate ? sampleRate : 1;

  smpte_ = file.isSmpteDivision();
  if (smpte_) {
    const int fps = file.smpteFramesPerSecond();
    const int ticksPerFrame = file.smpteTicksPerFrame();
    if (fps <= 0 || ticksPerFrame <= 0) {
      error_ = "the file's time-code division counts no ticks per second";
      return false;
    }
    // 29 stands for 30 frames per second drop-frame: 30000/1001 frames per second.
    tickRateNum_ = static_cast<uint64_t>(fps == 29 ? 30000 : fps) * static_cast<uint64_t>(ticksPerFrame);
    tickRateDen_ = fps == 29 ? 1001 : 1;
  } else {
    division_ = file.division;
    if (division_ == 0) {
      error_ = "the file's division is 0 ticks per quarter note";
      return false;
    }
  }

  // Tempo segments and meters in tick order. Map entries are timed from the
  // previous entry, so their ticks are the running sum of the deltas.
  struct TickMeter {
    uint32_t tick;
    int numerator;
    int denominator;
  };
  std::vector<TickMeter> tickMeters;
  uint64_t tick = 0;
  for (const TempoMapEntry& entry : file.tempoMap) {
    tick = std::min<uint64_t>(tick + entry.delta, kLastTick);
    const uint32_t at = static_cast<uint32_t>(tick);
    if (entry.kind == kTempoMapTempo) {
      if (entry.tempo == 0) continue;  // no usable tempo: the previous one goes on
      Segment& last = segments_.back();
      if (at == last.tick) {
        last.tempo = entry.tempo;
        continue;
      }
      Segment next;
      next.tick = at;
      next.tempo = entry.tempo;
      next.tickTempoSum = last.tickTempoSum + static_cast<uint64_t>(at - last.tick) * last.tempo;
      segments_.push_back(next);
    } else if (entry.kind == kTempoMapTimeSignature) {
      tickMeters.push_back({at, std::max(1, static_cast<int>(entry.numerator)),
                            1 << std::min(6, static_cast<int>(entry.denominatorPower))});
    }
  }
  for (size_t i = 0; i < segments_.size(); ++i) {
    Segment& s = segments_[i];
    s.seconds = secondsAtTick(s.tick);
    if (!smpte_)
      s.ppq = static_cast<double>(s.tick) / static_cast<double>(division_);
    else if (i > 0)
      s.ppq = segments_[i - 1].ppq +
              (s.seconds - segments_[i - 1].seconds) * 1e6 / segments_[i - 1].tempo;
  }
  for (const TickMeter& m : tickMeters) {
    Meter meter;
    meter.seconds = secondsAtTick(m.tick);
    meter.numerator = m.numerator;
    meter.denominator = m.denominator;
    if (m.tick == 0)
      meters_[0] = meter;
    else
      meters_.push_back(meter);
  }

  // The events, in playing order.
  MidiSequenceCursor cursor(file);
  MidiFileEvent event;
  int track = 0;
  uint32_t lastTick = 0;
  while (cursor.next(MidiSequenceCursor::kFinished, event, track)) {
    lastTick = std::max(lastTick, cursor.elapsed());
    if (event.status == 0xF0 || event.status == 0xF7) {
      ++skippedSysex_;
      continue;
    }
    TimedMidiEvent timed;
    timed.frame = frameAt(cursor.elapsed());
    timed.bytes[0] = event.status;
    timed.bytes[1] = event.data1;
    timed.bytes[2] = event.data2;
    events_.push_back(timed);
  }
  for (uint32_t end : file.trackEnds) lastTick = std::max(lastTick, end);
  endFrame_ = frameAt(lastTick);
  return true;
}

const MidiTimeline::Segment& MidiTimeline::segmentAtTick(uint32_t tick) const {
  auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                             [](uint32_t t, const Segment& s) { return t < s.tick; });
  return *(it - 1);  // the first segment starts at tick 0
}

const MidiTimeline::Segment& MidiTimeline::segmentAtSeconds(double seconds) const {
  auto it = std::upper_bound(segments_.begin(), segments_.end(), seconds,
                             [](double t, const Segment& s) { return t < s.seconds; });
  return it == segments_.begin() ? segments_.front() : *(it - 1);
}

double MidiTimeline::secondsAtTick(uint32_t tick) const {
  if (smpte_)
    return static_cast<double>(tick) * static_cast<double>(tickRateDen_) /
           static_cast<double>(tickRateNum_);
  const Segment& s = segmentAtTick(tick);
  const uint64_t sum = s.tickTempoSum + static_cast<uint64_t>(tick - s.tick) * s.tempo;
  return static_cast<double>(sum) / (1e6 * static_cast<double>(division_));
}

uint64_t MidiTimeline::frameAt(uint32_t tick) const {
  if (smpte_)
    return roundedQuotient(static_cast<Wide>(tick) * sampleRate_ * tickRateDen_, tickRateNum_);
  const Segment& s = segmentAtTick(tick);
  const uint64_t sum = s.tickTempoSum + static_cast<uint64_t>(tick - s.tick) * s.tempo;
  return roundedQuotient(static_cast<Wide>(sum) * sampleRate_,
                         static_cast<Wide>(1000000u) * division_);
}

double MidiTimeline::ppqAt(uint64_t frame) const {
  const double t = static_cast<double>(frame) / sampleRate_;
  const Segment& s = segmentAtSeconds(t);
  return s.ppq + (t - s.seconds) * 1e6 / s.tempo;
}

double MidiTimeline::tempoAt(uint64_t frame) const {
  const double t = static_cast<double>(frame) / sampleRate_;
  return 60e6 / segmentAtSeconds(t).tempo;
}

void MidiTimeline::meterAt(uint64_t frame, int& numerator, int& denominator) const {
  const double t = static_cast<double>(frame) / sampleRate_;
  const Meter* found = &meters_.front();
  for (const Meter& m : meters_)
    if (m.seconds <= t) found = &m;
  numerator = found->numerator;
  denominator = found->denominator;
}
