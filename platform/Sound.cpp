/*
 * Captures audio, lists capture formats and reads mixer controls through ALSA, all reached through
 * a table of function pointers. DefaultSoundEntries fills the table with the Alsa functions below,
 * and SoundEntries keeps one copy of it for callers. A capture device is opened, read, paused and
 * resumed, and closed through the same table. The TCaptureDevice that openCapture returns is owned
 * by the caller until close deletes it.
 */
#include "platform/Sound.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

// Holds the PCM handle and the bytes per frame that AlsaRead uses to turn byte counts into frames
// and back.
struct TCaptureDevice {
  snd_pcm_t* pcm = nullptr;
  unsigned frameBytes = 2;
};

namespace {

TCaptureDevice* AlsaOpenCapture(const TCaptureRequest& req, std::string& error) {
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (rc < 0) {
    error = std::string("no capture device (") + snd_strerror(rc) + ")";
    return nullptr;
  }
  // At least 1, so the divisions below never divide by zero: 1 channel at 4 bits gives 0, which
  // becomes 1.
  const unsigned frameBytes = std::max(1u, req.channels * req.bitsPerSample / 8);
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = req.rate;
  // Sizes are in frames: 2 channels at 8 bits make 2 bytes a frame, so 4096 bytes give a period of
  // 2048 frames and a buffer of 18432.
  snd_pcm_uframes_t period = req.periodBytes / frameBytes;
  snd_pcm_uframes_t buffer = period * 9;  // nine periods, as many as the meters keep queued
  int dir = 0;
  // Each comma expression sets step before its call, so when the chain stops at the first negative
  // result, step names the stage that refused.
  const char* step = "hardware parameters";
  if ((rc = snd_pcm_hw_params_any(pcm, hw)) >= 0 &&
      (step = "access", rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
      (step = "sample format", rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_U8)) >= 0 &&
      (step = "channels", rc = snd_pcm_hw_params_set_channels(pcm, hw, req.channels)) >= 0 &&
      (step = "rate", rc = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir)) >= 0 &&
      (step = "period", rc = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir)) >= 0 &&
      (step = "buffer", rc = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) >= 0 &&
      (step = "hardware parameters", rc = snd_pcm_hw_params(pcm, hw)) >= 0 &&
      (step = "prepare", rc = snd_pcm_prepare(pcm)) >= 0) {
    auto* d = new TCaptureDevice;
    d->pcm = pcm;
    d->frameBytes = frameBytes;
    return d;
  }
  error = std::string("capture device refused the ") + step + " (" + snd_strerror(rc) + ")";
  snd_pcm_close(pcm);
  return nullptr;
}

// Returns the bytes read (whole frames only), 0 when nothing came within the timeout or an error
// was recovered from, or a negative ALSA error. A stream still in the prepared state, whether just
// opened or resumed, is started first.
long AlsaRead(TCaptureDevice* d, uint8_t* buffer, std::size_t bytes, int timeoutMs) {
  if (!d || !d->pcm) return -EBADF;
  snd_pcm_uframes_t frames = bytes / d->frameBytes;
  if (snd_pcm_state(d->pcm) == SND_PCM_STATE_PREPARED) {
    int rc = snd_pcm_start(d->pcm);
    if (rc < 0) return rc;
  }
  int w = snd_pcm_wait(d->pcm, timeoutMs);
  if (w == 0) return 0;
  if (w < 0) {
    // With silent set, recovery restarts the stream after an overrun or suspend; the caller then
    // sees 0 and simply reads again.
    int rc = snd_pcm_recover(d->pcm, w, 1);
    return rc < 0 ? rc : 0;
  }
  snd_pcm_sframes_t got = snd_pcm_readi(d->pcm, buffer, frames);
  // The device is non-blocking, so a wake with no frames yet gives -EAGAIN, which counts as
  // nothing read.
  if (got == -EAGAIN) return 0;
  if (got < 0) {
    int rc = snd_pcm_recover(d->pcm, static_cast<int>(got), 1);
    return rc < 0 ? rc : 0;
  }
  return static_cast<long>(got) * d->frameBytes;
}

// Dropping discards captured frames, and resuming prepares the stream again, so the next AlsaRead
// starts it.
void AlsaPause(TCaptureDevice* d) {
  if (d && d->pcm) snd_pcm_drop(d->pcm);
}

void AlsaResume(TCaptureDevice* d) {
  if (d && d->pcm) snd_pcm_prepare(d->pcm);
}

void AlsaClose(TCaptureDevice* d) {
  if (!d) return;
  if (d->pcm) {
    snd_pcm_drop(d->pcm);
    snd_pcm_close(d->pcm);
  }
  delete d;
}

// A-law and mu-law each get their own tag, float formats get 3, and every other format gets 1.
int FormatTag(snd_pcm_format_t f) {
  if (f == SND_PCM_FORMAT_A_LAW) return 6;
  if (f == SND_PCM_FORMAT_MU_LAW) return 7;
  if (snd_pcm_format_float(f) == 1) return 3;
  return 1;
}

// Tests every ALSA format, then 1 and 2 channels, then six common rates, each test on its own
// against the device's full range. Lists each combination that passes all three, and returns 0 or
// a negative ALSA error; out is cleared first.
int AlsaCaptureFormats(std::vector<TCaptureFormat>& out, std::string& deviceName) {
  out.clear();
  deviceName = "default";
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (rc < 0) return rc;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  rc = snd_pcm_hw_params_any(pcm, hw);
  if (rc < 0) {
    snd_pcm_close(pcm);
    return rc;
  }
  static const unsigned kRates[] = {8000, 11025, 16000, 22050, 44100, 48000};
  for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
    auto fmt = static_cast<snd_pcm_format_t>(f);
    const char* name = snd_pcm_format_name(fmt);
    // Skips format numbers that have no name or that the device rejects.
    if (!name || snd_pcm_hw_params_test_format(pcm, hw, fmt) < 0) continue;
    int bits = snd_pcm_format_physical_width(fmt);
    if (bits <= 0) continue;
    for (unsigned ch = 1; ch <= 2; ++ch) {
      if (snd_pcm_hw_params_test_channels(pcm, hw, ch) < 0) continue;
      for (unsigned r : kRates) {
        if (snd_pcm_hw_params_test_rate(pcm, hw, r, 0) < 0) continue;
        out.push_back({name, FormatTag(fmt), ch, r, static_cast<unsigned>(bits)});
      }
    }
  }
  snd_pcm_close(pcm);
  return 0;
}

int AlsaMixerCount() {
  int card = -1, n = 0;
  while (snd_card_next(&card) == 0 && card >= 0) ++n;
  return n;
}

// Card numbers may have gaps, so a zero-based position is mapped by walking the cards; -1 when
// there are fewer cards than the index.
int CardNumber(int index) {
  int card = -1, n = 0;
  while (snd_card_next(&card) == 0 && card >= 0) {
    if (n++ == index) return card;
  }
  return -1;
}

// openFailed stays true until the mixer is attached and loaded, so the caller can tell a card it
// could not open from a card with no active elements.
int AlsaReadMixer(int index, TMixerInfo& info, bool& openFailed) {
  info = {};
  openFailed = true;
  int card = CardNumber(index);
  if (card < 0) return -ENODEV;
  char* name = nullptr;
  if (snd_card_get_name(card, &name) == 0 && name) {
    info.name = name;
    free(name);
  }
  snd_mixer_t* mixer = nullptr;
  int rc = snd_mixer_open(&mixer, 0);
  if (rc < 0) return rc;
  std::string hw = "hw:" + std::to_string(card);
  if ((rc = snd_mixer_attach(mixer, hw.c_str())) < 0 || (rc = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0 ||
      (rc = snd_mixer_load(mixer)) < 0) {
    snd_mixer_close(mixer);
    return rc;
  }
  openFailed = false;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
    if (!snd_mixer_selem_is_active(e)) continue;
    TMixerLineInfo line;
    line.name = snd_mixer_selem_get_name(e);
    const bool playback = snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_playback_switch(e);
    // Any element with a playback control counts as speakers; the others count as capture lines.
    line.componentType = playback ? kMixerLineSpeakers : kMixerLineWaveIn;
    long lo = 0, hi = 0;
    if (snd_mixer_selem_has_playback_volume(e)) {
      snd_mixer_selem_get_playback_volume_range(e, &lo, &hi);
      line.controls.push_back({"Playback Volume", kMixerControlVolume, lo, hi});
    }
    if (snd_mixer_selem_has_playback_switch(e)) line.controls.push_back({"Playback Switch", kMixerControlMute, 0, 1});
    if (snd_mixer_selem_has_capture_volume(e)) {
      snd_mixer_selem_get_capture_volume_range(e, &lo, &hi);
      line.controls.push_back({"Capture Volume", kMixerControlVolume, lo, hi});
    }
    if (snd_mixer_selem_has_capture_switch(e)) line.controls.push_back({"Capture Switch", kMixerControlOnOff, 0, 1});
    info.lines.push_back(std::move(line));
  }
  snd_mixer_close(mixer);
  return 0;
}

}  // namespace

TSoundEntries DefaultSoundEntries() {
  TSoundEntries e;
  e.openCapture = AlsaOpenCapture;
  e.read = AlsaRead;
  e.pause = AlsaPause;
  e.resume = AlsaResume;
  e.close = AlsaClose;
  e.captureFormats = AlsaCaptureFormats;
  e.mixerCount = AlsaMixerCount;
  e.readMixer = AlsaReadMixer;
  e.version = [] { return std::string(snd_asoundlib_version()); };
  return e;
}

// The table is built on the first call, and callers get a reference to that one copy, so any entry
// they replace stays replaced.
TSoundEntries& SoundEntries() {
  static TSoundEntries entries = DefaultSoundEntries();
  return entries;
}

// Takes the negative error codes that the functions above return.
std::string SoundErrorText(int code) { return snd_strerror(code); }
