/*
 * Reads and writes the JSON configuration file, and provides the service endpoints and the
 * normalisation of the recognition settings. Parsing runs through a SAX builder that also records
 * the source text of each floating-point number. The writer uses that table, so a rewritten file
 * keeps those numbers' original spelling. load_cfg and save_cfg hold one process-wide mutex around
 * the file and keep the access token out of it: saving moves the token to the credential store,
 * and loading takes it from there when the file has none.
 */
#include "asr/config.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "asr/config_internal.h"
#include "asr/credential_store.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/text.h"

namespace sonorive {

const char* const CFG_FILE = "cloud_asr_config.json";
const std::vector<std::string> DOUBAO_SERVICE_MODE_PRESETS{"极速版", "标准版"};
const std::vector<std::string> DOUBAO_RESOURCE_ID_PRESETS_FLASH{"volc.bigasr.auc_turbo",
                                                                "volc.seedasr.auc_turbo"};
const std::vector<std::string> DOUBAO_RESOURCE_ID_PRESETS_STANDARD{"volc.bigasr.auc",
                                                                   "volc.seedasr.auc"};

namespace {

const char* const TOKEN_KEY = "doubao_access_token";
// Deeper nesting than any real configuration; it keeps the recursive writer's stack small.
constexpr size_t MAX_DEPTH = 512;

// One lock for every read and write of the configuration file in this process.
std::mutex& cfg_mutex() {
    static std::mutex m;
    return m;
}

// Floating-point numbers keep the text they were read with ("1e5", "1.50", an integer too long
// for 64 bits), so that members the tool does not use are written back byte for byte. The table
// goes from the parsed value to its text and describes the file as last read; a value read with
// two different texts has none, and a value the table does not know is written in its shortest
// form, which reads back as the same value.
using NumberTexts = std::unordered_map<uint64_t, std::optional<std::string>>;

void note_number_text(NumberTexts& texts, double value, const std::string& text) {
    // Keyed by the bit pattern of the double, so exact value equality decides. The first text is
    // kept, and a second, different text clears it, as "1e5" followed by "100000.0" would.
    auto [it, inserted] = texts.try_emplace(std::bit_cast<uint64_t>(value), text);
    if (!inserted && it->second && *it->second != text) {
        it->second.reset();
    }
}

class RawNumberTexts {
  public:
    // Guarded by its own mutex, since detail::parse_cfg_text and detail::format_cfg_text do not
    // take cfg_mutex.
    void replace(NumberTexts texts) {
        std::lock_guard<std::mutex> lock(m_);
        texts_ = std::move(texts);
    }

    std::optional<std::string> find(double value) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = texts_.find(std::bit_cast<uint64_t>(value));
        if (it == texts_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

  private:
    std::mutex m_;
    NumberTexts texts_;
};

RawNumberTexts& raw_numbers() {
    static RawNumberTexts table;
    return table;
}

// Builds the object like nlohmann's own DOM parser, and also notes the texts of the numbers.
class CfgBuilder {
  public:
    using number_integer_t = ConfigObject::number_integer_t;
    using number_unsigned_t = ConfigObject::number_unsigned_t;
    using number_float_t = ConfigObject::number_float_t;
    using string_t = ConfigObject::string_t;
    using binary_t = ConfigObject::binary_t;

    // Each SAX callback returns false to stop parsing; put never returns null, so the value
    // callbacks always let the parse continue.
    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool v) { return put(v) != nullptr; }
    bool number_integer(number_integer_t v) { return put(v) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
    // Only floats have their text noted; integers are written by the library's dump.
    bool number_float(number_float_t v, const string_t& text) {
        note_number_text(number_texts_, v, text);
        return put(v) != nullptr;
    }
    bool string(string_t& v) { return put(std::move(v)) != nullptr; }
    // JSON text never holds binary values.
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(ConfigObject::object()); }
    bool key(string_t& k) {
        // operator[] creates the member as null, or returns the existing one for a repeated key,
        // so the last value of a duplicate key wins.
        member_ = &(*stack_.back())[k];
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(ConfigObject::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    // Returning false makes sax_parse report failure, and parse_cfg_text then yields nothing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    ConfigObject& result() { return root_; }
    NumberTexts& number_texts() { return number_texts_; }

  private:
    template <typename V>
    ConfigObject* put(V&& v) {
        // With no container open, the value is the document itself.
        if (stack_.empty()) {
            root_ = ConfigObject(std::forward<V>(v));
            return &root_;
        }
        // Pointers on stack_ stay valid because only the innermost open container grows; its
        // parents gain no members until it closes.
        ConfigObject* parent = stack_.back();
        if (parent->is_array()) {
            parent->emplace_back(std::forward<V>(v));
            return &parent->back();
        }
        *member_ = ConfigObject(std::forward<V>(v));
        return member_;
    }

    bool open(ConfigObject container) {
        // 513 nested arrays or objects stop the parse, and read_cfg_file then returns an empty
        // object.
        if (stack_.size() >= MAX_DEPTH) {
            return false;
        }
        ConfigObject* slot = put(std::move(container));
        stack_.push_back(slot);
        return true;
    }

    ConfigObject root_;
    std::vector<ConfigObject*> stack_;
    ConfigObject* member_ = nullptr;
    NumberTexts number_texts_;
};

std::string scalar_text(const ConfigObject& v) {
    if (v.is_number_float()) {
        // A float whose text the last successful parse recorded is written with that text.
        if (auto raw = raw_numbers().find(v.get<double>())) {
            return *raw;
        }
    }
    // Compact and without ASCII escaping; the strict handler throws on invalid UTF-8, which
    // save_cfg reports as an error.
    return v.dump(-1, ' ', false, ConfigObject::error_handler_t::strict);
}

void write_value(std::string& out, const ConfigObject& v, size_t level, std::string_view nl) {
    const bool is_object = v.is_object();
    if (!is_object && !v.is_array()) {
        out += scalar_text(v);
        return;
    }
    if (v.empty()) {
        out += is_object ? "{}" : "[]";
        return;
    }
    out += is_object ? '{' : '[';
    out += nl;
    // Two spaces per level, with the given line break between lines: {"a":[1]} becomes the lines
    // {, then two spaces and "a": [, then four spaces and 1, then two spaces and ], then }.
    const std::string inner((level + 1) * 2, ' ');
    size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        out += inner;
        if (is_object) {
            out +=
                ConfigObject(it.key()).dump(-1, ' ', false, ConfigObject::error_handler_t::strict);
            out += ": ";
        }
        write_value(out, it.value(), level + 1, nl);
        // A comma follows every element but the last.
        if (i + 1 < v.size()) {
            out += ',';
        }
        out += nl;
    }
    out += std::string(level * 2, ' ');
    out += is_object ? '}' : ']';
}

}  // namespace

namespace detail {

std::string format_cfg_text(const ConfigObject& data, std::string_view line_break) {
    std::string out;
    write_value(out, data, 0, line_break);
    return out;
}

std::optional<ConfigObject> parse_cfg_text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    CfgBuilder builder;
    bool ok = false;
    try {
        ok = ConfigObject::sax_parse(bytes.begin(), bytes.end(), &builder);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    // A valid JSON document that is not an object, such as an array, is refused too.
    if (!ok || !builder.result().is_object()) {
        return std::nullopt;
    }
    // The number table is replaced only after a successful parse, so a failed read keeps the
    // previous one.
    raw_numbers().replace(std::move(builder.number_texts()));
    return std::move(builder.result());
}

}  // namespace detail

std::string doubao_host() {
    // The environment may point requests at another host; a blank or whitespace-only value falls
    // back to the default host.
    if (auto host = get_env("SONORIVE_DOUBAO_HOST")) {
        std::string trimmed = trim_unicode(*host);
        if (!trimmed.empty()) {
            return trimmed;
        }
    }
    return "openspeech.bytedance.com";
}

std::optional<std::string> doubao_ca_file() {
    if (auto file = get_env("SONORIVE_DOUBAO_CA_FILE")) {
        std::string trimmed = trim_unicode(*file);
        if (!trimmed.empty()) {
            return trimmed;
        }
    }
    return std::nullopt;
}

// The host is looked up on each call, so these endpoints follow the environment as it is at that
// moment.
std::string DOUBAO_FLASH_ENDPOINT() {
    return "https://" + doubao_host() + "/api/v3/auc/bigmodel/recognize/flash";
}

std::string DOUBAO_STANDARD_SUBMIT_ENDPOINT() {
    return "https://" + doubao_host() + "/api/v3/auc/bigmodel/submit";
}

std::string DOUBAO_STANDARD_QUERY_ENDPOINT() {
    return "https://" + doubao_host() + "/api/v3/auc/bigmodel/query";
}

std::optional<std::string> cfg_text(const ConfigObject& cfg, std::string_view key) {
    // Non-object input, an absent key and a non-text value all give nullopt rather than an error.
    if (!cfg.is_object()) {
        return std::nullopt;
    }
    auto it = cfg.find(std::string(key));
    if (it == cfg.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

namespace {

// What the store holds now; an unreadable store holds no token as far as the readers are
// concerned.
std::optional<std::string> stored_token(CredentialStore& store) {
    try {
        return store.read();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

namespace {

// A missing, unreadable or unparsable file reads as an empty object. The caller holds the lock.
ConfigObject read_cfg_file() {
    if (auto bytes = read_file(CFG_FILE)) {
        if (auto parsed = detail::parse_cfg_text(*bytes)) {
            return std::move(*parsed);
        }
    }
    return ConfigObject::object();
}

}  // namespace

ConfigObject load_cfg_with_token(const std::string& token) {
    std::lock_guard<std::mutex> lock(cfg_mutex());
    ConfigObject cfg = read_cfg_file();
    // The given token replaces whatever the file holds, and the store is not read.
    cfg[TOKEN_KEY] = token;
    return cfg;
}

ConfigObject load_cfg() {
    std::lock_guard<std::mutex> lock(cfg_mutex());
    ConfigObject cfg = read_cfg_file();
    auto it = cfg.find(TOKEN_KEY);
    // A non-empty token in the file wins over the credential store.
    if (it != cfg.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return cfg;
    }
    // An empty or non-text token entry is dropped, so the store's token, if any, takes its place.
    if (it != cfg.end()) {
        cfg.erase(it);
    }
    auto token = stored_token(*token_credential_store());
    if (token && !token->empty()) {
        cfg[TOKEN_KEY] = std::move(*token);
    }
    return cfg;
}

void save_cfg(const ConfigObject& data) {
    if (!data.is_object()) {
        throw Error("配置内容必须是 JSON 对象，未保存。");
    }
    std::lock_guard<std::mutex> lock(cfg_mutex());

    // The text is made before anything is written, so that a value that cannot be written
    // changes neither the store nor the file.
    ConfigObject file_part = data;
    // The token never goes into the file's text.
    file_part.erase(TOKEN_KEY);
    std::string text;
    try {
        text = detail::format_cfg_text(file_part, text_line_break());
    } catch (const nlohmann::json::exception&) {
        throw Error("配置中含有无效的 UTF-8 文本，未保存。");
    }

    auto it = data.find(TOKEN_KEY);
    // Only a text token touches the store: a missing or non-text entry leaves the store as it is,
    // and an empty one removes the stored token.
    if (it != data.end() && it->is_string()) {
        const auto& token = it->get_ref<const std::string&>();
        auto store = token_credential_store();
        if (token.empty()) {
            store->remove();
        } else if (stored_token(*store) != token) {
            // Every start of a run saves the settings with the token it loaded: writing it again
            // would cost a keyring round trip (and perhaps an unlock prompt) each time.
            store->write(token);
        }
    }
    // The file is written after the store, once the token has been handled.
    write_file_atomic(CFG_FILE, text);
}

std::string norm_doubao_service_mode(const std::optional<std::string>& v) {
    // Example: " 标准版 " trims to a preset and is kept; an absent or unknown mode gives the first
    // preset, "极速版".
    const std::string mode = trim_unicode(v.value_or(""));
    for (const auto& preset : DOUBAO_SERVICE_MODE_PRESETS) {
        if (mode == preset) {
            return mode;
        }
    }
    return DOUBAO_SERVICE_MODE_PRESETS.front();
}

const std::vector<std::string>& get_doubao_resource_presets(
    const std::optional<std::string>& service_mode) {
    // Only the second mode picks the standard list; every other value, normalised to the first
    // mode, picks the flash list.
    if (norm_doubao_service_mode(service_mode) == DOUBAO_SERVICE_MODE_PRESETS[1]) {
        return DOUBAO_RESOURCE_ID_PRESETS_STANDARD;
    }
    return DOUBAO_RESOURCE_ID_PRESETS_FLASH;
}

std::string norm_doubao_resource_id(const std::optional<std::string>& v,
                                    const std::optional<std::string>& service_mode) {
    std::string id = trim_unicode(v.value_or(""));
    // Any non-empty id is kept even if it is in neither list; only a blank one falls back to the
    // mode's first preset.
    if (!id.empty()) {
        return id;
    }
    return get_doubao_resource_presets(service_mode).front();
}

std::string resource_id_for_mode(const std::optional<std::string>& service_mode,
                                 const std::string& current) {
    const std::vector<std::string>& choices = get_doubao_resource_presets(service_mode);
    const std::string id = trim_unicode(current);
    // Unlike norm_doubao_resource_id, this keeps an id only when it is in the mode's own list, so
    // switching mode replaces an id of the other mode with the new list's first.
    if (!id.empty() && std::find(choices.begin(), choices.end(), id) != choices.end()) {
        return id;
    }
    return choices.front();
}

std::vector<std::string> missing_doubao_settings(const ConfigObject& cfg) {
    std::vector<std::string> missing;
    // Whitespace-only values count as missing.
    if (trim_unicode(cfg_text(cfg, "doubao_app_id").value_or("")).empty()) {
        missing.emplace_back("APP ID");
    }
    if (trim_unicode(cfg_text(cfg, TOKEN_KEY).value_or("")).empty()) {
        missing.emplace_back("Access Token");
    }
    return missing;
}

std::string doubao_incomplete_text(const std::vector<std::string>& missing,
                                   const std::string& how_to_fix) {
    // Produces the heading, a blank line, one "- " line per missing entry, a blank line and then
    // how_to_fix.
    std::string text = "当前已选择“豆包语音识别”模式，但豆包配置不完整：\n\n";
    for (const std::string& entry : missing) {
        text += "- " + entry + "\n";
    }
    return text + "\n" + how_to_fix;
}

}  // namespace sonorive
