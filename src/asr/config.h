#pragma once

// The configuration file cloud_asr_config.json (in the working directory) and the recognition
// settings. The access token lives in the operating system's credential store, never in the
// file; in memory it travels as the member "doubao_access_token" of the configuration object.
//
// Thread safety: load_cfg and save_cfg hold one process-wide lock for their whole work on the file
// and the credential store.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sonorive {

using ConfigObject = nlohmann::ordered_json;

extern const char* const CFG_FILE;
extern const std::vector<std::string> DOUBAO_SERVICE_MODE_PRESETS;
extern const std::vector<std::string> DOUBAO_RESOURCE_ID_PRESETS_FLASH;
extern const std::vector<std::string> DOUBAO_RESOURCE_ID_PRESETS_STANDARD;

// The service's host: "openspeech.bytedance.com", or SONORIVE_DOUBAO_HOST when set.
std::string doubao_host();
// A PEM file of trust anchors for the service (SONORIVE_DOUBAO_CA_FILE, for private gateways
// and tests), used instead of the system's; nothing when unset.
std::optional<std::string> doubao_ca_file();
std::string DOUBAO_FLASH_ENDPOINT();
std::string DOUBAO_STANDARD_SUBMIT_ENDPOINT();
std::string DOUBAO_STANDARD_QUERY_ENDPOINT();

// Never fails: a missing or broken file reads as an empty object; an unreadable credential
// store as no token. A "doubao_access_token" member of the file that is not non-empty text is
// dropped (it would only mean "no token").
ConfigObject load_cfg();
// The file's settings with `token` as the access token, without asking the credential store (for
// headless use, where the token comes from the environment and no keyring may exist).
ConfigObject load_cfg_with_token(const std::string& token);
// Token first (credential store), then the file without the token. Throws Error with the
// system's message; a failed token write leaves the file untouched. `data` is not changed.
// Only a text "doubao_access_token" touches the store (non-empty: write, empty: delete); any
// other value under that key is ignored and never reaches the file.
void save_cfg(const ConfigObject& data);

// The text under `key`; nothing when the member is absent or holds another JSON type, which
// every reader treats as absent (the tool itself only writes text there; such a value is kept in
// the file until the key is set).
std::optional<std::string> cfg_text(const ConfigObject& cfg, std::string_view key);

std::string norm_doubao_service_mode(const std::optional<std::string>& v);
const std::vector<std::string>& get_doubao_resource_presets(
    const std::optional<std::string>& service_mode);
std::string norm_doubao_resource_id(
    const std::optional<std::string>& v,
    const std::optional<std::string>& service_mode = std::string("极速版"));
// The resource id that goes with a newly picked `service_mode`: `current` (trimmed) when it is
// one of the mode's presets, otherwise the mode's first preset.
std::string resource_id_for_mode(const std::optional<std::string>& service_mode,
                                 const std::string& current);

// What a run in recognition mode needs and the settings lack, in this order: "APP ID" and
// "Access Token" (each when empty after trimming).
std::vector<std::string> missing_doubao_settings(const ConfigObject& cfg);
// The "豆包配置不完整" text for `missing`, ending in `how_to_fix` (where the user fills them in).
std::string doubao_incomplete_text(const std::vector<std::string>& missing,
                                   const std::string& how_to_fix);

}  // namespace sonorive
