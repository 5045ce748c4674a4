/*
 * Reads an audio file's packet times with ffprobe and works out, for a single cut with an
 * input-side seek, which packet it starts on and which packet ends it, so that a batch reading the
 * file once can copy the same packets with output-side seeks. read_packet_timeline first requires
 * libavformat 59 in both ffmpeg and ffprobe and hands MP4 or M4A files to the mov reader. For
 * other files it lists the header, then the packets, parses each listing with
 * _parse_packet_listing and lets file_qualifies apply the checks that need the file's own bytes.
 * The SeekRule taken from the kProven table decides how _landing_packet picks the start packet,
 * and _output_seek_for and _shared_read_settles build on that. Times move between microseconds and
 * the stream's time base through _rescale, which uses 128-bit products.
 */
#include "media/output_seek.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "common/error.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "common/text.h"
#include "media/ff_locate.h"
#include "media/ff_version.h"
#include "media/media_ops.h"
#include "media/output_seek_mov.h"
#include "media/output_seek_rules.h"
#include "media/process.h"

namespace sonorive {

namespace {

constexpr int64_t kMicro = 1000000;
// The libavformat whose seeks these rules follow (FFmpeg 5.1).
constexpr int kProvenLibavformatMajor = 59;

// FFmpeg's index holds at most max_index_size (1 MiB) / sizeof(AVIndexEntry) (24 bytes) entries;
// on reaching it, every second entry goes, the newest among them.
constexpr int64_t kIndexEntries = (1 << 20) / 24;
// kIndexEntries is 1048576 / 24 = 43690 in integer division, so kIndexKept is 21845: after a
// thinning, 43690 - 21845 = 21845 more packets fill the index again.
constexpr int64_t kIndexKept = (kIndexEntries + 1) / 2;

// Times of long files in fine time bases overflow 64 bits once multiplied.
__extension__ typedef __int128 Wide;

// Takes microseconds to stream ticks as us * den / (1e6 * num); with time base 1/44100, 1500000 us
// gives 66150.
int64_t to_time_base(const PacketTimeline& t, int64_t us) {
    return _rescale(us, t.time_base_den, kMicro * t.time_base_num);
}

// The inverse of to_time_base, rounded the same way, so a round trip can differ by a tick's
// rounding.
int64_t to_microseconds(const PacketTimeline& t, int64_t ts) {
    return _rescale(ts, kMicro * t.time_base_num, t.time_base_den);
}

// Whether reading packet `i` from an index built from the file's start thins the index first.
bool thins_index(size_t i) {
    // Thinning happens first at packet 43690 and then every 21845 packets (65535, 87380, ...);
    // below 43690 the index is never thinned.
    const auto n = static_cast<int64_t>(i);
    return n >= kIndexEntries && (n - kIndexEntries) % (kIndexEntries - kIndexKept) == 0;
}

// The formats where the rule is proven: the container as ffprobe names it, its codec, its rule.
struct ProvenFormat {
    std::string_view format;
    std::string_view codec;
    SeekRule rule;
};
constexpr ProvenFormat kProven[] = {
    {"mp3", "mp3", SeekRule::GenericIndex},
    {"flac", "flac", SeekRule::FrameSearch},
    {"ogg", "opus", SeekRule::PageSearch},
    {"ogg", "vorbis", SeekRule::VorbisPageSearch},
};

// What the rule needs to know from the file itself.
bool file_qualifies(const std::string& src, PacketTimeline& t) {
    // The rule checks may narrow the timeline: the FLAC check lowers landable_end to exclude the
    // final frame, and Vorbis must pass both the page check and its own.
    switch (t.rule) {
        case SeekRule::GenericIndex:
            return true;
        case SeekRule::FrameSearch:
            return _frame_search_qualifies(src, t);
        case SeekRule::PageSearch:
            return _page_search_qualifies(src, t);
        case SeekRule::VorbisPageSearch:
            return _page_search_qualifies(src, t) && _vorbis_pages_qualify(src, t);
    }
    // Reached only for a value outside the enum, which then never qualifies.
    return false;
}

// Whether the program at `path` has the library version the rule was proven on.
bool proven_program(const std::string& path) {
    return program_library_major(path, "libavformat") == kProvenLibavformatMajor;
}

}  // namespace

// The magnitude is scaled and rounded, then the sign is put back, so halves round away from zero:
// a = -3, b = 1, c = 2 gives 1.5 rounded to 2, then -2. c must be positive.
int64_t _rescale(int64_t a, int64_t b, int64_t c) {
    const Wide n = static_cast<Wide>(a < 0 ? -a : a) * b;
    Wide q = n / c;
    if (2 * (n % c) >= c) {
        ++q;
    }
    return static_cast<int64_t>(a < 0 ? -q : q);
}

// Items are split on '|', and the loop runs while pos <= size so the last item is seen too; an
// item matches only when the key is followed by '=', so "pos" never matches "position=…" and the
// section name alone never matches. "dts=" yields an empty value.
std::optional<std::string_view> _listing_field(std::string_view line, std::string_view key) {
    size_t pos = 0;
    while (pos <= line.size()) {
        const size_t bar = std::min(line.find('|', pos), line.size());
        const std::string_view item = line.substr(pos, bar - pos);
        if (item.size() > key.size() && item.substr(0, key.size()) == key &&
            item[key.size()] == '=') {
            return item.substr(key.size() + 1);
        }
        pos = bar + 1;
    }
    return std::nullopt;
}

// dts must not be empty. A target past the last packet lands on the last one.
size_t _generic_index_landing(const PacketTimeline& t, int64_t target) {
    // Packets are read up to the first one after the target, each indexed as it is read.
    const size_t after =
        static_cast<size_t>(std::upper_bound(t.dts.begin(), t.dts.end(), target) - t.dts.begin());
    if (after >= t.dts.size()) {
        return t.dts.size() - 1;
    }
    // Reading that packet thinned the index and took the one before it out.
    return thins_index(after) ? after - 2 : after - 1;
}

// The search covers only packets below landable_end, and at least the first one; a target before
// packet 0 lands on 0.
size_t _last_landable_at_or_before(const PacketTimeline& t, int64_t target) {
    const auto end =
        t.dts.begin() + static_cast<std::ptrdiff_t>(std::max<size_t>(1, t.landable_end));
    const auto after =
        static_cast<size_t>(std::upper_bound(t.dts.begin(), end, target) - t.dts.begin());
    return after == 0 ? 0 : after - 1;
}

// GenericIndex leaves the switch on purpose and takes the final call.
size_t _landing_packet(const PacketTimeline& t, int64_t target) {
    switch (t.rule) {
        case SeekRule::GenericIndex:
            break;
        case SeekRule::FrameSearch:
            return _last_landable_at_or_before(t, target);
        case SeekRule::PageSearch:
        case SeekRule::VorbisPageSearch:
            return _page_search_landing(t, target);
    }
    return _generic_index_landing(t, target);
}

// The target includes the file's start time, as in the single cut; binary_search needs unsettled
// to be increasing.
bool _shared_read_settles(const PacketTimeline& t, int64_t start_us) {
    const size_t first = _landing_packet(t, to_time_base(t, start_us + t.start_us));
    return !std::binary_search(t.unsettled.begin(), t.unsettled.end(), first);
}

// Gives an empty string for a negative position or when the seek or a full read of n bytes fails,
// so callers check the size.
std::string _read_bytes_at(const std::string& src, int64_t pos, size_t n) {
    std::ifstream in(to_path(src), std::ios::binary);
    std::string bytes(n, '\0');
    if (pos < 0 || !in.seekg(pos) || !in.read(bytes.data(), static_cast<std::streamsize>(n))) {
        return {};
    }
    return bytes;
}

bool _seek_rule_proven_for(std::string_view version_text) {
    return _library_major_in(version_text, "libavformat") == kProvenLibavformatMajor;
}

// "12.34" becomes 12 s plus "340000" = 12340000 us; "-0.5" gives -500000. ".5", "12." and seven
// decimals are refused, and "--1" fails because its whole part parses as negative. The limit on
// the whole seconds keeps w * 1e6 + f within int64.
std::optional<int64_t> _microseconds_of(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    if (whole.empty() || fraction.size() > 6 ||
        (dot != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    const auto w = parse_int64_exact(whole);
    int64_t f = 0;
    for (size_t k = 0; k < 6; ++k) {
        const char c = k < fraction.size() ? fraction[k] : '0';
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        f = f * 10 + (c - '0');
    }
    if (!w || *w < 0 || *w > INT64_MAX / kMicro - 1) {
        return std::nullopt;
    }
    const int64_t us = *w * kMicro + f;
    return negative ? -us : us;
}

// The fraction is left-padded to six digits: -1500 gives "-0.001500", which _microseconds_of reads
// back exactly.
std::string _seconds_text(int64_t us) {
    const bool negative = us < 0;
    const int64_t a = negative ? -us : us;
    std::string fraction = std::to_string(a % kMicro);
    fraction.insert(0, 6 - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(a / kMicro) + "." + fraction;
}

// A packet whose dts is missing or not above the previous one is not added but clears `timed`,
// which rejects the listing when `packets` is set. pos and duration are kept only when every
// packet has one, so each is either empty or one per packet.
std::optional<PacketTimeline> _parse_packet_listing(std::string_view listing, bool packets) {
    PacketTimeline t;
    bool stream_ok = false;
    bool format_ok = false;
    bool chapters = false;
    bool timed = true;
    bool placed = true;
    bool lasting = true;
    std::string_view codec;
    std::string_view format;
    for (const std::string_view l : split_lines_any(listing)) {
        const std::string_view section = l.substr(0, l.find('|'));
        if (section == "packet") {
            const auto dts = _listing_field(l, "dts");
            const auto v = dts ? parse_int64_exact(*dts) : std::nullopt;
            if (!v || (!t.dts.empty() && *v <= t.dts.back())) {
                timed = false;
            } else {
                t.dts.push_back(*v);
            }
            const auto pos = _listing_field(l, "pos");
            const auto p = pos ? parse_int64_exact(*pos) : std::nullopt;
            placed = placed && p.has_value();
            t.pos.push_back(p.value_or(-1));
            const auto duration = _listing_field(l, "duration");
            const auto d = duration ? parse_int64_exact(*duration) : std::nullopt;
            lasting = lasting && d.has_value();
            t.duration.push_back(d.value_or(-1));
        } else if (section == "stream") {
            const auto base = _listing_field(l, "time_base");
            const size_t slash = base ? base->find('/') : std::string_view::npos;
            codec = _listing_field(l, "codec_name").value_or("");
            // A stream that is not audio, or a time base without '/', rejects the whole listing.
            if (_listing_field(l, "codec_type") != "audio" || slash == std::string_view::npos) {
                return std::nullopt;
            }
            const auto num = parse_int64_exact(base->substr(0, slash));
            const auto den = parse_int64_exact(base->substr(slash + 1));
            if (!num || !den || *num <= 0 || *den <= 0) {
                return std::nullopt;
            }
            t.time_base_num = *num;
            t.time_base_den = *den;
            stream_ok = true;
        } else if (section == "chapter") {
            chapters = true;
        } else if (section == "format") {
            const auto start = _listing_field(l, "start_time");
            const auto us = start ? _microseconds_of(*start) : std::nullopt;
            // Only a single-stream file with a readable start time passes; chapters, found
            // anywhere, reject it below.
            if (_listing_field(l, "nb_streams") != "1" || !us) {
                return std::nullopt;
            }
            format = _listing_field(l, "format_name").value_or("");
            t.start_us = *us;
            format_ok = true;
        }
    }
    const auto proven =
        std::find_if(std::begin(kProven), std::end(kProven),
                     [&](const ProvenFormat& f) { return f.format == format && f.codec == codec; });
    if (!stream_ok || !format_ok || chapters || proven == std::end(kProven)) {
        return std::nullopt;
    }
    t.rule = proven->rule;
    if (!placed) {
        t.pos.clear();
    }
    if (!lasting) {
        t.duration.clear();
    }
    // All packets are landable to begin with; the FLAC check in file_qualifies can lower this.
    t.landable_end = t.dts.size();
    // Clips before the first packet would find no index entry to land on.
    if (packets && (!timed || t.dts.size() < 2 || t.dts.front() > to_time_base(t, t.start_us))) {
        return std::nullopt;
    }
    return t;
}

std::optional<PacketTimeline> read_packet_timeline(const std::string& src) {
    const FfPaths paths = get_ff_paths();
    if (!paths.ffmpeg || !paths.ffprobe || !proven_program(*paths.ffmpeg) ||
        !proven_program(*paths.ffprobe)) {
        return std::nullopt;
    }
    // A mov timeline leaves dts and the other vectors empty and carries only `mov`.
    if (_mov_family_name(src)) {
        auto mov = read_mov_timeline(src, *paths.ffprobe);
        if (!mov) {
            return std::nullopt;
        }
        PacketTimeline t;
        t.mov = std::make_shared<const MovTimeline>(std::move(*mov));
        return t;
    }
    const std::string header =
        "stream=codec_type,codec_name,time_base:format=format_name,nb_streams,start_time:"
        "chapter=id";
    // With `to_file`, written to a file: through a pipe, ffprobe writes each line on its own,
    // which doubles the cost of listing an hour's packets.
    auto listing = [&](const std::string& entries,
                       const std::string& to_file = {}) -> std::optional<std::string> {
        // "compact=p=1:nk=0" prints section names and keys on each line, which _listing_field and
        // the section test rely on.
        std::vector<std::string> cmd{*paths.ffprobe,  "-v",    "error", "-select_streams", "a:0",
                                     "-show_entries", entries, "-of",   "compact=p=1:nk=0"};
        if (!to_file.empty()) {
            cmd.insert(cmd.end(), {"-o", ff_file_arg(to_file)});
        }
        cmd.push_back(ff_file_arg(src));
        const ProcessResult r = _run_checked(cmd);
        if (r.exit_code != 0) {
            return std::nullopt;
        }
        return to_file.empty() ? std::optional(r.stdout_text) : read_file(to_file);
    };
    try {
        // The header first: listing the packets of a file that does not qualify costs a read.
        const auto head = listing(header);
        if (!head || !_parse_packet_listing(*head, false)) {
            return std::nullopt;
        }
        const TempFolder folder("pkt_");
        const auto all =
            listing(header + ":packet=dts,pos,duration", join_path(folder.path(), "packets.txt"));
        auto timeline = all ? _parse_packet_listing(*all) : std::nullopt;
        if (!timeline || !file_qualifies(src, *timeline)) {
            return std::nullopt;
        }
        return timeline;
    } catch (const Error&) {
        // The clips are then cut one input each, which reports any real trouble itself.
        return std::nullopt;
    }
}

// Example: time base 1/1000, start time 0, start_us 0, read_from_us 0, dts 0, 26, 52, 78 and
// length_us 50000. The landing is packet 0, the first packet reaching 50000 us is packet 2 (52000
// us), so the seek is start 0 and length 52000.
OutputSeek _output_seek_for(const PacketTimeline& t, int64_t start_us, int64_t length_us,
                            int64_t read_from_us) {
    const size_t first = _landing_packet(t, to_time_base(t, start_us + t.start_us));
    // A packet's time as each run sees it: shifted by its input's offset, then in microseconds.
    const int64_t single_offset = to_time_base(t, -(start_us + t.start_us));
    const int64_t batch_offset = to_time_base(t, -(read_from_us + t.start_us));
    auto single_time = [&](size_t k) { return to_microseconds(t, t.dts[k] + single_offset); };
    auto batch_time = [&](size_t k) { return to_microseconds(t, t.dts[k] + batch_offset); };
    // The single cut ends at the first packet whose time reaches the length.
    size_t lo = first;
    size_t hi = t.dts.size();
    // The search is valid because dts increases, so single_time does too; lo ends at dts.size()
    // when no packet reaches the length.
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (single_time(mid) >= length_us) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    OutputSeek seek;
    seek.start_us = batch_time(first);
    // With no ending packet, the end is one second past the last packet, so -t lets the output run
    // to the file's end.
    const int64_t end = lo < t.dts.size() ? batch_time(lo) : batch_time(t.dts.size() - 1) + kMicro;
    seek.length_us = end - seek.start_us;
    return seek;
}

}  // namespace sonorive
