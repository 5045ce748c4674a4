/*
 * Builds test audio and video by running the system's FFmpeg and espeak-ng, and reports what that
 * FFmpeg supports. make_audio and make_video first hash their recipe into a name and ask
 * take_shared_media for a ready copy. Failing that, each Piece becomes its own mono 44.1 kHz WAV
 * in the scratch folder; the WAVs are concatenated and panned to the channel count, encoded to the
 * target path, and offered to share_media. The scratch folder is made on first use and removed at
 * exit, and one counter numbers every intermediate file in it. ffmpeg_cannot_handle parses
 * FFmpeg's format and decoder listings once per process.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "common/paths.h"
#include "common/text.h"
#include "media/process.h"

namespace sonorive::test {

namespace fs = std::filesystem;

namespace {

// Lives as a function-local static in scratch_dir, so it is created on the first call and its
// destructor deletes the tree at normal exit.
struct Scratch {
    std::string dir;
    // create_directory reports whether it made the folder, so a name another process took
    // first is never shared.
    Scratch() {
        std::random_device random;
        // After 100 names that already exist, the constructor throws instead of retrying further.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path p =
                fs::temp_directory_path() / ("sonorive-test-" + std::to_string(random()));
            if (fs::create_directory(p)) {
                dir = from_path(p);
                return;
            }
        }
        throw std::runtime_error("no fresh scratch folder in the temporary folder");
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(to_path(dir), ec);
    }
};

// A nonzero exit becomes a runtime_error naming the program (cmd[0]) and carrying its stderr.
void run_or_fail(const std::vector<std::string>& cmd) {
    const ProcessResult r = _run_checked(cmd);
    if (r.exit_code != 0) {
        throw std::runtime_error("fixture command failed: " + cmd[0] + "\n" + r.stderr_text);
    }
}

// Piece files and mix files draw from this one counter, so no two intermediate names in the
// scratch folder collide.
int g_piece_counter = 0;

void require_media_generation() {
    if (const auto why = media_generation_unavailable()) {
        throw std::runtime_error(*why);
    }
}

// Mono 44.1 kHz 16-bit WAV of one piece.
std::string piece_wav(const Piece& p) {
    const std::string out =
        join_path(scratch_dir(), "piece-" + std::to_string(g_piece_counter++) + ".wav");
    switch (p.kind) {
        case Piece::Silence:
            // anullsrc never ends on its own, so -t bounds it to the piece's length.
            run_or_fail({system_ffmpeg(), "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                         "-i", "anullsrc=r=44100:cl=mono", "-t", format_fixed(p.seconds, 3), "-c:a",
                         "pcm_s16le", out});
            break;
        case Piece::Tone:
            run_or_fail(
                {system_ffmpeg(), "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "sine=frequency=" + format_fixed(p.frequency, 1) +
                     ":sample_rate=44100:duration=" + format_fixed(p.seconds, 3),
                 "-af", "volume=" + format_fixed(p.volume_db, 2) + "dB", "-c:a", "pcm_s16le", out});
            break;
        case Piece::Speech: {
            // espeak-ng writes its own WAV next to the piece file. FFmpeg then converts it to 44.1
            // kHz mono 16-bit so that every piece matches for concatenation.
            const std::string raw = out + ".espeak.wav";
            std::vector<std::string> cmd{program_on_path("espeak-ng"), "-w", raw};
            // Voice and pitch are passed only together and only when a voice is set. Without a
            // voice, espeak-ng uses its defaults for both, whatever pitch holds.
            if (!p.voice.empty()) {
                cmd.insert(cmd.end(), {"-v", p.voice, "-p", std::to_string(p.pitch)});
            }
            // The text goes last, as espeak-ng's positional argument.
            cmd.push_back(p.text);
            run_or_fail(cmd);
            run_or_fail({system_ffmpeg(), "-y", "-hide_banner", "-loglevel", "error", "-i", raw,
                         "-ar", "44100", "-ac", "1", "-c:a", "pcm_s16le", out});
            break;
        }
    }
    return out;
}

// Builds one filter graph with each piece as an input. Three mono pieces give
// "[0:a][1:a][2:a]concat=n=3:v=0:a=1,pan=mono|c0=c0[out]"; stereo copies channel 0 into both
// output channels.
std::string concat_pieces(const std::vector<Piece>& pieces, int channels) {
    std::vector<std::string> cmd{system_ffmpeg(), "-y", "-hide_banner", "-loglevel", "error"};
    std::string graph;
    for (size_t i = 0; i < pieces.size(); ++i) {
        cmd.push_back("-i");
        cmd.push_back(piece_wav(pieces[i]));
        graph += "[" + std::to_string(i) + ":a]";
    }
    graph += "concat=n=" + std::to_string(pieces.size()) + ":v=0:a=1,pan=" +
             (channels == 1 ? std::string("mono|c0=c0") : std::string("stereo|c0=c0|c1=c0")) +
             "[out]";
    const std::string out =
        join_path(scratch_dir(), "mix-" + std::to_string(g_piece_counter++) + ".wav");
    cmd.insert(cmd.end(), {"-filter_complex", graph, "-map", "[out]", "-c:a", "pcm_s16le", out});
    run_or_fail(cmd);
    return out;
}

// The name under which media made from one recipe are shared with the Windows tests: the same
// pieces, channel count and format give the same name in every test program on every platform.
std::string recipe_name(const char* kind, const std::string& path, const std::vector<Piece>& pieces,
                        int channels) {
    // The extension is lowercased, so .WAV and .wav share a name, and it also ends the name, as in
    // "audio-<16 hex digits>.wav".
    const std::string ext = to_lower_ascii(from_path(to_path(path).extension()));
    // Every field that changes the output enters the recipe string. Voice and pitch appear only
    // when a voice is set, matching what piece_wav passes to espeak-ng.
    std::string recipe = std::string(kind) + "|" + std::to_string(channels) + "|" + ext;
    for (const Piece& p : pieces) {
        recipe += "|" + std::to_string(static_cast<int>(p.kind)) + "," +
                  format_fixed(p.seconds, 3) + "," + format_fixed(p.volume_db, 2) + "," +
                  format_fixed(p.frequency, 1) + "," + p.text;
        if (!p.voice.empty()) {
            recipe += "," + p.voice + "," + std::to_string(p.pitch);
        }
    }
    // FNV-1a, 64 bits: stable across compilers, unlike std::hash.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : recipe) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char hex[17];
    // %016llx pads to 16 hex digits, so every name has the same length.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(kind) + "-" + hex + ext;
}

}  // namespace

std::string program_on_path(const char* name) {
    auto p = find_on_path(name);
    if (!p) {
        throw std::runtime_error(std::string("not on PATH: ") + name);
    }
    return *p;
}

// The static is built on the first call, with thread-safe initialization; later calls return the
// same folder.
const std::string& scratch_dir() {
    static Scratch scratch;
    return scratch.dir;
}

// Anything already at that name is removed first, with errors ignored, so a second call starts
// empty. create_directories throws if it still cannot make the folder.
std::string fresh_dir(const std::string& name) {
    const std::string d = join_path(scratch_dir(), name);
    std::error_code ec;
    fs::remove_all(to_path(d), ec);
    fs::create_directories(to_path(d));
    return d;
}

// Fields follow Piece's declaration order. Unused ones repeat its defaults, so equal pieces give
// recipe_name equal strings.
Piece silence(double seconds) {
    return Piece{Piece::Silence, seconds, 0.0, 440.0, {}, {}, 50};
}
Piece tone(double seconds, double volume_db, double frequency) {
    return Piece{Piece::Tone, seconds, volume_db, frequency, {}, {}, 50};
}
Piece speech(const std::string& text) {
    // The length of a speech piece comes from espeak-ng, so seconds stays 0.
    return Piece{Piece::Speech, 0.0, 0.0, 440.0, text, {}, 50};
}
Piece speech(const std::string& text, const std::string& voice, int pitch) {
    return Piece{Piece::Speech, 0.0, 0.0, 440.0, text, voice, pitch};
}

// The two voices sit at opposite ends of espeak-ng's 0 to 99 pitch range, at 20 and 80.
Piece low_voice(const std::string& text) {
    return speech(text, "en+m3", 20);
}
Piece high_voice(const std::string& text) {
    return speech(text, "en+f4", 80);
}

namespace {

// Phonetically balanced sentences (the Harvard sentences), so that no single one stands out.
const char* const SENTENCES[] = {
    "The birch canoe slid on the smooth planks.",
    "Glue the sheet to the dark blue background.",
    "It is easy to tell the depth of a well.",
    "These days a chicken leg is a rare dish.",
    "Rice is often served in round bowls.",
    "The juice of lemons makes fine punch.",
    "The box was thrown beside the parked truck.",
    "The hogs were fed chopped corn and garbage.",
    "Four hours of steady work faced us.",
    "A large size in stockings is hard to sell.",
    "The boy was there when the sun rose.",
    "A rod is used to catch pink salmon.",
    "The source of the huge river is the clear spring.",
    "Kick the ball straight and follow through.",
    "Help the woman get back to her feet.",
    "A pot of tea helps to pass the evening.",
};

// Stops at the table's size, so counts above 16 give 16 sentences, and zero or less gives none.
// Count 3 with alternate gives low, silence, high, silence, low, silence.
std::vector<Piece> sentences(int count, bool alternate) {
    std::vector<Piece> out;
    for (int i = 0; i < count && i < static_cast<int>(std::size(SENTENCES)); ++i) {
        out.push_back(alternate && i % 2 == 1 ? high_voice(SENTENCES[i]) : low_voice(SENTENCES[i]));
        out.push_back(silence(1.0));
    }
    return out;
}

}  // namespace

std::vector<Piece> alternating_voices(int count) {
    return sentences(count, true);
}
std::vector<Piece> one_voice(int count) {
    return sentences(count, false);
}

// require_media_generation throws with the platform's reason where nothing can be made; otherwise
// the shared folder is tried before anything runs.
void make_audio(const std::string& path, const std::vector<Piece>& pieces, int channels) {
    require_media_generation();
    const std::string name = recipe_name("audio", path, pieces, channels);
    // On a hit, path is filled from the shared folder and no program runs.
    if (take_shared_media(name, path)) {
        return;
    }
    const std::string wav = concat_pieces(pieces, channels);
    // -map_metadata -1 and -fflags +bitexact keep the files identical from run to run.
    run_or_fail({system_ffmpeg(), "-y", "-hide_banner", "-loglevel", "error", "-i", wav,
                 "-map_metadata", "-1", "-fflags", "+bitexact", "file:" + path});
    // Only a finished file is shared, since run_or_fail throws on a failed encode.
    share_media(name, path);
}

void make_video(const std::string& path, const std::vector<Piece>& pieces) {
    require_media_generation();
    // Video always uses two channels, so it never shares a recipe name with audio, because kind
    // and channel count both enter the hash.
    const std::string name = recipe_name("video", path, pieces, 2);
    if (take_shared_media(name, path)) {
        return;
    }
    const std::string wav = concat_pieces(pieces, 2);
    // -shortest ends the clip with the audio, because testsrc never ends.
    run_or_fail({system_ffmpeg(),
                 "-y",
                 "-hide_banner",
                 "-loglevel",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "testsrc=size=160x120:rate=25",
                 "-i",
                 wav,
                 "-shortest",
                 "-c:v",
                 "libx264",
                 "-preset",
                 "ultrafast",
                 "-pix_fmt",
                 "yuv420p",
                 "-c:a",
                 "aac",
                 "-b:a",
                 "64k",
                 "-map_metadata",
                 "-1",
                 "file:" + path});
    share_media(name, path);
}

void touch(const std::string& path) {
    // The temporary stream writes the byte and closes at the end of the statement.
    std::ofstream(to_path(path)) << "x";
}

// Entries are neither sorted nor recursed into.
std::vector<std::string> listed_order(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(to_path(dir))) {
        names.push_back(from_path(entry.path().filename()));
    }
    return names;
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    // Folders appear as entries of their own as well as through the files inside them, as in "a"
    // and "a/b.txt".
    for (const auto& e : fs::recursive_directory_iterator(to_path(dir))) {
        // With "/" between the parts on every platform.
        const std::u8string name = fs::relative(e.path(), to_path(dir)).generic_u8string();
        // The UTF-8 bytes are copied into a std::string unchanged.
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// One of FFmpeg's listings: a flag column of fixed width after one blank, then the names.
struct Listing {
    std::vector<std::pair<std::string, std::string>> rows;  // flags, comma-separated names
    // With a flag, only rows that carry it; with '\0', any row.
    bool has(const std::string& name, char flag) const {
        for (const auto& [flags, names] : rows) {
            // Padding both sides with commas matches whole list entries: "mp4" matches
            // "mov,mp4,m4a" but not "mp4v".
            if ((flag == '\0' || flags.find(flag) != std::string::npos) &&
                ("," + names + ",").find("," + name + ",") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Keeps lines that start with a blank, are at least width plus 3 long, and have a blank right
// after the flag column. With width 2, " DE wav  WAV / WAVE" gives flags "DE" and names "wav".
Listing listing_of(const char* option, size_t width) {
    // The exit status is not checked; only stdout is parsed.
    const ProcessResult r = _run_checked({system_ffmpeg(), "-hide_banner", option});
    Listing l;
    for (std::string_view line : split_lines_any(r.stdout_text)) {
        if (line.size() < width + 3 || line[0] != ' ' || line[width + 1] != ' ') {
            continue;
        }
        const std::string rest = trim_ascii(line.substr(width + 1));
        // The first word after the flags may be a comma-separated list, such as "mov,mp4,m4a",
        // which Listing::has matches entry by entry.
        l.rows.emplace_back(std::string(line.substr(1, width)), rest.substr(0, rest.find(' ')));
    }
    return l;
}

}  // namespace

std::optional<std::string> ffmpeg_cannot_handle(const std::string& ext) {
    struct Needs {
        const char* ext;
        const char* demuxer;
        std::vector<const char*> decoders;
        const char* muxer;
    };
    // Each extension lists what a cut needs: a demuxer and decoders to read it, and a muxer to
    // write the result.
    static const std::vector<Needs> table{
        {".wav", "wav", {"pcm_s16le"}, "wav"},
        {".mp3", "mp3", {"mp3float"}, "mp3"},
        {".m4a", "m4a", {"aac"}, "ipod"},
        {".mp4", "mp4", {"aac", "h264"}, "mp4"},
        {".mkv", "matroska", {"aac", "h264"}, "matroska"},
        {".flac", "flac", {"flac"}, "flac"},
        {".ogg", "ogg", {"vorbis"}, "ogg"},
        {".ts", "mpegts", {"aac", "h264"}, "mpegts"},
    };
    // -formats: " DE wav ..." (D demuxing, E muxing); -decoders: " A....D mp3float ...".
    static const Listing formats = listing_of("-formats", 2);
    // Static locals run FFmpeg once per process, and the listings are reused for every extension.
    static const Listing decoders = listing_of("-decoders", 6);
    for (const Needs& n : table) {
        if (ext != n.ext) {
            continue;
        }
        std::string missing;
        // A demuxer needs the D flag and a muxer the E flag.
        if (!formats.has(n.demuxer, 'D')) {
            missing += std::string(" demuxer ") + n.demuxer;
        }
        if (!formats.has(n.muxer, 'E')) {
            missing += std::string(" muxer ") + n.muxer;
        }
        for (const char* d : n.decoders) {
            // Decoder flags are not checked: any listed decoder counts.
            if (!decoders.has(d, '\0')) {
                missing += std::string(" decoder ") + d;
            }
        }
        if (missing.empty()) {
            return std::nullopt;
        }
        // An FFmpeg without FLAC support gives "this FFmpeg lacks demuxer flac muxer flac decoder
        // flac".
        return "this FFmpeg lacks" + missing;
    }
    // The comparison is exact and case-sensitive, so ".FLAC" also ends here.
    return "no recipe for " + ext;
}

bool muxer_writes_random_ids(const std::string& ext) {
    // Case is ignored here, so ".OGG" counts.
    const std::string e = to_lower_ascii(ext);
    return e == ".ogg" || e == ".mkv";
}

std::string packet_checksums(const std::string& path) {
    const ProcessResult r = _run_checked({system_ffmpeg(), "-v", "error", "-i", "file:" + path,
                                          "-map", "0", "-c", "copy", "-f", "framemd5", "-"});
    if (r.exit_code != 0) {
        throw std::runtime_error("framemd5 failed for " + path + "\n" + r.stderr_text);
    }
    // The line that names the writing library is no part of the clip's content.
    std::string out;
    for (std::string_view line : split_lines_any(r.stdout_text)) {
        // rfind from position 0 is a starts-with test.
        if (line.rfind("#software:", 0) != 0) {
            out.append(line);
            out += '\n';
        }
    }
    return out;
}

// Only standard output is returned, covering every stream and the container format.
std::string probe_json(const std::string& path) {
    const ProcessResult r = _run_checked({system_ffprobe(), "-v", "error", "-print_format", "json",
                                          "-show_streams", "-show_format", "file:" + path});
    return r.stdout_text;
}

}  // namespace sonorive::test
