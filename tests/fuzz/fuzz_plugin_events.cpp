// MIDI events as a host hands them over through effProcessEvents, block by
// block, with the transport the host reports. The input is a list of blocks:
//   byte  frames / 4 (0 ends the list; at most 1024 frames)
//   byte  bit 0: a tempo and song position follow (two floats), bit 1: the
//         transport stops
//   byte  number of events (at most 64)
//   per event 8 bytes: type (even: MIDI, odd: another kind), frame offset
//   (signed 16 bits, scaled by the type's upper bits), status, two data bytes
//   and the detune.
// The plug-in starts from its default state for every input.
#include "tests/fuzz/fuzz_plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_plugin::Plugin& plugin = fuzz_plugin::Plugin::instance();
  fuzz::Input input(data, size);
  VstTimeInfo& time = fuzz_plugin::Host::current().time;
  for (int block = 0; block < 64 && !input.empty(); ++block) {
    const int frames = 4 * static_cast<int>(input.byte());
    if (frames == 0)
      break;
    const uint8_t flags = input.byte();
    if (flags & 1) {
      time.tempo = input.f32();
      time.ppqPos = input.f32();
    }
    if (flags & 2)
      time.flags &= ~kVstTransportPlaying;
    else
      time.flags |= kVstTransportPlaying;
    const int count = input.byte() % 65;
    std::vector<VstMidiEvent> midi(static_cast<size_t>(count));
    for (VstMidiEvent& e : midi) {
      const uint8_t type = input.byte();
      const int16_t offset = static_cast<int16_t>(input.u16());
      e.type = (type & 1) ? kVstSysExType : kVstMidiType;
      e.byteSize = sizeof(VstMidiEvent);
      e.deltaFrames = static_cast<int32_t>(offset) * (1 << (type >> 5));
      e.midiData[0] = static_cast<char>(input.byte());
      e.midiData[1] = static_cast<char>(input.byte());
      e.midiData[2] = static_cast<char>(input.byte());
      e.detune = static_cast<char>(input.byte());
      input.byte();
    }
    fuzz::EventBlock<64> list;
    for (VstMidiEvent& e : midi)
      list.addRecord(reinterpret_cast<VstEvent*>(&e));
    fuzz_plugin::dispatch(plugin.effect, effProcessEvents, 0, 0, list.get());
    plugin.process(frames);
    time.ppqPos += frames / 44100.0 * time.tempo / 60.0;
  }
  plugin.restart();
  return 0;
}
