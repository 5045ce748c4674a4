/*
 * Moves the remembered clip format and export choices between the configuration object and a
 * settings snapshot: reading checks each member and falls back to its default, storing leaves out
 * defaults the file never held.
 */
#include "batch/output_choices.h"

#include "media/wav_clips.h"

namespace sonorive {

namespace {

template <typename T>
void store(ConfigObject& cfg, const char* key, const T& value, bool is_default) {
    // A non-default value is always written; a default only overwrites a member already present,
    // so turning a choice back off still updates the file.
    if (!is_default || cfg.contains(key)) {
        cfg[key] = value;
    }
}

}  // namespace

void read_output_choices(const ConfigObject& cfg, SettingsSnapshot& snapshot) {
    snapshot.clip_format =
        cfg_text(cfg, CFG_CLIP_FORMAT) == CLIP_FORMAT_WAV ? CLIP_FORMAT_WAV : CLIP_FORMAT_COPY;
    snapshot.wav_sample_rate = 0;
    if (const auto it = cfg.find(CFG_WAV_SAMPLE_RATE);
        it != cfg.end() && it->is_number_integer() && is_wav_sample_rate(it->get<int>())) {
        snapshot.wav_sample_rate = it->get<int>();
    }
    const auto mono = cfg.find(CFG_WAV_MONO);
    snapshot.wav_mono = mono != cfg.end() && mono->is_boolean() && mono->get<bool>();
    snapshot.exports =
        parse_export_set(cfg_text(cfg, CFG_EXPORTS).value_or("")).value_or(ExportSet{});
}

void store_output_choices(const SettingsSnapshot& snapshot, ConfigObject& cfg) {
    store(cfg, CFG_CLIP_FORMAT, snapshot.clip_format, snapshot.clip_format == CLIP_FORMAT_COPY);
    store(cfg, CFG_WAV_SAMPLE_RATE, snapshot.wav_sample_rate, snapshot.wav_sample_rate == 0);
    store(cfg, CFG_WAV_MONO, snapshot.wav_mono, !snapshot.wav_mono);
    store(cfg, CFG_EXPORTS, export_set_text(snapshot.exports), !snapshot.exports.any());
}

}  // namespace sonorive
