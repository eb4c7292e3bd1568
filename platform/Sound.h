// Sound input and mixers over ALSA, behind a table of entry points that tests can replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// An open capture device (opaque to callers).
struct TCaptureDevice;

// The capture format the VU meters ask for.
struct TCaptureRequest {
  unsigned rate = 8000;
  unsigned channels = 2;
  unsigned bitsPerSample = 8;  // 8-bit unsigned samples
  std::size_t periodBytes = 64;
};

// One format the capture device accepts, as its hardware parameters say.
struct TCaptureFormat {
  std::string sampleFormat;  // the sound system's name of the sample format, e.g. "U8", "S16_LE"
  int tag = 1;               // 1 integer PCM, 3 floating point, 6 A-law, 7 mu-law
  unsigned channels = 0;
  unsigned rate = 0;
  unsigned bitsPerSample = 0;
};

// A control of a mixer element mapped onto the report's control model.
struct TMixerControlInfo {
  std::string name;
  uint32_t type = 0;  // control type code, named by MixerControlTypeName
  long minimum = 0;
  long maximum = 0;
};

// A simple mixer element, reported as a destination line.
struct TMixerLineInfo {
  std::string name;
  int componentType = 0;  // index named by MixerComponentTypeName
  std::vector<TMixerControlInfo> controls;
};

struct TMixerInfo {
  std::string name;  // the card's name
  std::vector<TMixerLineInfo> lines;
};

// Control type codes used for the mixer elements' volumes and switches.
constexpr uint32_t kMixerControlVolume = 0x50030001;
constexpr uint32_t kMixerControlMute = 0x20010002;
constexpr uint32_t kMixerControlOnOff = 0x20010001;
// Destination line component indexes.
constexpr int kMixerLineSpeakers = 4;
constexpr int kMixerLineWaveIn = 7;

struct TSoundEntries {
  // Opens the default capture device in the requested format; null with error set on failure.
  std::function<TCaptureDevice*(const TCaptureRequest& request, std::string& error)> openCapture;
  // Reads up to bytes, waiting at most timeoutMs: the byte count, 0 on time-out, a negative error.
  std::function<long(TCaptureDevice* device, uint8_t* buffer, std::size_t bytes, int timeoutMs)> read;
  // Stops the device while the meters are paused, and readies it again afterwards.
  std::function<void(TCaptureDevice* device)> pause;
  std::function<void(TCaptureDevice* device)> resume;
  std::function<void(TCaptureDevice* device)> close;
  // The formats the default capture device accepts; 0 or a negative error code.
  std::function<int(std::vector<TCaptureFormat>& formats, std::string& deviceName)> captureFormats;
  // The number of mixer devices (sound cards).
  std::function<int()> mixerCount;
  // Reads mixer i (0-based); 0 or a negative error code. openFailed tells whether the device itself
  // could not be opened (as opposed to one of its elements failing).
  std::function<int(int index, TMixerInfo& info, bool& openFailed)> readMixer;
  // The sound library's version text.
  std::function<std::string()> version;
};

TSoundEntries& SoundEntries();
TSoundEntries DefaultSoundEntries();
// The sound library's text for an error code.
std::string SoundErrorText(int code);
