#include "media/output_seek_mov.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <numeric>

#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"
#include "media/media_ops.h"
#include "media/output_seek.h"
#include "media/process.h"

namespace sonorive {

namespace {

constexpr int64_t kMicro = 1000000;
// Common offsets tried below the latest start an output may have.
constexpr int64_t kOffsetsTried = 64;
__extension__ typedef __int128 Wide;

// a / b rounded down (b > 0).
int64_t floor_div(Wide a, int64_t b) {
    return static_cast<int64_t>(a / b - (a % b < 0 ? 1 : 0));
}

int64_t ticks(const MovStream& s, int64_t us) {
    return _rescale(us, s.time_base_den, kMicro);
}

int64_t micros(const MovStream& s, int64_t t) {
    return _rescale(t, kMicro, s.time_base_den);
}

// ff_index_search_timestamp with AVSEEK_FLAG_BACKWARD: the last key packet at or before
// `wanted`, the binary search stepping over discarded packets; -1 when there is none.
long search_index(const MovStream& s, int64_t wanted) {
    const long n = static_cast<long>(s.dts.size());
    long a = -1;
    long b = n;
    if (n > 0 && s.dts[n - 1] < wanted) {
        a = n - 1;
    }
    while (b - a > 1) {
        long m = (a + b) >> 1;
        while (s.discarded[m] && m < b && m < n - 1) {
            ++m;
            if (m == b && s.dts[m] >= wanted) {
                m = b - 1;
                break;
            }
        }
        if (s.dts[m] >= wanted) {
            b = m;
        }
        if (s.dts[m] <= wanted) {
            a = m;
        }
    }
    while (a >= 0 && !s.key[a]) {
        --a;
    }
    return a;
}

// mov_seek_stream: where one stream lands for `ts` (in its time base).
std::optional<size_t> seek_stream(const MovStream& s, int64_t ts) {
    ts -= s.search_shift;
    long k = search_index(s, ts);
    if (k < 0 && ts < s.dts.front()) {
        k = 0;
    }
    if (k < 0) {
        return std::nullopt;
    }
    return static_cast<size_t>(k);
}

// mov_read_seek for an input seek to `us`: the seek stream lands first, every other stream on
// its packet for the landing packet's time.
std::optional<std::vector<size_t>> landing(const MovTimeline& t, int64_t us) {
    const MovStream& lead = t.streams[t.seek_stream];
    const auto k = seek_stream(lead, ticks(lead, us));
    if (!k) {
        return std::nullopt;
    }
    std::vector<size_t> at(t.streams.size());
    for (size_t i = 0; i < t.streams.size(); ++i) {
        const MovStream& s = t.streams[i];
        const auto here =
            i == t.seek_stream
                ? k
                : seek_stream(s, _rescale(lead.dts[*k], s.time_base_den, lead.time_base_den));
        if (!here) {
            return std::nullopt;
        }
        at[i] = *here;
    }
    return at;
}

struct StreamHeader {
    std::string type, codec;
    int64_t den = 0;
    bool proven = false;
};

// One stream line of the header: proven when it is H.264 video or AAC audio, starting at zero,
// in a time base 1/den of whole microseconds that the muxer keeps (the audio's is its sample
// rate; a video's below 10000 would be multiplied).
StreamHeader stream_header(std::string_view l) {
    StreamHeader h;
    h.type = std::string(_listing_field(l, "codec_type").value_or(""));
    h.codec = std::string(_listing_field(l, "codec_name").value_or(""));
    const std::string_view base = _listing_field(l, "time_base").value_or("");
    if (base.substr(0, 2) != "1/") {
        return h;
    }
    const auto den = parse_int64_exact(base.substr(2));
    if (!den || *den <= 0 || *den > kMicro || _listing_field(l, "start_time") != "0.000000") {
        return h;
    }
    h.den = *den;
    if (h.type == "video") {
        h.proven = h.codec == "h264" && *den >= 10000;
    } else if (h.type == "audio") {
        const auto rate = _listing_field(l, "sample_rate");
        h.proven = h.codec == "aac" && rate && parse_int64_exact(*rate) == den;
    }
    return h;
}

// The streams of a proven header, or nothing.
std::optional<MovTimeline> parse_header(std::string_view header) {
    MovTimeline t;
    std::vector<StreamHeader> streams;
    bool format_ok = false;
    for (const std::string_view l : split_lines_any(header)) {
        const std::string_view section = l.substr(0, l.find('|'));
        if (section == "stream") {
            streams.push_back(stream_header(l));
            if (!streams.back().proven) {
                return std::nullopt;
            }
        } else if (section == "chapter") {
            return std::nullopt;
        } else if (section == "format") {
            format_ok = _listing_field(l, "format_name") == "mov,mp4,m4a,3gp,3g2,mj2" &&
                        _listing_field(l, "start_time") == "0.000000" &&
                        _listing_field(l, "nb_streams") == std::to_string(streams.size());
        }
    }
    const auto count = [&](const char* type) {
        return std::count_if(streams.begin(), streams.end(),
                             [&](const StreamHeader& h) { return h.type == type; });
    };
    if (!format_ok || count("audio") != 1 || count("video") > 1 ||
        streams.size() != static_cast<size_t>(count("audio") + count("video"))) {
        return std::nullopt;
    }
    t.tick_gcd = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        MovStream s;
        s.video = streams[i].type == "video";
        s.time_base_den = streams[i].den;
        if (s.video) {
            t.seek_stream = i;  // FFmpeg's default stream for a seek
        }
        t.read_grain_us = std::lcm(t.read_grain_us, kMicro / std::gcd(kMicro, s.time_base_den));
        t.tick_gcd = std::gcd(t.tick_gcd, s.time_base_den);
        t.streams.push_back(std::move(s));
    }
    return t;
}

// Adds one packet line ("stream_index,pts,dts,flags"); false when it is untimed, out of order or
// names no stream.
bool add_packet(MovTimeline& t, std::vector<int64_t>& lowest_pts, std::string_view l) {
    std::string_view fields[4];
    for (std::string_view& f : fields) {
        const size_t comma = std::min(l.find(','), l.size());
        f = l.substr(0, comma);
        l.remove_prefix(std::min(comma + 1, l.size()));
    }
    const auto index = parse_int64_exact(fields[0]);
    const auto pts = parse_int64_exact(fields[1]);
    const auto dts = parse_int64_exact(fields[2]);
    const std::string_view flags = fields[3];
    if (!index || *index < 0 || static_cast<size_t>(*index) >= t.streams.size() || !pts || !dts ||
        flags.empty()) {
        return false;
    }
    MovStream& s = t.streams[static_cast<size_t>(*index)];
    if (!s.dts.empty() && *dts <= s.dts.back()) {
        return false;
    }
    s.dts.push_back(*dts);
    s.key.push_back(flags.find('K') != std::string_view::npos);
    s.discarded.push_back(flags.find('D') != std::string_view::npos);
    if (!s.discarded.back()) {
        lowest_pts[static_cast<size_t>(*index)] =
            std::min(lowest_pts[static_cast<size_t>(*index)], *pts);
    }
    return true;
}

// The proven edit lists: the audio's discards only its first packets and starts at zero; the
// video discards nothing, starts with a key packet and is presented from zero, its decoding
// times shifted back by the demuxer, which the seek adds to its target.
bool edits_proven(MovTimeline& t, const std::vector<int64_t>& lowest_pts) {
    for (size_t i = 0; i < t.streams.size(); ++i) {
        MovStream& s = t.streams[i];
        const auto first = std::find(s.discarded.begin(), s.discarded.end(), false);
        if (s.dts.size() < 2 || first == s.discarded.end() ||
            std::find(first, s.discarded.end(), true) != s.discarded.end()) {
            return false;
        }
        const int64_t first_dts = s.dts[static_cast<size_t>(first - s.discarded.begin())];
        if (s.video) {
            if (first != s.discarded.begin() || !s.key.front() || lowest_pts[i] != 0) {
                return false;
            }
            s.search_shift = -first_dts;
        } else if (first_dts != 0 || std::find(s.key.begin(), s.key.end(), false) != s.key.end()) {
            return false;
        }
    }
    return true;
}

// The first packet from `from` on whose time, less `offset` ticks, reaches `us`.
size_t first_reaching(const MovStream& s, size_t from, int64_t offset, int64_t us) {
    const auto it = std::partition_point(s.dts.begin() + static_cast<long>(from), s.dts.end(),
                                         [&](int64_t d) { return micros(s, d - offset) < us; });
    return static_cast<size_t>(it - s.dts.begin());
}

// What each stream asks of the output's start F and end F + T: F in (lo, hi], F + T in
// (end_lo, end_hi].
struct Bounds {
    int64_t lo = INT64_MIN, hi = INT64_MAX, end_lo = INT64_MIN, end_hi = INT64_MAX;
};

std::optional<Bounds> bounds_for(const MovTimeline& t, int64_t start_us, int64_t length_us,
                                 int64_t read_from_us) {
    const auto at = landing(t, start_us);
    const auto from = landing(t, read_from_us);
    if (!at || !from) {
        return std::nullopt;
    }
    Bounds b;
    for (size_t i = 0; i < t.streams.size(); ++i) {
        const MovStream& s = t.streams[i];
        const size_t l = (*at)[i];
        if (l < (*from)[i]) {
            return std::nullopt;
        }
        const int64_t shared = ticks(s, read_from_us);
        auto batch_us = [&](size_t k) { return micros(s, s.dts[k] - shared); };
        // The output starts each stream at its first key packet whose time reaches F.
        b.hi = std::min(b.hi, batch_us(l));
        for (size_t k = l; k-- > (*from)[i];) {
            if (s.key[k]) {
                b.lo = std::max(b.lo, batch_us(k));
                break;
            }
        }
        // The single cut ends each stream at its first packet whose time reaches the length.
        const size_t e = first_reaching(s, l, ticks(s, start_us), length_us);
        if (e == l) {
            return std::nullopt;
        }
        if (e < s.dts.size()) {
            b.end_hi = std::min(b.end_hi, batch_us(e));
        }
        b.end_lo = std::max(b.end_lo, batch_us(e - 1));
    }
    if (b.end_hi == INT64_MAX) {
        b.end_hi = b.end_lo + kMicro;  // every stream runs to the file's end
    }
    if (b.lo >= b.hi || b.end_lo >= b.end_hi) {
        return std::nullopt;
    }
    return b;
}

// The offset, in microseconds, that gives back every stream's single-cut times when the output
// starts at F: nothing unless the times differ by the same amount in every stream.
std::optional<int64_t> uniform_offset(const MovTimeline& t, int64_t start_us, int64_t read_from_us,
                                      int64_t f) {
    std::vector<int64_t> need;
    for (const MovStream& s : t.streams) {
        need.push_back(ticks(s, f) + ticks(s, read_from_us) - ticks(s, start_us));
    }
    const MovStream& s0 = t.streams.front();
    for (size_t i = 1; i < t.streams.size(); ++i) {
        if (static_cast<Wide>(need[i]) * s0.time_base_den !=
            static_cast<Wide>(need[0]) * t.streams[i].time_base_den) {
            return std::nullopt;
        }
    }
    const int64_t offset = micros(s0, need[0]);
    for (size_t i = 0; i < t.streams.size(); ++i) {
        if (ticks(t.streams[i], offset) != need[i]) {
            return std::nullopt;
        }
    }
    return offset;
}

}  // namespace

bool _plain_mov_boxes(const std::string& path) {
    std::ifstream in(to_path(path), std::ios::binary);
    int moov = 0;
    uint64_t at = 0;
    unsigned char h[16];
    while (in.seekg(static_cast<std::streamoff>(at)) && in.read(reinterpret_cast<char*>(h), 8)) {
        uint64_t size = 0;
        for (int i = 0; i < 4; ++i) {
            size = size << 8 | h[i];
        }
        const std::string type(reinterpret_cast<const char*>(h) + 4, 4);
        if (size == 1) {
            if (!in.read(reinterpret_cast<char*>(h) + 8, 8)) {
                return false;
            }
            size = 0;
            for (int i = 8; i < 16; ++i) {
                size = size << 8 | h[i];
            }
        }
        moov += type == "moov";
        if (type == "moof" || type == "mfra" || (size != 0 && size < 8)) {
            return false;
        }
        if (size == 0) {
            break;  // the last box runs to the file's end
        }
        at += size;
    }
    return moov == 1;
}

bool _mov_family_name(const std::string& path) {
    const std::string name = to_lower_ascii(path_basename(path));
    for (const char* ext : {".mp4", ".m4a"}) {
        const std::string e(ext);
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<MovTimeline> _parse_mov_listing(std::string_view header, std::string_view packets) {
    auto t = parse_header(header);
    if (!t || packets.empty()) {
        return t;
    }
    std::vector<int64_t> lowest_pts(t->streams.size(), INT64_MAX);
    for (const std::string_view l : split_lines_any(packets)) {
        if (!l.empty() && !add_packet(*t, lowest_pts, l)) {
            return std::nullopt;
        }
    }
    if (!edits_proven(*t, lowest_pts)) {
        return std::nullopt;
    }
    return t;
}

std::optional<MovTimeline> read_mov_timeline(const std::string& src, const std::string& ffprobe) {
    auto listing = [&](const std::string& entries,
                       const std::string& format) -> std::optional<std::string> {
        const ProcessResult r = _run_checked(
            {ffprobe, "-v", "error", "-show_entries", entries, "-of", format, ff_file_arg(src)});
        return r.exit_code == 0 ? std::optional(r.stdout_text) : std::nullopt;
    };
    if (!_plain_mov_boxes(src)) {
        return std::nullopt;
    }
    try {
        // The header first: listing the packets of a file that does not qualify costs a read.
        const auto head = listing(
            "stream=codec_type,codec_name,time_base,sample_rate,start_time:"
            "format=format_name,nb_streams,start_time:chapter=id",
            "compact=p=1:nk=0");
        if (!head || !_parse_mov_listing(*head, {})) {
            return std::nullopt;
        }
        // Bare values, a third of the keyed listing: an hour holds some 250,000 packets.
        const auto packets = listing("packet=stream_index,pts,dts,flags", "csv=p=0");
        return packets ? _parse_mov_listing(*head, *packets) : std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

int64_t _mov_read_from(const MovTimeline& t, int64_t earliest_start_us) {
    return floor_div(earliest_start_us, t.read_grain_us) * t.read_grain_us;
}

std::optional<MovOutputSeek> _mov_output_seek_for(const MovTimeline& t, int64_t start_us,
                                                  int64_t length_us, int64_t read_from_us) {
    const auto b = bounds_for(t, start_us, length_us, read_from_us);
    if (!b) {
        return std::nullopt;
    }
    // Offsets common to every stream are multiples of 1 / tick_gcd s: starts near
    // START - R + j / tick_gcd, the latest first.
    // One of the first few fits unless the rounding of START differs too much between streams.
    const int64_t base = start_us - read_from_us;
    const int64_t top = floor_div(static_cast<Wide>(b->hi - base) * t.tick_gcd, kMicro) + 1;
    for (int64_t j = top; j > top - kOffsetsTried; --j) {
        const int64_t near = base + floor_div(static_cast<Wide>(j) * kMicro, t.tick_gcd);
        if (near + 3 <= b->lo) {
            break;
        }
        for (const int64_t eps : {0, -1, 1, -2, 2, -3, 3}) {
            const int64_t f = near + eps;
            if (f <= b->lo || f > b->hi || b->end_hi - f <= 0) {
                continue;
            }
            if (const auto offset = uniform_offset(t, start_us, read_from_us, f)) {
                return MovOutputSeek{f, b->end_hi - f, *offset};
            }
        }
    }
    return std::nullopt;
}

}  // namespace sonorive
