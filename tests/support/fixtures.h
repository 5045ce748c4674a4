#pragma once

// Test media made at test time with the system's FFmpeg and espeak-ng: small and deterministic.
// The Windows tests take the same files made by the Linux tests (see take_shared_media).

#include <optional>
#include <string>
#include <vector>

namespace sonorive::test {

// Nothing where this platform generates test media (make_audio, make_video); otherwise the
// reason it cannot, which the tests that need media give when they skip.
std::optional<std::string> media_generation_unavailable();

// Skips the current test (from a test body or SetUp) where no test media can be made.
#define SONORIVE_SKIP_WITHOUT_TEST_MEDIA()                                                \
    if (const auto sonorive_no_media_ = ::sonorive::test::media_generation_unavailable()) \
    GTEST_SKIP() << *sonorive_no_media_

// Whether file names follow Windows' rules: no double quote and no colon in a name.
bool windows_file_names();

// A folder of this test process, removed when the process ends.
const std::string& scratch_dir();
// A fresh, empty sub-folder of scratch_dir().
std::string fresh_dir(const std::string& name);

// The FFmpeg programs the fixtures use: the system's, found on PATH (on Windows those named by
// SONORIVE_FFMPEG and SONORIVE_FFPROBE).
std::string system_ffmpeg();
std::string system_ffprobe();
// The program `name` found on PATH; throws when it is not there.
std::string program_on_path(const char* name);

// Generated media are shared with the Windows tests through the folder named by
// SONORIVE_TEST_MEDIA, under `name` (one per recipe): where media are generated, each is also
// copied there when the variable is set; on Windows, where they cannot be generated, they are
// taken from there. take_shared_media reports whether `path` was filled from the folder.
bool take_shared_media(const std::string& name, const std::string& path);
void share_media(const std::string& name, const std::string& path);

// One piece of generated audio.
struct Piece {
    enum Kind { Silence, Tone, Speech } kind = Silence;
    double seconds = 0.0;      // Silence, Tone
    double volume_db = 0.0;    // Tone: gain on FFmpeg's sine (whose own level is -21.1 dBFS RMS)
    double frequency = 440.0;  // Tone
    std::string text;          // Speech
    std::string voice;         // Speech: espeak-ng's voice (-v), its default when empty
    int pitch = 50;            // Speech: espeak-ng's pitch (-p), 0 to 99
};
Piece silence(double seconds);
Piece tone(double seconds, double volume_db = 0.0, double frequency = 440.0);
Piece speech(const std::string& text);
Piece speech(const std::string& text, const std::string& voice, int pitch);

// Two clearly different voices, a low male one and a high female one, for speaker grouping.
Piece low_voice(const std::string& text);
Piece high_voice(const std::string& text);
// `count` sentences (at most 16), alternating between the two voices from the low one, or all
// in the low one, each followed by a second of silence.
std::vector<Piece> alternating_voices(int count);
std::vector<Piece> one_voice(int count);

// Writes the pieces one after another into `path` (format from its extension) with the given
// channel count. Stereo copies the mono signal to both channels.
void make_audio(const std::string& path, const std::vector<Piece>& pieces, int channels = 2);

// A short H.264/AAC MP4 from testsrc with the given audio pieces.
void make_video(const std::string& path, const std::vector<Piece>& pieces);

// Creates (or overwrites) a small file holding "x".
void touch(const std::string& path);

// The names of a folder's entries in the order the file system lists them.
std::vector<std::string> listed_order(const std::string& dir);

// Every entry below `dir`, relative to it with "/" between the parts, sorted: a folder tree as one
// comparable value.
std::vector<std::string> listing(const std::string& dir);

// Why the FFmpeg the program runs cannot read and cut media with this extension (".flac"): the
// demuxer, decoders or muxer it lacks. Nothing when it can. (The Windows tests run a minimal
// FFmpeg.)
std::optional<std::string> ffmpeg_cannot_handle(const std::string& ext);

// Whether the muxer for this extension writes identifiers of its own choosing at random (the Ogg
// stream serial, the Matroska segment UID), so that two runs of one command differ in them.
bool muxer_writes_random_ids(const std::string& ext);

// Every packet of the file (all streams) with its time stamps and a checksum of its data, and
// each stream's parameters: what two files must share to hold the same clip when their bytes
// may differ in random identifiers.
std::string packet_checksums(const std::string& path);

// Runs the system's ffprobe and returns its standard output (JSON of streams and format).
std::string probe_json(const std::string& path);

}  // namespace sonorive::test
