#pragma once

// The operating system's per-user protected credential storage, reduced to what the tool needs:
// one secret under one fixed entry name. Linux: the Secret Service (libsecret); Windows: a generic
// credential of the Credential Manager.
//
// Thread safety: a store may be used from any thread; the process-wide store can be swapped at
// any time (tests put a fake in its place).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sonorive {

// Entry name of the access token ("Sonorive/doubao_access_token").
extern const char* const TOKEN_CREDENTIAL_ENTRY;

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // The stored secret, or nothing when the entry does not exist. Throws Error when the store
    // cannot be read (also when it does not answer in time).
    virtual std::optional<std::string> read() = 0;
    // Creates or replaces the entry. Throws Error.
    virtual void write(std::string_view secret) = 0;
    // Removes the entry; an entry that does not exist is no error. Throws Error.
    virtual void remove() = 0;
};

// How long a call may take before it counts as failed. Only the Secret Service needs them: it can
// wait forever for an unlock prompt or for a daemon that never starts. Writes get longer, since
// the user may be answering the keyring's unlock prompt.
struct CredentialStoreLimits {
    std::chrono::milliseconds read{5000};
    std::chrono::milliseconds write{10000};
};

// The platform's store for `entry_name`.
std::unique_ptr<CredentialStore> make_system_credential_store(
    const std::string& entry_name = TOKEN_CREDENTIAL_ENTRY,
    CredentialStoreLimits limits = CredentialStoreLimits{});

// The store that load_cfg and save_cfg use: the system store for TOKEN_CREDENTIAL_ENTRY unless
// another one was set.
std::shared_ptr<CredentialStore> token_credential_store();
// Puts `store` in place (nullptr: back to the system store) and returns the previous one.
std::shared_ptr<CredentialStore> set_token_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace sonorive
